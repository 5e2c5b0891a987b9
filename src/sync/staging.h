// Where external edits keep their local copies, and the names they are kept under.
//
// The staging root is private to the user: "$XDG_RUNTIME_DIR/velmoxia_ext_edits" when the session
// has a runtime folder, else "/tmp/velmoxia_ext_edits-<uid>". The root and each session's folder
// below it are made with mode 0700 and checked with lstat before use: a real folder (not a link),
// owned by this user, writable by nobody else; anything else is refused rather than written into.
// Each edit has a folder of its own below its session's folder (made exclusively, mode 0700), and
// its staging copy there is created exclusively without following links, mode 0600.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoxia::sync {

// NUL, '"', '*', '/', ':', '<', '>', '?', '\' and '|' removed, then white space and every "." at
// both ends; `fallback` when nothing is left.
[[nodiscard]] std::string sanitize_path_component(std::string_view text, std::string_view fallback);

// The staging root as the environment names it (not made, not checked).
[[nodiscard]] std::filesystem::path staging_root();

// The session's staging folder, made when missing; "Failed to create staging directory: {}".
[[nodiscard]] Result<std::filesystem::path> get_staging_dir(std::string_view session_id);

// The edit's own folder below the session folder and its empty staging file; both are new.
// "Failed to create staging directory: {}" or "Failed to create local file '{}': {}".
[[nodiscard]] Result<std::filesystem::path> make_staging_file(const std::filesystem::path& session_dir,
                                                              std::string_view edit_id, std::string_view name);

// Removes the staging file and then its folder when that is empty; failures ignored.
void remove_staging(const std::filesystem::path& staging_file);

}  // namespace velmoxia::sync
