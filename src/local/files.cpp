/*
 * Each operation turns the page's text into a native path, does its opening, reading, writing or
 * linking in jobs on the blocking pool, and wraps a failure's system text in a message of its own.
 * Reads look for something that is there, so they use normalize_to_native_path; whatever creates
 * or writes uses normalize_new_local_path, which keeps the last name as typed. The jobs capture
 * the coroutine's locals by reference and so rely on the coroutine staying suspended until
 * blocking_call has answered.
 */
#include "local/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "local/blocking.h"
#include "local/fs.h"
#include "local/paths.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::sftp {
namespace {

using Fd = UniqueFd;

// `mode` counts only when `flags` hold O_CREAT, and the umask still takes bits away from it.
// O_CLOEXEC keeps the descriptor out of programs this process starts.
Result<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error_text(errno));
    return Fd(fd);
}

// Up to `limit` bytes from the current position to the end of the file.
Result<std::string> read_up_to(const Fd& file, std::size_t limit) {
    std::string data;
    std::size_t chunk = 65536;
    while (data.size() < limit) {
        // Never asks past `limit`. With full reads and a limit of 10,485,761, seven chunks from 64
        // KiB to 4 MiB bring 8,323,072 bytes, and the eighth request is cut to 2,162,689.
        const std::size_t want = std::min(chunk, limit - data.size());
        const std::size_t at = data.size();
        data.resize(at + want);
        const ssize_t n = ::read(file.get(), data.data() + at, want);
        if (n < 0) {
            // Drops the unfilled tail, so that a retry after EINTR starts from the same position
            // in the buffer.
            data.resize(at);
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // A short read is normal: only the `n` bytes received are kept. At the end of the file
        // this also removes the zero filling, so it has to come before the break.
        data.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
        chunk = std::min<std::size_t>(chunk * 2, std::size_t{4} << 20);
    }
    return data;
}

Result<void> write_all(const Fd& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // One write may take fewer bytes than offered; the rest goes round again. Empty content
        // makes no write at all.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

asio::awaitable<Result<std::string>> read_local_file_text(std::string path) {
    const NativePath target = normalize_to_native_path(path);
    auto text = co_await blocking_call([&]() -> Result<std::string> {
        auto file = open_file(target.path, O_RDONLY);
        if (!file) return std::move(file).take_error();
        // The extra byte is what tells a file of exactly the limit from a longer one, without
        // asking for the size.
        return read_up_to(*file, kLocalTextReadLimit + 1);
    });
    if (!text) co_return fail(fmt::format("Failed to read local file: {}", text.error()));
    if (text->size() > kLocalTextReadLimit) co_return fail("File exceeds 10 MB text editor limit");
    // utf8_lossy replaces invalid bytes, so a difference from the original means the file was not
    // valid UTF-8.
    if (utf8_lossy(*text) != *text)
        co_return fail("Failed to read local file: stream did not contain valid UTF-8");
    co_return text;
}

asio::awaitable<Result<std::string>> read_local_file_binary(std::string path) {
    const NativePath target = normalize_to_native_path(path);
    // Opening and reading are separate jobs so that each failure gets its own message; the
    // descriptor lives in the coroutine between them.
    auto file = co_await blocking_call([&] { return open_file(target.path, O_RDONLY); });
    if (!file) co_return fail(fmt::format("Failed to open local file: {}", file.error()));
    auto bytes = co_await blocking_call([&] { return read_up_to(*file, kLocalBinaryReadLimit + 1); });
    if (!bytes) co_return fail(fmt::format("Failed to read local file: {}", bytes.error()));
    if (bytes->size() > kLocalBinaryReadLimit) co_return fail("File exceeds 25 MB in-memory limit");
    co_return bytes;
}

asio::awaitable<Result<void>> write_local_file_text(std::string path, std::string content) {
    const NativePath target = normalize_new_local_path(path);
    auto written = co_await blocking_call([&]() -> Result<void> {
        // O_TRUNC empties an existing file at the open, before the first new byte is written.
        auto file = open_file(target.path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (!file) return std::move(file).take_error();
        return write_all(*file, content);
    });
    if (!written) co_return fail(fmt::format("Failed to write local file: {}", written.error()));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> create_local_dir(std::string path) {
    const NativePath target = normalize_new_local_path(path);
    auto made = co_await blocking_call([&] { return create_dir_all(target.path); });
    if (!made)
        co_return fail(fmt::format("Failed to create local directory '{}': {}", bounded(path), made.error()));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> create_local_file(std::string path, bool overwrite) {
    const NativePath target = normalize_new_local_path(path);
    if (!overwrite && path_exists(target.path))
        co_return fail(fmt::format("File '{}' already exists", bounded(path)));
    // A bare relative name has the empty parent, and there is nothing to create for it.
    if (const auto parent = parent_of(target.path); parent && !parent->empty()) {
        // A failure here shows up as the creation's own error just below.
        (void)co_await blocking_call([&] { return create_dir_all(*parent); });
    }
    auto created = co_await blocking_call([&]() -> Result<void> {
        // Opening is the whole work: O_CREAT makes the file, O_TRUNC empties one that was there,
        // and the descriptor closes when the job returns.
        auto file = open_file(target.path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (!file) return std::move(file).take_error();
        return {};
    });
    if (!created)
        co_return fail(fmt::format("Failed to create local file '{}': {}", bounded(path), created.error()));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> create_local_symlink(std::string target, std::string link_path) {
    const NativePath stored = normalize_new_local_path(target);
    const NativePath link = normalize_new_local_path(link_path);
    auto made = co_await blocking_call([&]() -> Result<void> {
        // The link stores `stored.text` whether or not anything exists there. symlink never
        // replaces: an entry already at the link's path makes it fail.
        if (::symlink(stored.text.c_str(), link.path.c_str()) != 0) return fail(os_error_text(errno));
        return {};
    });
    if (!made) co_return fail(fmt::format("Failed to create symlink: {}", made.error()));
    co_return Result<void>{};
}

}  // namespace velmoxia::sftp
