/*
 * Reads whole remote files into memory up to a limit, and creates remote files and folders, as
 * coroutines over a shared SftpClient. Both readers go through read_limited and differ in their
 * limit, their message and whether the bytes are turned into valid UTF-8. Failures come back in
 * the Result, except in batch_create_remote_dirs, which drops them. Paths and the client pointer
 * are taken by value, so they live in the coroutine's frame across each co_await.
 */
#include "remote/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "remote/helpers.h"
#include "remote/paths.h"
#include "sftp/client_stream.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// `too_large` is a view held across suspensions, so it must refer to text that outlives the read,
// as the callers' string literals do.
asio::awaitable<Result<std::string>> read_limited(std::shared_ptr<SftpClient> sftp, std::string path,
                                                  std::uint64_t limit, std::string_view too_large) {
    auto opening = sftp->open(path, open_flag::kRead);
    auto file = co_await std::move(opening);
    if (!file)
        co_return fail(fmt::format("Failed to open remote file '{}': {}", bounded(path), file.error()));

    // One byte past the limit tells a file of exactly the limit from a larger one.
    FileReader reader(sftp, *file, 0, StreamOptions{}, limit + 1);
    std::string content;
    while (true) {
        auto reading = reader.next();
        auto chunk = co_await std::move(reading);
        if (!chunk) co_return fail(fmt::format("Failed to read remote file: {}", chunk.error()));
        // An empty chunk marks the end of the data and is not an error; an empty file therefore
        // gives an empty string.
        if (chunk->empty()) break;
        content.append(*chunk);
    }
    // With a limit of 10, ten bytes pass, while an eleventh makes the size 11 and the read fails.
    if (content.size() > limit) co_return fail(std::string(too_large));
    co_return content;  // the handle goes with `file`: CLOSE, not awaited
}

}  // namespace

asio::awaitable<Result<std::string>> read_remote_file_text(std::shared_ptr<SftpClient> sftp,
                                                           std::string path) {
    auto reading = read_limited(std::move(sftp), std::move(path), kTextReadLimit,
                                "File exceeds 10 MB text editor limit");
    auto bytes = co_await std::move(reading);
    if (!bytes) co_return std::move(bytes);
    // Converted in one go after the last chunk, so a character split between two chunks is not
    // taken for invalid bytes.
    co_return utf8_lossy(*bytes);
}

asio::awaitable<Result<std::string>> read_remote_file_binary(std::shared_ptr<SftpClient> sftp,
                                                             std::string path) {
    auto reading = read_limited(std::move(sftp), std::move(path), kBinaryReadLimit,
                                "File exceeds 25 MB in-memory limit");
    co_return co_await std::move(reading);
}

asio::awaitable<Result<void>> write_remote_file_text(std::shared_ptr<SftpClient> sftp, std::string path,
                                                     std::string text) {
    auto writing = write_remote_file_binary(std::move(sftp), std::move(path), std::move(text));
    co_return co_await std::move(writing);
}

asio::awaitable<Result<void>> create_remote_file(std::shared_ptr<SftpClient> sftp, std::string path,
                                                 bool overwrite) {
    if (!overwrite) {
        auto checking = sftp->stat(path);
        auto existing = co_await std::move(checking);
        if (existing) co_return fail(fmt::format("File '{}' already exists on remote server", bounded(path)));
    }
    // The truncating open empties a file that is already there, which is what `overwrite` permits.
    auto opening = sftp->open(path, open_flag::kCreateTruncate);
    auto file = co_await std::move(opening);
    if (!file)
        co_return fail(fmt::format("Failed to create remote file '{}': {}", bounded(path), file.error()));
    co_return Result<void>();  // the handle goes with `file`: CLOSE, not awaited
}

asio::awaitable<void> batch_create_remote_dirs(std::shared_ptr<SftpClient> sftp,
                                               std::vector<std::string> paths) {
    // A parent's path is shorter than that of a folder inside it, so "/a" is sent before "/a/b",
    // whose single MKDIR then finds its parent in place.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    std::unordered_set<std::string> tried;
    for (const auto& given : paths) {
        std::string folder = remote_folder_form(given);
        if (folder.empty() || tried.count(folder) != 0) continue;
        auto making = sftp->mkdir(folder);
        auto made = co_await std::move(making);
        if (made) {
            tried.insert(std::move(folder));
            continue;
        }
        // A refusal can mean a missing parent or a folder that exists already. The two are not
        // told apart: the prefixes are sent one by one and their answers ignored.
        for (auto& prefix : remote_dir_prefixes(folder)) {
            if (tried.count(prefix) != 0) continue;
            auto step = sftp->mkdir(prefix);
            auto stepped = co_await std::move(step);
            (void)stepped;
            // Entered whether or not the MKDIR succeeded, so other folders below the same parent
            // do not send it again.
            tried.insert(std::move(prefix));
        }
    }
}

asio::awaitable<Result<bool>> is_remote_dir(std::shared_ptr<SftpClient> sftp, std::string path) {
    auto checking = sftp->stat(std::move(path));
    auto attrs = co_await std::move(checking);
    // A failed STAT stays an error, so the caller can tell "not a folder" from "no answer"; a path
    // that does not exist comes back as an error, not as false.
    if (!attrs) co_return std::move(attrs).take_error();
    co_return attrs->is_dir();
}

}  // namespace velmoxia::sftp
