/*
 * Transfers whole files between the local disk and an FTP server, copies a remote file by way of a
 * local temporary one, and turns FTP listings into sorted SftpFileEntry records. A transfer is a
 * body run through the session's with_stream, wrapped in an attempt that retried_once may run
 * twice, so the body has to bear starting over from the beginning. Remote paths are checked for
 * line-breaking bytes before the first attempt. The copy is a download followed by an upload, each
 * with its own retry.
 */
#include "remote/ftp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/log.h"
#include "ftp/command.h"
#include "ftp/errors.h"
#include "transfer/local_file.h"
#include "util/ids.h"
#include "util/unique_fd.h"

namespace velmoxia::remote {
namespace {

constexpr std::size_t kReadBuffer = 65'536;  // bytes per read of the local and the data side

std::string errno_text(int code) {
    char buffer[256];
    // This is the strerror_r that returns the text. It may return a string of its own and leave
    // `buffer` unused, so the return value is what counts.
    return fmt::format("{} (os error {})", ::strerror_r(code, buffer, sizeof buffer), code);
}

// Writes all of `data` to `fd`, repeating short and interrupted writes.
Result<void> write_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(errno_text(errno));
        // A write that takes nothing would otherwise repeat forever, since `data` would not get
        // shorter.
        if (put == 0) return fail("failed to write whole buffer");
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

asio::awaitable<Result<void>> try_download(std::shared_ptr<ftp::FtpSession> session, std::string remote, std::string local) {
    // Both paths are captured by copy, so the body owns its texts whenever the session runs it.
    auto body = [remote, local](ftp::FtpClient& client) -> Result<void> {
        const std::filesystem::path target(local);
        std::error_code ignored;
        // An error here is not reported by itself: if the folder is still missing, creating the
        // temporary file in it fails next and says so.
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
        // The bytes go to a private temporary file in the target's folder, given the target's name
        // only when the transfer is complete: a failed download leaves the old file as it was.
        auto file = sftp::DownloadFile::create(target);
        if (!file) return fail(fmt::format("Failed to create local file '{}': {}", local, file.error()));
        // Sent once the local file exists, so a local problem is reported before any data is asked
        // for.
        auto stream = client.retr(remote);
        if (!stream) {
            file->discard();
            return fail(fmt::format("Failed to retrieve file '{}': {}", remote, stream.error()));
        }
        std::vector<char> buffer(kReadBuffer);
        for (;;) {
            auto got = stream->read(buffer.data(), buffer.size());
            if (!got) {
                file->discard();
                return fail(fmt::format("Failed to stream file '{}': {}", remote, got.error()));
            }
            if (*got == 0) break;
            if (auto put = write_fd(file->fd(), std::string_view(buffer.data(), *got)); !put) {
                file->discard();
                return fail(fmt::format("Failed to stream file '{}': {}", remote, put.error()));
            }
        }
        // The end of the data does not show that the file arrived whole, as a data connection that
        // closes early can look the same. finish therefore has to succeed before keep gives the
        // file its final name.
        if (auto done = client.finish(std::move(*stream)); !done) {
            file->discard();
            return fail(fmt::format("Failed to finalize FTP download: {}", done.error()));
        }
        if (auto kept = file->keep(std::nullopt); !kept)
            return fail(fmt::format("Failed to create local file '{}': {}", local, kept.error()));
        return {};
    };
    auto downloading = session->with_stream<void>(std::move(body));
    co_return co_await std::move(downloading);
}

asio::awaitable<Result<void>> try_upload(std::shared_ptr<ftp::FtpSession> session, std::string local, std::string remote) {
    auto body = [local, remote](ftp::FtpClient& client) -> Result<void> {
        // Opened ahead of the folder commands and STOR, so an unreadable local file leaves nothing
        // changed on the server.
        UniqueFd fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return fail(fmt::format("Failed to open local file '{}': {}", local, errno_text(errno)));
        const auto slash = remote.rfind('/');
        // The parent is what stands before the last slash: "/srv/a/b.txt" passes "/srv/a" on, and
        // a bare "b.txt" skips this step. An empty form, "." and "/" need no making. Nothing is
        // checked afterwards, so a folder that is still missing shows up as a failed STOR.
        if (slash != std::string::npos) {
            const std::string parent = ftp::ftp_folder_form(std::string_view(remote).substr(0, slash));
            if (!parent.empty() && parent != "." && parent != "/") ftp::ensure_dir_chain(client, parent);
        }
        const auto failed = [&](const std::string& cause) {
            return fail(fmt::format("Failed to upload file '{}': {}", remote, cause));
        };
        auto stream = client.stor(remote);
        if (!stream) return failed(stream.error());
        std::vector<char> buffer(kReadBuffer);
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return failed(errno_text(errno));
            if (got == 0) break;
            if (auto put = stream->write(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !put)
                return failed(put.error());
        }
        // Writing the last byte is not yet a finished upload: a failure reported by finish fails
        // the whole upload.
        if (auto done = client.finish(std::move(*stream)); !done) return failed(done.error());
        return {};
    };
    auto uploading = session->with_stream<void>(std::move(body));
    co_return co_await std::move(uploading);
}

}  // namespace

namespace {

// The retry-once rule of the local-file operations: a dropped connection is reconnected and the
// work tried once more; any other failure still reconnects (the control connection may be out of
// step) and answers the first failure.
template <class Attempt>
asio::awaitable<Result<void>> retried_once(const std::shared_ptr<ftp::FtpSession>& session,
                                           std::string_view operation, Attempt attempt) {
    // Each call of `attempt` makes a new awaitable, as one awaitable can be awaited only once.
    // `session` and `operation` are references held across suspensions, which works because the
    // callers await this at once from frames that keep both alive.
    auto first = co_await attempt();
    if (first) co_return first;
    // The check sees just the error the attempt returned, with the cause wrapped in the body's
    // message. Rewording a message so that the cause is lost could make a dropped connection look
    // like an ordinary failure.
    if (ftp::is_connection_error(first.error())) {
        log::info("app_lib::ftp::session", "[ftp] Connection dropped during {}, reconnecting...", operation);
        auto reconnecting = session->reconnect();
        // The second attempt's result is final, good or bad. If the reconnect fails, control falls
        // through to one more reconnect below and the caller gets the first failure.
        if (co_await std::move(reconnecting)) co_return co_await attempt();
    }
    auto again = session->reconnect();
    static_cast<void>(co_await std::move(again));
    co_return first;
}

}  // namespace

asio::awaitable<Result<void>> ftp_download_to_local_file(std::shared_ptr<ftp::FtpSession> session, std::string remote, std::string local) {
    // Refused before anything is sent, and so before the reconnect that follows any failure.
    if (auto refused = ftp::refuse_line_breaking_bytes({remote}); !refused) co_return refused;
    // The captured texts are copied into each attempt and not moved, because a second attempt
    // needs them again.
    auto attempt = [session, remote, local] { return try_download(session, remote, local); };
    co_return co_await retried_once(session, "download_to_local_file", std::move(attempt));
}

asio::awaitable<Result<void>> ftp_upload_from_local_file(std::shared_ptr<ftp::FtpSession> session, std::string local, std::string remote) {
    // `local` is not checked, as it goes to open() and into error texts but not into an FTP
    // command.
    if (auto refused = ftp::refuse_line_breaking_bytes({remote}); !refused) co_return refused;
    auto attempt = [session, local, remote] { return try_upload(session, local, remote); };
    co_return co_await retried_once(session, "upload_from_local_file", std::move(attempt));
}

asio::awaitable<Result<void>> ftp_copy_file(std::shared_ptr<ftp::FtpSession> session, std::string source, std::string destination) {
    // Both paths before the download: a bad destination must not cost a whole RETR.
    if (auto refused = ftp::refuse_line_breaking_bytes({source, destination}); !refused) co_return refused;
    const std::filesystem::path temporary =
        std::filesystem::temp_directory_path() / ("velmoxia-ftp-copy-" + uuid_v4());
    // Made exclusively, private and never through a link, before anything is written to it.
    UniqueFd made(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.valid()) {
        co_return fail(fmt::format("Failed to create local file '{}': {}", temporary.string(), errno_text(errno)));
    }
    // The descriptor served only to create the file. The download works from the path and puts its
    // own finished file there under the same name.
    made.reset();
    auto downloading = ftp_download_to_local_file(session, source, temporary.string());
    Result<void> outcome = co_await std::move(downloading);
    // After a failed download the upload is skipped and `outcome` keeps that failure.
    if (outcome) {
        auto uploading = ftp_upload_from_local_file(session, temporary.string(), destination);
        outcome = co_await std::move(uploading);
    }
    // Reached whether the two transfers succeeded or failed, so the temporary file is removed in
    // each case. An error in removing it does not change the outcome.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    co_return outcome;
}

std::vector<sftp::SftpFileEntry> to_file_entries(std::vector<ftp::FtpListEntry> listed) {
    std::vector<sftp::SftpFileEntry> entries;
    entries.reserve(listed.size());
    for (auto& item : listed) {
        // `modified` is not set here and keeps its default of 0, so a 0 in these entries does not
        // stand for a known time.
        sftp::SftpFileEntry entry;
        entry.name = std::move(item.name);
        entry.path = std::move(item.path);
        entry.is_dir = item.is_dir;
        entry.is_symlink = item.is_symlink;
        entry.symlink_target = std::move(item.symlink_target);
        entry.size = item.size;
        entry.permissions = item.permissions;
        entry.owner = std::move(item.owner);
        entry.group = std::move(item.group);
        entries.push_back(std::move(entry));
    }
    // The server's order survives only between entries of the same kind whose names are equal in
    // lower case.
    sftp::sort_entries(entries);
    return entries;
}

asio::awaitable<Result<FtpDirListing>> ftp_list_dir(std::shared_ptr<ftp::FtpSession> session, std::string path) {
    auto listing = session->list_dir(std::move(path));
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::move(listed).take_error();
    // The folder is taken from the session's answer; `path` was moved away above and can no longer
    // be used here.
    co_return FtpDirListing{std::move(listed->folder), to_file_entries(std::move(listed->entries))};
}

}  // namespace velmoxia::remote
