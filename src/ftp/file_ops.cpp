// FtpSession: the file operations on the server (sizes, creating, removing, renaming,
// permissions, whole-file reads and writes, folder chains, recursive removal and checksums). Those
// that also touch local files live with the FTP backend in remote/ftp_files. Each body holds the stream lock from its first command to its last.
#include <openssl/evp.h>

#include <fmt/format.h>

#include <vector>

#include "ftp/command.h"
#include "ftp/errors.h"
#include "ftp/list_parser.h"
#include "ftp/session.h"

namespace velmoxia::ftp {
namespace {

// Also the size of the pieces try_write_file_binary sends.
constexpr std::size_t kReadBuffer = 65'536;            // bytes per read of in-memory reads and checksums
// Exactly 400 full read buffers (400 * 65,536). A file of just this size is still accepted, one
// byte more is refused.
constexpr std::size_t kInMemoryLimit = 26'214'400;     // 25 MiB: the largest file read into memory
constexpr std::string_view kTooLarge = "File exceeds 25 MB in-memory limit";

// Reads a RETR to its end into `sink(chunk)` and finishes it; a read failure drops the stream. A
// transfer the server does not confirm (no 226/250) fails too: its bytes may be cut short.
template <class Sink>
Result<void> drain_retr(FtpClient& client, DataStream stream, Sink sink) {
    std::vector<char> buffer(kReadBuffer);
    for (;;) {
        auto got = stream.read(buffer.data(), buffer.size());
        // The stream belongs to this function, so returning here destroys it, and client.finish is
        // not called for it.
        if (!got) return std::move(got).take_error();
        // A read of 0 bytes is the end of the data, not an error. Only then may finish ask whether
        // the server confirms the transfer.
        if (*got == 0) break;
        sink(std::string_view(buffer.data(), *got));
    }
    return client.finish(std::move(stream));
}

}  // namespace

// Asks the server only for its working folder. A path such as "../pub" comes back unchanged, so
// the result is not normalised.
asio::awaitable<Result<std::string>> FtpSession::canonicalize_path(std::string path) {
    // Only "" and "." ask the server; any other path, blanks and all, is already the answer.
    if (!path.empty() && path != ".") co_return path;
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
        // The cause stays inside the new text, here and in the other operations, so that
        // is_connection_error can still find its marks in the wrapped message.
        if (!size) return fail(fmt::format("Failed to get file size: {}", size.error()));
        return *size;
    };
    auto asking = with_stream<std::uint64_t>(std::move(body));
    co_return co_await std::move(asking);
}

// Existence is judged by SIZE alone: a reply with a size gives {true, size}, and every failure
// gives {false, 0} without its cause. A caller that needs the reason uses file_size.
asio::awaitable<std::pair<bool, std::uint64_t>> FtpSession::check_file_exists(std::string path) {
    auto body = [path](FtpClient& client) -> Result<std::uint64_t> { return client.size(path); };
    auto asking = with_stream<std::uint64_t>(std::move(body));
    auto size = co_await std::move(asking);
    if (!size) co_return std::pair<bool, std::uint64_t>{false, 0};
    co_return std::pair<bool, std::uint64_t>{true, *size};
}

asio::awaitable<Result<void>> FtpSession::create_file(std::string path, bool overwrite) {
    auto body = [path, overwrite](FtpClient& client) -> Result<void> {
        // Without overwrite, a SIZE that succeeds stops the operation before STOR, which would
        // replace the contents. The check and the STOR are two commands in one body, so they run
        // under the same hold of the stream lock.
        if (!overwrite && client.size(path))
            return fail(fmt::format("File '{}' already exists on remote server", path));
        auto stream = client.stor(path);
        if (!stream) return fail(fmt::format("Failed to create file: {}", stream.error()));
        // Nothing is written between stor and finish, so the file ends up empty. The file counts
        // as created only once finish succeeds.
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

// Both names go to client.rename in one call, inside one body, so no other operation of this
// session can come between the commands it sends.
asio::awaitable<Result<void>> FtpSession::rename(std::string old_path, std::string new_path) {
    auto body = [old_path, new_path](FtpClient& client) -> Result<void> {
        if (auto done = client.rename(old_path, new_path); !done)
            return fail(fmt::format("Failed to rename item: {}", done.error()));
        return {};
    };
    auto renaming = with_stream<void>(std::move(body));
    co_return co_await std::move(renaming);
}

// The mode is written in octal without a leading zero: 0755 goes out as "CHMOD 755 path". The path
// is checked here, before with_stream is called, so a refused one does not touch the stream at
// all.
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

// One attempt at reading a whole file into memory; read_file_binary adds the retry. The bytes are
// returned only when the data ended normally, stayed within kInMemoryLimit and the server
// confirmed the transfer.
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
            // Once the limit is passed, nothing more is kept. The string was emptied then, so
            // without this test it would start to fill again.
            if (!too_large) bytes.append(buffer.data(), *got);
            if (bytes.size() > kInMemoryLimit) {
                too_large = true;  // read on to the end and throw the rest away
                // clear keeps the allocation, so shrink_to_fit is there to ask for the 25 MiB back
                // while the rest of the file is still being read.
                bytes.clear();
                bytes.shrink_to_fit();
            }
        }
        // A transfer the server does not confirm may have been cut short: its bytes are not the file.
        auto done = client.finish(std::move(*stream));
        // Tested after finish, so the transfer is closed in the normal way, but before its result,
        // so an oversized file reports the limit even when the server did not confirm the
        // transfer.
        if (too_large) return fail(std::string(kTooLarge));
        if (!done) return fail(fmt::format("Failed to read file '{}': {}", path, done.error()));
        return bytes;
    };
    auto reading = with_stream<std::string>(std::move(body));
    co_return co_await std::move(reading);
}

asio::awaitable<Result<std::string>> FtpSession::read_file_binary(std::string path) {
    // retry_once gets a callable rather than an awaitable, because an awaitable can be awaited
    // only once and each attempt needs a new one. Holding self keeps the session alive as long as
    // the callable exists.
    auto attempt = [self = shared_from_this(), path] { return self->try_read_file_binary(path); };
    auto reading = retry_once<std::string>("read_file_binary", attempt);
    co_return co_await std::move(reading);
}

// One attempt at storing the whole text; write_file_binary adds the retry. A failure after stor
// has succeeded may leave a partly written file on the server, as nothing here removes it.
asio::awaitable<Result<void>> FtpSession::try_write_file_binary(std::string path, std::string bytes) {
    auto body = [path, bytes = std::move(bytes)](FtpClient& client) -> Result<void> {
        const auto failed = [&](const std::string& cause) {
            return fail(fmt::format("Failed to save file '{}': {}", path, cause));
        };
        auto stream = client.stor(path);
        if (!stream) return failed(stream.error());
        // A view into the captured bytes, so cutting pieces off copies nothing. With 150,000 bytes
        // the pieces are 65,536, 65,536 and 18,928; with none the loop is skipped and an empty
        // file is stored.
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
    // Each attempt takes its bytes by value and moves them into its body, so the original is kept
    // here, unchanged, for a second attempt to copy from.
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    auto attempt = [self = shared_from_this(), path, shared] { return self->try_write_file_binary(path, *shared); };
    auto writing = retry_once<void>("write_file_binary", attempt);
    co_return co_await std::move(writing);
}

// Returns nothing: a folder that could not be made shows up only when the caller's next command on
// it fails.
asio::awaitable<void> FtpSession::ensure_dir_recursive(std::string path) {
    if (has_line_breaking_bytes(path)) co_return;  // nothing to send; the caller's next step reports it
    auto body = [path](FtpClient& client) -> Result<void> {
        ensure_dir_chain(client, path);
        return {};
    };
    auto making = with_stream<void>(std::move(body));
    static_cast<void>(co_await std::move(making));
}

// Tries a plain RMD first, which is enough for an empty folder. Otherwise it walks the tree,
// collecting files and folders, then deletes the files, then the folders from the deepest up, and
// last the root. Failures on the way are ignored, because whatever they leave behind makes the
// final RMD fail, and that error is the one reported.
asio::awaitable<Result<void>> FtpSession::remove_dir(std::string path) {
    // Refused before the walk's PWD and CWDs go out.
    if (has_line_breaking_bytes(path)) co_return fail(std::string(kControlCharacters));
    auto body = [root = ftp_folder_form(path)](FtpClient& client) -> Result<void> {
        if (client.rmd(root)) return {};
        auto start = client.pwd();
        // The walk changes the server's working folder, so the starting one is kept to go back to,
        // with "/" standing in when PWD fails.
        const std::string start_dir = start ? std::move(*start) : std::string("/");
        std::vector<std::string> stack{root};
        std::vector<std::string> visited;
        std::vector<std::string> files;
        while (!stack.empty()) {
            std::string folder = std::move(stack.back());
            stack.pop_back();
            // A folder that cannot be entered is skipped and does not get into visited, so no RMD
            // is sent for it unless it is the root.
            if (!client.cwd(folder)) continue;
            auto here = client.pwd();
            // Entry paths are built on what PWD answers, so they stay valid after later CWDs even
            // when the root was given as a relative path.
            const std::string listed_in = here ? std::move(*here) : folder;
            // A folder is recorded before its subfolders are found, so each parent stands ahead of
            // its children in visited.
            visited.push_back(folder);
            auto lines = client.list();
            if (!lines) continue;
            for (const auto& line : *lines) {
                auto entry = parse_ftp_list_line(line, listed_in);
                if (!entry) continue;
                // A symbolic link has is_dir false, so it lands in files and gets a DELE. The walk
                // does not follow it, and what it points to is not listed through it.
                if (entry->is_dir)
                    stack.push_back(std::move(entry->path));
                else
                    files.push_back(std::move(entry->path));
            }
        }
        // Leaves the tree before anything in it is removed, as a server may refuse to remove its
        // current working folder.
        static_cast<void>(client.cwd(start_dir));
        for (const auto& file : files) static_cast<void>(client.dele(file));
        // Backwards, so children go before parents. If /a holds b and c, and b holds d, visited is
        // a, c, b, d and the RMDs go to d, b, c. The root is left out here because its own RMD
        // follows with its result checked.
        for (auto it = visited.rbegin(); it != visited.rend(); ++it)
            if (*it != root) static_cast<void>(client.rmd(*it));
        if (auto done = client.rmd(root); !done)
            return fail(fmt::format("Failed to remove FTP directory '{}': {}", root, done.error()));
        return {};
    };
    auto removing = with_stream<void>(std::move(body));
    co_return co_await std::move(removing);
}

// Hashes the file as it is downloaded, holding one buffer at a time, so kInMemoryLimit does not
// apply. "md5" in any letter case selects MD5; every other name gives SHA-256.
asio::awaitable<Result<std::string>> FtpSession::calculate_checksum(std::string path, std::string algorithm) {
    std::string lowered = algorithm;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool md5 = lowered == "md5";
    auto body = [path, md5](FtpClient& client) -> Result<std::string> {
        // The digest is set up before RETR, so a failure here leaves no open transfer. The
        // unique_ptr frees the context on every return path.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (!digest || EVP_DigestInit_ex(digest.get(), md5 ? EVP_md5() : EVP_sha256(), nullptr) != 1)
            return fail(fmt::format("Failed to read file '{}': {}", path, "cannot start the digest"));
        auto stream = client.retr(path);
        if (!stream) return fail(fmt::format("Failed to retrieve file '{}': {}", path, stream.error()));
        auto drained = drain_retr(client, std::move(*stream), [&](std::string_view chunk) {
            EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
        });
        // Checked before the digest is closed, so a transfer that was cut short gives an error and
        // not the checksum of a part.
        if (!drained) return fail(fmt::format("Failed to read file '{}': {}", path, drained.error()));
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(digest.get(), value, &length);
        std::string hex;
        // Two lower-case digits for each byte, with leading zeros kept: 32 characters for MD5, 64
        // for SHA-256.
        for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", value[i]);
        return hex;
    };
    auto summing = with_stream<std::string>(std::move(body));
    co_return co_await std::move(summing);
}

}  // namespace velmoxia::ftp
