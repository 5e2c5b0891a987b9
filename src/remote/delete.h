// Deleting on the server over an SSH session: one file by a single REMOVE, a folder tree by the
// cancellable SFTP walk or, when asked, by one `rm -rf` whose effect is then checked.
//
// Cancellation: the page names a batch of deletions with a deletion id ("del-...") and cancels it by
// marking that id in the shared state (AppState::cancel_transfer). The cancel-all flag of transfers
// never touches a deletion. A running deletion notices a mark in two ways: the walk asks before every
// request, and the caller races the whole work against `watch_deletion_cancel`, which looks every
// kDeletionWatchInterval. Whatever was removed before a cancellation, a failure or a time limit
// stays removed; nothing says which entries went.
//
// Paths: the page's text is used exactly as given; a folder is used without its trailing "/"
// (remote_folder_form), so a link named as the folder is removed as a link by rm. Entries found by
// the walk are addressed exactly as the server listed them ("{folder}/{name}"): a name ending in a
// blank or holding "\" (say "..\x") must not turn into the path of another item.
//
// A folder path that is empty (the root, blanks, slashes only), or whose last piece is "." or ".."
// ("/.", "/srv/..", "."), names no folder of its own but an alias of another one (the root, a
// parent), so no folder command ever works on it.
//
// Shell: the one remote command is "rm -rf -- '{folder}'", the folder through shell_quote; "--" ends
// rm's options, so a folder whose name begins with "-" is never read as one.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sftp/client.h"
#include "ssh/exec.h"
#include "state/app_state.h"
#include "util/result.h"

namespace velmoxia::sftp {

// ---- limits -----------------------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kDeletionWatchInterval{50};  // how soon a mark takes effect
inline constexpr std::chrono::seconds kRemoveFileLimit{15};   // the file command's one REMOVE
inline constexpr std::chrono::seconds kFastRemoveLimit{20};   // rm -rf; the walk takes over after it
inline constexpr std::chrono::seconds kFastRemoveCheckLimit{5};  // the STAT that checks rm's work
// The walk, per request or listing (the walk as a whole has none):
inline constexpr std::chrono::seconds kWalkFirstRmdirLimit{5};  // an empty folder goes at once
inline constexpr std::chrono::seconds kWalkListingLimit{10};
inline constexpr std::chrono::seconds kWalkRequestLimit{10};    // REMOVE of an entry, later RMDIRs

inline constexpr std::string_view kDeletionCancelled = "Deletion cancelled by user";

// ---- cancellation -----------------------------------------------------------------------------------

// True when a deletion id is given and marked (AppState::is_deletion_cancelled).
[[nodiscard]] bool deletion_marked(const AppState& state, const std::optional<std::string>& deletion_id);

// Completes once the id is marked, looking every kDeletionWatchInterval without holding a lock in
// between; without an id it waits until it is cancelled. Reacts to asio cancellation at once.
[[nodiscard]] asio::awaitable<void> watch_deletion_cancel(std::shared_ptr<AppState> state,
                                                          std::optional<std::string> deletion_id);

// Runs `work` against watch_deletion_cancel on the caller's executor. The first to finish decides:
// the work's result, or nothing when the watch finished first. The loser is cancelled and the call
// returns once it has stopped: a request then in flight is abandoned (its late reply dropped) and a
// remote command's channel is closed; what the server already does is not recalled.
[[nodiscard]] asio::awaitable<std::optional<Result<void>>> race_deletion_cancel(
    asio::awaitable<Result<void>> work, std::shared_ptr<AppState> state,
    std::optional<std::string> deletion_id);

// ---- paths ------------------------------------------------------------------------------------------

// The folder paths no folder deletion works on: "", ".", "..", and any path whose last "/"-piece is
// "." or "..". `folder` is in its folder form (remote_folder_form).
[[nodiscard]] bool is_unremovable_folder(std::string_view folder);

// "rm -rf -- '{folder}'" with the folder through shell_quote: "/srv/it's" gives
// rm -rf -- '/srv/it'\''s'.
[[nodiscard]] std::string fast_remove_command(std::string_view folder);

// ---- removal ----------------------------------------------------------------------------------------

// One REMOVE of `path` within kRemoveFileLimit. Failures:
//   "Failed to remove remote file '{}': {}"          (path, the client's error text)
//   "Timed out after 15s removing remote file '{}'"
[[nodiscard]] asio::awaitable<Result<void>> remove_remote_file(std::shared_ptr<SftpClient> sftp,
                                                               std::string path);

// Deletes a folder and everything below it, one request at a time, depth first: RMDIR (an empty
// folder ends there; a refusal is ignored), the whole listing, then each entry in the server's order
// (a folder by its permissions' type bits, walked the same way; anything else, links included,
// REMOVEd), then RMDIR. No entry is ever STATed, so a link to a folder goes as a link and its target
// stays. The deletion id is checked before every request; the first failure ends the whole walk.
// Failures:
//   "Cannot delete root or special directory"                     (is_unremovable_folder; nothing sent)
//   "Deletion cancelled by user"
//   "Timed out reading remote directory '{}'"
//   "Timed out removing remote directory '{}'"
//   "Failed to remove remote directory '{}': {} (read error: {})"   (listing and RMDIR both refused)
//   "Timed out removing remote file '{}'"
//   "Failed to remove remote file '{}': {}"
//   "Failed to remove remote directory '{}': {}"
// A refused listing logs the warning "Failed to read remote directory '{}': {}". Each level is its own
// coroutine frame on the heap, so the depth of a tree costs no thread stack.
[[nodiscard]] asio::awaitable<Result<void>> remove_remote_dir_recursive_with_cancel(
    std::shared_ptr<SftpClient> sftp, std::string path, std::shared_ptr<AppState> state,
    std::optional<std::string> deletion_id);

// How a remote command line is run: SshSession::run_command in the program.
using RemoteCommandRunner = std::function<asio::awaitable<Result<ssh::ExecResult>>(
    std::string command, std::chrono::steady_clock::duration limit)>;

// The SSH folder removal. With `use_fast_rm`: fast_remove_command within kFastRemoveLimit, and only
// an exit with status 0 followed by a STAT (within kFastRemoveCheckLimit) answered "No such file"
// counts as done. Any other end of rm, a STAT that finds something, or a STAT that fails otherwise
// or times out (the folder may still stand) falls back to the walk, whose result is then the answer.
// Without `use_fast_rm`: the walk only. `folder` is in its folder form and has passed
// is_unremovable_folder. Log lines (info and warning, no prefix):
//   "Attempting fast rm -rf for remote directory '{}'"
//   "Fast rm -rf failed ({}); falling back to recursive SFTP deletion"            (ssh::debug_text)
//   "rm -rf executed but directory '{}' still exists; falling back to recursive SFTP deletion"
//   "rm -rf executed but directory '{}' could not be checked ({}); falling back to recursive SFTP deletion"
//   "Fast rm -rf succeeded for '{}'"
[[nodiscard]] asio::awaitable<Result<void>> remove_remote_dir_over_ssh(
    RemoteCommandRunner run, std::shared_ptr<SftpClient> sftp, std::string folder, bool use_fast_rm,
    std::shared_ptr<AppState> state, std::optional<std::string> deletion_id);

}  // namespace velmoxia::sftp
