// External editing: a remote file's staging copy opened in a local editor, and every save of it
// uploaded back to the remote path, with an "external-edit:status" event for each step
// ("syncing", then "synced" or "error").
//
// The editor is started from an argument vector (program, staging path), found through PATH, never
// through a shell, and not waited for (it is reaped when it ends); when the chosen program cannot be
// started the desktop opener (xdg-open) is. The save watch is an inotify watch of the edit's own
// folder (so a save by write-and-rename is seen like one in place) that offers a bare signal to a
// queue of 32; the edit's sync task waits for a signal, lets the editor finish for 600 ms, throws
// away the signals that came meanwhile and uploads the copy once. Uploads of one edit, the sync
// task's and the retry command's, run one at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/app_handle.h"
#include "state/app_state.h"
#include "util/result.h"

namespace velmoxia::sync {

inline constexpr std::string_view kExternalEditEvent = "external-edit:status";

// The program an editor choice names, or "" for the desktop opener ("", "default"): the choice is
// trimmed and compared exactly ("code"/"vscode" → "code", "cursor", "subl"/"sublime" → "subl",
// "zed"); any other text is itself the program name, never split at blanks.
[[nodiscard]] std::string editor_program(std::string_view choice);

// Starts the editor on the file; "Failed to open file: {}" when neither it nor xdg-open starts.
[[nodiscard]] Result<void> launch_external_editor(const std::filesystem::path& file,
                                                  const std::optional<std::string>& choice);

// The record's fields a sync task works with.
struct EditSpec {
    std::string id;
    std::string session_id;
    std::string remote_path;
    std::filesystem::path staging_path;
    std::string filename;
};

// The save watch and the sync task for the edit. The handle holds the watcher and the spare signal
// sender; dropping it ends the watch and then the task. "Failed to initialize file watcher: {}",
// "Failed to watch staging directory: {}".
[[nodiscard]] Result<ActiveWatcherHandle> start_save_watch(std::shared_ptr<AppHandle> app,
                                                           std::shared_ptr<AppState> state, EditSpec spec);

// The staging copy uploaded to the remote path of the session, FTP registry first; "Connection
// dropped or session closed" when neither registry has it. Waits for an upload of the same edit
// that is under way.
[[nodiscard]] asio::awaitable<Result<void>> staging_upload(std::shared_ptr<AppState> state, std::string edit_id,
                                                           std::string session_id,
                                                           std::filesystem::path staging_path,
                                                           std::string remote_path);

// The event payload: the record's fields with this status, error and time.
void emit_edit_status(const AppHandle& app, const ExternalEditInfo& record);

}  // namespace velmoxia::sync
