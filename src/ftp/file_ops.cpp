// FtpSession: the file operations (sizes, creating, removing, renaming, permissions, whole-file
// reads and writes, local downloads and uploads, the server-side copy, folder chains, recursive
// removal and checksums). Each body holds the stream lock from its first command to its last.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "ftp/command.h"
#include "ftp/list_parser.h"
#include "ftp/session.h"
#include "sftp/transfer_local_file.h"
#include "util/ids.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::ftp {
namespace {

constexpr std::size_t kReadBuffer = 65'536;            // bytes per read of in-memory reads and checksums
constexpr std::size_t kInMemoryLimit = 26'214'400;     // 25 MiB: the largest file read into memory
constexpr std::string_view kTooLarge = "File exceeds 25 MB in-memory limit";

std::string errno_text(int code) {
    char buffer[256];
    return fmt::format("{} (os error {})", ::strerror_r(code, buffer, sizeof buffer), code);
}

// Writes all of `data` to `fd`, repeating short and interrupted writes.
Result<void> write_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(errno_text(errno));
        if (put == 0) return fail("failed to write whole buffer");
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

// Reads a RETR to its end into `sink(chunk)` and finishes it; a read failure drops the stream. A
// transfer the server does not confirm (no 226/250) fails too: its bytes may be cut short.
template <class Sink>
Result<void> drain_retr(FtpClient& client, DataStream stream, Sink sink) {
    std::vector<char> buffer(kReadBuffer);
    for (;;) {
        auto got = stream.read(buffer.data(), buffer.size());
        if (!got) return std::move(got).take_error();
        if (*got == 0) break;
        sink(std::string_view(buffer.data(), *got));
    }
    return client.finish(std::move(stream));
}

}  // namespace

asio::awaitable<Result<std::string>> FtpSession::canonicalize_path(std::string path) {
    const std::string trimmed = unicode_trim(path);
    if (!trimmed.empty() && trimmed != ".") co_return path;
    auto body = [](FtpClient& client) -> Result<std::string> {
        auto folder = client.pwd();
        if (!folder) return fail(fmt::format("FTP pwd failed: {}", folder.error()));
        return std::move(*folder);
    };
    auto asking = with_stream<std::string>(body);
    co_return co_await std::move(asking);
}

asio::awaitable<Result<std::uint64_t>> FtpSession::file_size(std::string path) {
    auto body = [path](FtpClient& client) -> Result<std::uint64_t> {
        auto size = client.size(path);
        if (!size) return fail(fmt::format("Failed to get file size: {}", size.error()));
        return *size;
    };
    auto asking = with_stream<std::uint64_t>(std::move(body));
    co_return co_await std::move(asking);
}

asio::awaitable<std::pair<bool, std::uint64_t>> FtpSession::check_file_exists(std::string path) {
    auto body = [path](FtpClient& client) -> Result<std::uint64_t> { return client.size(path); };
    auto asking = with_stream<std::uint64_t>(std::move(body));
    auto size = co_await std::move(asking);
    if (!size) co_return std::pair<bool, std::uint64_t>{false, 0};
    co_return std::pair<bool, std::uint64_t>{true, *size};
}

asio::awaitable<Result<void>> FtpSession::create_file(std::string path, bool overwrite) {
    auto body = [path, overwrite](FtpClient& client) -> Result<void> {
        if (!overwrite && client.size(path))
            return fail(fmt::format("File '{}' already exists on remote server", path));
        auto stream = client.stor(path);
        if (!stream) return fail(fmt::format("Failed to create file: {}", stream.error()));
        if (auto done = client.finish(std::move(*stream)); !done)
            return fail(fmt::format("Failed to create file: {}", done.error()));
        return {};
    };
    auto creating = with_stream<void>(std::move(body));
    co_return co_await std::move(creating);
}

asio::awaitable<Result<void>> FtpSession::remove_file(std::string path) {
    auto body = [path](FtpClient& client) -> Result<void> {
        if (auto done = client.dele(path); !done) return fail(fmt::format("Failed to delete file: {}", done.error()));
        return {};
    };
    auto removing = with_stream<void>(std::move(body));
    co_return co_await std::move(removing);
}

asio::awaitable<Result<void>> FtpSession::rename(std::string old_path, std::string new_path) {
    auto body = [old_path, new_path](FtpClient& client) -> Result<void> {
        if (auto done = client.rename(old_path, new_path); !done)
            return fail(fmt::format("Failed to rename item: {}", done.error()));
        return {};
    };
    auto renaming = with_stream<void>(std::move(body));
    co_return co_await std::move(renaming);
}

asio::awaitable<Result<void>> FtpSession::set_permissions(std::string path, std::uint32_t mode) {
    if (has_line_breaking_bytes(path)) co_return fail(std::string(kControlCharacters));
    auto body = [argument = fmt::format("CHMOD {:o} {}", mode, path)](FtpClient& client) -> Result<void> {
        if (auto done = client.site(argument); !done)
            return fail(fmt::format("Failed to change permissions: {}", done.error()));
        return {};
    };
    auto setting = with_stream<void>(std::move(body));
    co_return co_await std::move(setting);
}

asio::awaitable<Result<std::string>> FtpSession::try_read_file_binary(std::string path) {
    auto body = [path](FtpClient& client) -> Result<std::string> {
        auto stream = client.retr(path);
        if (!stream) return fail(fmt::format("Failed to retrieve file '{}': {}", path, stream.error()));
        std::string bytes;
        std::vector<char> buffer(kReadBuffer);
        bool too_large = false;
        for (;;) {
            auto got = stream->read(buffer.data(), buffer.size());
            if (!got) return fail(fmt::format("Failed to read file '{}': {}", path, got.error()));
            if (*got == 0) break;
            if (!too_large) bytes.append(buffer.data(), *got);
            if (bytes.size() > kInMemoryLimit) {
                too_large = true;  // read on to the end and throw the rest away
                bytes.clear();
                bytes.shrink_to_fit();
            }
        }
        // A transfer the server does not confirm may have been cut short: its bytes are not the file.
        auto done = client.finish(std::move(*stream));
        if (too_large) return fail(std::string(kTooLarge));
        if (!done) return fail(fmt::format("Failed to read file '{}': {}", path, done.error()));
        return bytes;
    };
    auto reading = with_stream<std::string>(std::move(body));
    co_return co_await std::move(reading);
}

asio::awaitable<Result<std::string>> FtpSession::read_file_binary(std::string path) {
    auto attempt = [self = shared_from_this(), path] { return self->try_read_file_binary(path); };
    auto reading = retry_once<std::string>("read_file_binary", attempt);
    co_return co_await std::move(reading);
}

asio::awaitable<Result<void>> FtpSession::try_write_file_binary(std::string path, std::string bytes) {
    auto body = [path, bytes = std::move(bytes)](FtpClient& client) -> Result<void> {
        const auto failed = [&](const std::string& cause) {
            return fail(fmt::format("Failed to save file '{}': {}", path, cause));
        };
        auto stream = client.stor(path);
        if (!stream) return failed(stream.error());
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const auto piece = rest.substr(0, kReadBuffer);
            if (auto put = stream->write(piece); !put) return failed(put.error());
            rest.remove_prefix(piece.size());
        }
        if (auto done = client.finish(std::move(*stream)); !done) return failed(done.error());
        return {};
    };
    auto writing = with_stream<void>(std::move(body));
    co_return co_await std::move(writing);
}

asio::awaitable<Result<void>> FtpSession::write_file_binary(std::string path, std::string bytes) {
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    auto attempt = [self = shared_from_this(), path, shared] { return self->try_write_file_binary(path, *shared); };
    auto writing = retry_once<void>("write_file_binary", attempt);
    co_return co_await std::move(writing);
}

asio::awaitable<Result<void>> FtpSession::try_download_to_local_file(std::string remote, std::string local) {
    auto body = [remote, local](FtpClient& client) -> Result<void> {
        const std::filesystem::path target(local);
        std::error_code ignored;
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
        // The bytes go to a private temporary file beside the target, renamed over it only when the
        // transfer is complete: a failed download leaves the old file as it was.
        auto file = sftp::DownloadFile::create(target);
        if (!file) return fail(fmt::format("Failed to create local file '{}': {}", local, file.error()));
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
        if (auto done = client.finish(std::move(*stream)); !done) {
            file->discard();
            return fail(fmt::format("Failed to finalize FTP download: {}", done.error()));
        }
        if (auto kept = file->keep(std::nullopt); !kept)
            return fail(fmt::format("Failed to create local file '{}': {}", local, kept.error()));
        return {};
    };
    auto downloading = with_stream<void>(std::move(body));
    co_return co_await std::move(downloading);
}

asio::awaitable<Result<void>> FtpSession::try_upload_from_local_file(std::string local, std::string remote) {
    auto body = [local, remote](FtpClient& client) -> Result<void> {
        UniqueFd fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return fail(fmt::format("Failed to open local file '{}': {}", local, errno_text(errno)));
        const auto slash = remote.rfind('/');
        if (slash != std::string::npos) {
            const std::string parent = normalize_ftp_folder(std::string_view(remote).substr(0, slash));
            if (!parent.empty() && parent != "." && parent != "/") ensure_dir_chain(client, parent);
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
        if (auto done = client.finish(std::move(*stream)); !done) return failed(done.error());
        return {};
    };
    auto uploading = with_stream<void>(std::move(body));
    co_return co_await std::move(uploading);
}

asio::awaitable<Result<void>> FtpSession::download_to_local_file(std::string remote, std::string local) {
    auto attempt = [self = shared_from_this(), remote, local] { return self->try_download_to_local_file(remote, local); };
    auto first = co_await attempt();
    if (first) co_return first;
    if (!is_connection_error(first.error())) {
        auto again = reconnect();
        static_cast<void>(co_await std::move(again));
        co_return first;
    }
    log::info("app_lib::ftp::session", "[ftp] Connection dropped during download_to_local_file, reconnecting...");
    auto reconnecting = reconnect();
    if (!co_await std::move(reconnecting)) {
        auto again = reconnect();
        static_cast<void>(co_await std::move(again));
        co_return first;
    }
    co_return co_await attempt();
}

asio::awaitable<Result<void>> FtpSession::upload_from_local_file(std::string local, std::string remote) {
    auto attempt = [self = shared_from_this(), local, remote] { return self->try_upload_from_local_file(local, remote); };
    auto first = co_await attempt();
    if (first) co_return first;
    if (!is_connection_error(first.error())) {
        auto again = reconnect();
        static_cast<void>(co_await std::move(again));
        co_return first;
    }
    log::info("app_lib::ftp::session", "[ftp] Connection dropped during upload_from_local_file, reconnecting...");
    auto reconnecting = reconnect();
    if (!co_await std::move(reconnecting)) {
        auto again = reconnect();
        static_cast<void>(co_await std::move(again));
        co_return first;
    }
    co_return co_await attempt();
}

asio::awaitable<Result<void>> FtpSession::copy_file(std::string source, std::string destination) {
    const std::filesystem::path temporary =
        std::filesystem::temp_directory_path() / ("velmoxia-ftp-copy-" + uuid_v4());
    // Made exclusively, private and never through a link, before anything is written to it.
    UniqueFd made(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.valid()) {
        co_return fail(fmt::format("Failed to create local file '{}': {}", temporary.string(), errno_text(errno)));
    }
    made.reset();
    auto downloading = download_to_local_file(source, temporary.string());
    Result<void> outcome = co_await std::move(downloading);
    if (outcome) {
        auto uploading = upload_from_local_file(temporary.string(), destination);
        outcome = co_await std::move(uploading);
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    co_return outcome;
}

asio::awaitable<void> FtpSession::ensure_dir_recursive(std::string path) {
    auto body = [path](FtpClient& client) -> Result<void> {
        ensure_dir_chain(client, path);
        return {};
    };
    auto making = with_stream<void>(std::move(body));
    static_cast<void>(co_await std::move(making));
}

asio::awaitable<Result<void>> FtpSession::remove_dir(std::string path) {
    auto body = [root = normalize_ftp_folder(path)](FtpClient& client) -> Result<void> {
        if (client.rmd(root)) return {};
        auto start = client.pwd();
        const std::string start_dir = start ? std::move(*start) : std::string("/");
        std::vector<std::string> stack{root};
        std::vector<std::string> visited;
        std::vector<std::string> files;
        while (!stack.empty()) {
            std::string folder = std::move(stack.back());
            stack.pop_back();
            if (!client.cwd(folder)) continue;
            auto here = client.pwd();
            const std::string listed_in = here ? std::move(*here) : folder;
            visited.push_back(folder);
            auto lines = client.list();
            if (!lines) continue;
            for (const auto& line : *lines) {
                auto entry = parse_ftp_list_line(line, listed_in);
                if (!entry) continue;
                if (entry->is_dir)
                    stack.push_back(std::move(entry->path));
                else
                    files.push_back(std::move(entry->path));
            }
        }
        static_cast<void>(client.cwd(start_dir));
        for (const auto& file : files) static_cast<void>(client.dele(file));
        for (auto it = visited.rbegin(); it != visited.rend(); ++it)
            if (*it != root) static_cast<void>(client.rmd(*it));
        if (auto done = client.rmd(root); !done)
            return fail(fmt::format("Failed to remove FTP directory '{}': {}", root, done.error()));
        return {};
    };
    auto removing = with_stream<void>(std::move(body));
    co_return co_await std::move(removing);
}

asio::awaitable<Result<std::string>> FtpSession::calculate_checksum(std::string path, std::string algorithm) {
    std::string lowered = algorithm;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool md5 = lowered == "md5";
    auto body = [path, md5](FtpClient& client) -> Result<std::string> {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (!digest || EVP_DigestInit_ex(digest.get(), md5 ? EVP_md5() : EVP_sha256(), nullptr) != 1)
            return fail(fmt::format("Failed to read file '{}': {}", path, "cannot start the digest"));
        auto stream = client.retr(path);
        if (!stream) return fail(fmt::format("Failed to retrieve file '{}': {}", path, stream.error()));
        auto drained = drain_retr(client, std::move(*stream), [&](std::string_view chunk) {
            EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
        });
        if (!drained) return fail(fmt::format("Failed to read file '{}': {}", path, drained.error()));
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(digest.get(), value, &length);
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", value[i]);
        return hex;
    };
    auto summing = with_stream<std::string>(std::move(body));
    co_return co_await std::move(summing);
}

}  // namespace velmoxia::ftp
