// Folder pairings: a local folder whose created and modified files are uploaded, whole, to the same
// relative place below a remote folder of one open session, with a "dir-watcher:event" for each
// upload's steps ("syncing", then "uploaded" or "error").
//
// start_directory_watcher sets up the recursive inotify watch with its change filter (created and
// modified notifications only, offered to a queue of 256 paths without waiting) and spawns the
// pairing's sync task, which owns the watch from then on. The task folds notifications into
// batches (a path opens one; it closes 100 ms after the last path or 400 ms after the first), expands
// each path (a folder into its files, depth first), and uploads each file that is not ignored.
// Clearing the handle's running flag is the only way to stop it: the filter stops at once, the task
// within 500 ms when idle or before its next file.
//
// A file is uploaded only when its real path (links resolved) lies inside the paired folder's real
// path: a link to a private file elsewhere (~/.ssh/id_ed25519 arriving with a checkout) is skipped
// with a warning. Files are streamed from disk, never read whole into memory. Deletions and the
// old names of renamed files are never sent.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "state/app_state.h"
#include "util/result.h"

namespace velmoxia::sync {

inline constexpr std::string_view kDirWatcherEvent = "dir-watcher:event";

// Ignored by every pairing, whatever its own list says.
[[nodiscard]] const std::vector<std::string>& always_ignored_patterns();
// What a new pairing gets when the page sends no list.
[[nodiscard]] const std::vector<std::string>& default_pairing_ignore_patterns();

// True when the path (relative to the paired folder) matches one of `patterns` or a built-in one.
[[nodiscard]] bool should_ignore_file(const std::filesystem::path& relative,
                                      const std::vector<std::string>& patterns);

// Appends every file below `folder` (depth first, in listing order) that is not ignored, relative
// paths taken from `root`; regular files and links (to anything) count as files, ignored folders are
// not entered, unreadable entries are skipped. Reports nothing.
void collect_dir_files_recursive(const std::filesystem::path& folder, const std::filesystem::path& root,
                                 const std::vector<std::string>& patterns,
                                 std::vector<std::filesystem::path>& out);

// `path` below `root`, compared component by component (a trailing "/" of the root is no
// component); none when it does not lie below it.
[[nodiscard]] std::optional<std::filesystem::path> relative_below(const std::filesystem::path& path,
                                                                  const std::filesystem::path& root);

// Where a file lands: "/" separators in the relative path, the remote folder without its trailing
// "/" joined with it, and the parent folder to make ("" for a file right below "/").
struct PairingTarget {
    std::string relative_path;
    std::string filename;
    std::string remote_path;
    std::string remote_parent;
};
[[nodiscard]] PairingTarget pairing_target(const std::filesystem::path& relative, std::string_view remote_dir);

struct PairingSpec {
    std::string id;
    std::string session_id;
    std::string local_dir;
    std::string remote_dir;
    std::vector<std::string> ignore_patterns;
};

// Watches the folder and starts the sync task. Errors: "Failed to create filesystem watcher: {}",
// "Failed to watch directory '{}': {}"; nothing is left running after either.
[[nodiscard]] Result<ActiveDirWatcherHandle> start_directory_watcher(std::shared_ptr<AppHandle> app,
                                                                     std::shared_ptr<AppState> state,
                                                                     PairingSpec spec);

}  // namespace velmoxia::sync
