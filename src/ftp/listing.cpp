// FtpSession: listing one folder (LIST parsed line by line) and keeping current_dir in step.
#include <fmt/format.h>

#include "ftp/list_parser.h"
#include "ftp/session.h"

namespace velmoxia::ftp {

// One attempt at listing a folder; list_dir adds the retry. The folder in the result is the one
// the server reports, or the best known one when PWD fails, and entry paths are built on it.
asio::awaitable<Result<FtpListing>> FtpSession::try_list_dir(std::string path) {
    const bool secure_session = secure();
    // The folder exactly as given: "" and "." list where the server is, anything else is entered first.
    auto body = [path = std::move(path), dir = current_dir_, secure_session](FtpClient& client) -> Result<FtpListing> {
        const std::string remembered = dir->copy();
        std::string folder;
        // No CWD is sent for the remembered folder. PWD is still asked, so the entries get the
        // folder the server is really in.
        if (path.empty() || path == "." || path == remembered) {
            auto here = client.pwd();
            folder = here ? std::move(*here) : remembered;
        } else {
            if (auto entered = client.cwd(path); !entered)
                return fail(fmt::format("Failed to change directory to '{}': {}", path, entered.error()));
            // The path may be relative: after entering "pub" from "/home", PWD gives "/home/pub",
            // and a file x there gets the path "/home/pub/x".
            auto here = client.pwd();
            folder = here ? std::move(*here) : path;
        }
        auto lines = client.list();
        if (!lines) {
            const std::string& cause = lines.error();
            // The hint is added only on a secure session and for these two causes. The first
            // matches kInvalidSyntax, so rewording that constant would silently turn the hint off.
            if (secure_session &&
                (cause.find("invalid syntax") != std::string::npos || cause.find("10053") != std::string::npos)) {
                return fail(fmt::format(
                    "Failed to list directory: {}. The server aborted the FTPS data connection. On vsFTPd servers, "
                    "this occurs when 'require_ssl_reuse=YES' is enabled (vsFTPd rejects TLS data channels "
                    "without session reuse). Please add 'require_ssl_reuse=NO' to /etc/vsftpd.conf on the "
                    "server and restart vsftpd.",
                    cause));
            }
            return fail(fmt::format("Failed to list directory: {}", cause));
        }
        FtpListing listing;
        // Lines that give no entry, such as the "total" line, are skipped without failing the
        // listing.
        for (const auto& line : *lines)
            if (auto entry = parse_ftp_list_line(line, folder)) listing.entries.push_back(std::move(*entry));
        // Reached only after LIST has succeeded. It must come before the move below, which empties
        // folder.
        dir->replace(folder);
        listing.folder = std::move(folder);
        return listing;
    };
    auto listing = with_stream<FtpListing>(std::move(body));
    co_return co_await std::move(listing);
}

asio::awaitable<Result<FtpListing>> FtpSession::list_dir(std::string path) {
    auto attempt = [self = shared_from_this(), path] { return self->try_list_dir(path); };
    auto listing = retry_once<FtpListing>("list_dir", attempt);
    co_return co_await std::move(listing);
}

}  // namespace velmoxia::ftp
