// Reading, writing and creating single local files, folders and links. Every path is a text as the
// page sends it; it is normalised first, and messages quote it as received.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "util/result.h"

namespace velmoxia::sftp {

// The largest file the byte read answers: previews of images, sound, video and PDF.
inline constexpr std::size_t kLocalBinaryReadLimit = 26'214'400;  // 25 MiB
// The largest file the text read answers, the same bound the remote editor has: the editor holds
// the whole text, and the page asks without looking at the size first.
inline constexpr std::size_t kLocalTextReadLimit = 10'485'760;  // 10 MiB

// Strict UTF-8. "Failed to read local file: {}" (cause "stream did not contain valid UTF-8" for
// other bytes), "File exceeds 10 MB text editor limit".
[[nodiscard]] asio::awaitable<Result<std::string>> read_local_file_text(std::string path);

// The file's bytes. "Failed to open local file: {}", "Failed to read local file: {}",
// "File exceeds 25 MB in-memory limit". Never reads more than the limit plus one byte.
[[nodiscard]] asio::awaitable<Result<std::string>> read_local_file_binary(std::string path);

// Creates or empties the file (following a link) and writes `content`; parents are not created.
// "Failed to write local file: {}".
[[nodiscard]] asio::awaitable<Result<void>> write_local_file_text(std::string path, std::string content);

// With every missing parent; an existing folder is success. "Failed to create local directory '{}': {}".
[[nodiscard]] asio::awaitable<Result<void>> create_local_dir(std::string path);

// An empty file, its parents made first. "File '{}' already exists" (unless `overwrite`),
// "Failed to create local file '{}': {}".
[[nodiscard]] asio::awaitable<Result<void>> create_local_file(std::string path, bool overwrite);

// A link at `link_path` storing the normalised `target` text. "Failed to create symlink: {}".
[[nodiscard]] asio::awaitable<Result<void>> create_local_symlink(std::string target, std::string link_path);

}  // namespace velmoxia::sftp
