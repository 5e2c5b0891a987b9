// Whole remote files in memory, and creating remote files and folders, over SFTP.
//
// A read keeps the file in memory, so each read has a limit and stops one byte past it: a file of
// exactly the limit is returned, one byte more is refused. Text is UTF-8 with each invalid sequence
// replaced by U+FFFD (a byte order mark stays, line ends are untouched).
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sftp/client.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::uint64_t kTextReadLimit = 10'485'760;    // bytes; what the text editor holds
inline constexpr std::uint64_t kBinaryReadLimit = 26'214'400;  // bytes; previews kept in memory

// Failures: "Failed to open remote file '{}': {}", "Failed to read remote file: {}", and
// "File exceeds 10 MB text editor limit" / "File exceeds 25 MB in-memory limit".
[[nodiscard]] asio::awaitable<Result<std::string>> read_remote_file_text(std::shared_ptr<SftpClient> sftp,
                                                                         std::string path);
[[nodiscard]] asio::awaitable<Result<std::string>> read_remote_file_binary(std::shared_ptr<SftpClient> sftp,
                                                                           std::string path);

// write_remote_file_binary with the text's bytes, as they are.
[[nodiscard]] asio::awaitable<Result<void>> write_remote_file_text(std::shared_ptr<SftpClient> sftp,
                                                                   std::string path, std::string text);

// An empty file at `path` (used unchanged). Without `overwrite`, anything already there (a STAT
// answered with attributes) fails with "File '{}' already exists on remote server"; a failed STAT
// counts as absent. Then one OPEN (0x1A), its handle dropped at once. Failure of the OPEN:
// "Failed to create remote file '{}': {}".
[[nodiscard]] asio::awaitable<Result<void>> create_remote_file(std::shared_ptr<SftpClient> sftp,
                                                               std::string path, bool overwrite);

// Many folders with their parents, parents first: the paths sorted by their byte length (stable),
// each in its folder form; a path whose MKDIR is refused is made through its prefixes. No path or
// prefix is sent twice in one call. Refusals are not reported.
[[nodiscard]] asio::awaitable<void> batch_create_remote_dirs(std::shared_ptr<SftpClient> sftp,
                                                             std::vector<std::string> paths);

// Is there a folder at `path` (STAT, following links)? The STAT's failure when it fails.
[[nodiscard]] asio::awaitable<Result<bool>> is_remote_dir(std::shared_ptr<SftpClient> sftp, std::string path);

}  // namespace velmoxia::sftp
