// Asking the server's own tools about a folder, so that no file data crosses the network: its size
// from du, and its git status from git. Both run one POSIX shell line on a channel of their own
// beside the terminal and the SFTP channel, with the path quoted by shell_quote.
//
// The size reads the command's output whatever its exit status; the git status reads standard
// output only (standard error never mixes into it) for at most four seconds and never fails: every
// problem (no git, no work tree, a missing folder, a slow server) answers the not-a-repository value.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "remote/git_status.h"
#include "ssh/session.h"
#include "ssh/session_io.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::chrono::seconds kDirSizeLimit{30};   // du over a large tree
inline constexpr std::chrono::seconds kGitStatusLimit{4};  // the pane asks on every folder it shows

// The line that ends the two header lines (work-tree top, branch) of the git status output.
inline constexpr std::string_view kGitSeparator = "---VELMOXIA_GIT_SEPARATOR---";

inline constexpr std::string_view kDirSizeFailed = "Failed to calculate remote directory size";

// The first word of a command's output (words are separated by Unicode White_Space); "" for none.
[[nodiscard]] std::string_view first_output_word(std::string_view output);

// "du -sb -- '{path}' 2>/dev/null || (du -sk -- '{path}' 2>/dev/null | awk '{printf "%.0f\n", $1 *
// 1024}')": the apparent size in bytes, or kibibytes times 1024 where du has no -b. The product is
// printed as a whole number: awk's plain print writes 5.12e+09 from 2 GiB on. `path` is used as given.
[[nodiscard]] std::string dir_size_command(std::string_view path);

// The first word of du's output read as an unsigned 64-bit decimal (digits, one leading "+"
// allowed, no overflow); nothing otherwise.
[[nodiscard]] std::optional<std::uint64_t> parse_dir_size(std::string_view output);

// "cd -- '{path}' 2>/dev/null && git rev-parse --show-toplevel 2>/dev/null && git branch
// --show-current 2>/dev/null && echo '---VELMOXIA_GIT_SEPARATOR---' && git status --porcelain=v1
// -uall 2>/dev/null" (one line). "--" keeps a folder whose name begins with "-" from reading as an
// option of cd.
[[nodiscard]] std::string git_status_command(std::string_view path);

// The status from what the git line printed: not a repository without the separator or without a
// first header line; else the trimmed first line as root, the trimmed second line (when not empty)
// as branch, and the porcelain lines up to the next separator.
[[nodiscard]] GitRepoStatus parse_git_status_output(std::string_view text);

// The size of a folder: the path trimmed and "\" turned into "/", du run under kDirSizeLimit.
// Failures: the command runner's own text, or kDirSizeFailed when the output does not start with a
// number (folder missing, du missing, time-out before any output).
[[nodiscard]] asio::awaitable<Result<std::uint64_t>> remote_dir_size(std::shared_ptr<ssh::SshSession> session,
                                                                     std::string path);

// The standard output of `command` (ssh::run_command: standard output only, ended by the end of its
// data or `limit`), whatever arrived by then. Nothing when the channel cannot be opened or the
// server does not run the command.
[[nodiscard]] asio::awaitable<std::optional<std::string>> read_command_stdout(
    std::shared_ptr<ssh::SessionIo> io, std::string command, std::chrono::steady_clock::duration limit);

// The git status of a folder, `path` used exactly as given. Never fails.
[[nodiscard]] asio::awaitable<GitRepoStatus> remote_git_status(std::shared_ptr<ssh::SessionIo> io,
                                                               std::string path);

}  // namespace velmoxia::sftp
