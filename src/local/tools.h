// The local pane's other tools: file checksums, the git status of a local folder, opening a file
// or link with the desktop's default application, and the WSL distribution list.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "remote/git_status.h"
#include "util/result.h"

namespace velmoxia::sftp {

// Files of any size are hashed through this one buffer.
inline constexpr std::size_t kChecksumChunk = 65'536;  // bytes

// MD5 when `algorithm` is exactly "md5", SHA-256 for every other text; lower-case hexadecimal.
// "File '{}' does not exist", "Failed to open file: {}", "Failed to read file: {}".
[[nodiscard]] asio::awaitable<Result<std::string>> calculate_local_checksum(std::string path,
                                                                            std::string algorithm);

// The options every git call gets. git run in a folder the user merely browses would otherwise run
// programs that the repository's own config names (core.fsmonitor), and would take optional locks
// in someone else's repository.
[[nodiscard]] std::vector<std::string> git_command(std::vector<std::string> arguments);

// Never fails: a missing path, a folder outside any work tree or a missing git answer
// GitRepoStatus::not_a_repository(). A file reports the repository of its folder.
[[nodiscard]] asio::awaitable<GitRepoStatus> get_local_git_status(std::string path);

// Starts the desktop's opener "xdg-open" on the path or link and does not wait for it;
// it is reaped when it ends. Web links ("scheme://…") are passed on as given. "Failed to open file: {}".
[[nodiscard]] Result<void> open_in_default_app(const std::string& path);

// WSL distributions exist only on Windows hosts: on Linux the list is empty, and nothing is started.
[[nodiscard]] std::vector<std::string> get_wsl_distros();

}  // namespace velmoxia::sftp
