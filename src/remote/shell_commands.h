// The remote shell command lines of the copy, duplicate and link operations, and how their runs are
// judged. Every value goes into the line through shell_quote (or between the template's own single
// quotes with each "'" written '\''), so a name holding blanks, quotes, "$", ";", backquotes or a
// newline stays one word, and "--" keeps a leading "-" from reading as an option.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/exec.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::chrono::seconds kRemoteCopyLimit{120};  // cp on the server, for any number of items
inline constexpr std::chrono::seconds kSymlinkLimit{15};      // ln -s

// "cp -RPp -- {sources} '{folder}/' 2>&1 || cp -r -- {sources} '{folder}/' 2>&1": the sources each
// through shell_quote as given, the folder in its folder form ("" for the root). The
// fallback runs whenever the first copy fails (a cp without -P or -p).
[[nodiscard]] std::string remote_copy_command(const std::vector<std::string>& paths,
                                              std::string_view target_dir);

// "cp -RPp -- '{src}' '{dest}' 2>&1 || cp -r -- '{src}' '{dest}' 2>&1".
[[nodiscard]] std::string remote_duplicate_command(std::string_view source, std::string_view destination);

inline constexpr std::chrono::seconds kServerCopyLimit{900};  // one file of a remote-to-remote copy

// The server-side copy of one file of a remote-to-remote copy:
// "mkdir -p -- '<parent>' && (cp -RPp -- '<src>' '<dest>' || cp -r -- '<src>' '<dest>')", without the
// mkdir part when the destination has no parent (directly below "/", or no "/" at all).
[[nodiscard]] std::string server_copy_command(std::string_view src, std::string_view dest);

// "ln -s -- '{target}' '{link}' 2>&1"; no -f: an item already at the link path stays.
[[nodiscard]] std::string remote_symlink_command(std::string_view target, std::string_view link_path);

// A run judged by its exit status: success only for exit status 0; any other end (another status,
// none, the time limit) gives "{failure_prefix}: {output trimmed}", or a few words on how it ended
// when it printed nothing; an error of the runner itself (a refused exec included) is passed on
// unchanged.
[[nodiscard]] Result<void> judge_remote_command(const Result<ssh::ExecResult>& run,
                                                std::string_view failure_prefix);

}  // namespace velmoxia::sftp
