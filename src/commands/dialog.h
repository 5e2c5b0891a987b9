// The dialog family: a text document exchanged with a file the user picks ("save_file_dialog",
// "pick_and_read_file") and the private-key picker ("pick_key_file"). The dialog itself is the
// application handle's; without one (no window) every command answers null, as for a cancel.
// Nothing here logs: contents and paths stay out of the log.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file_dialogs.h"
#include "commands/command.h"

namespace velmoxia::commands {

// "save_file_dialog" {defaultName, content, filterName, filterExt}: the chosen path after writing
// `content` to it, or null. "Failed to write file to {}: {}".
asio::awaitable<Result<Json>> save_file_dialog(CommandContext ctx, Args args);
// "pick_and_read_file" {filterName, filterExt}: the chosen file's text, or null. "Failed to read
// file: {}" ("stream did not contain valid UTF-8" for content that is not UTF-8).
asio::awaitable<Result<Json>> pick_and_read_file(CommandContext ctx, Args args);
// "pick_key_file" {}: the chosen key path (a ".pub" exchanged for its private twin), or null.
asio::awaitable<Result<Json>> pick_key_file(CommandContext ctx, Args args);

// The documents' start folder: the download folder, else the home folder, else none.
[[nodiscard]] std::optional<std::filesystem::path> document_start_folder(
    const std::optional<std::filesystem::path>& download, const std::optional<std::filesystem::path>& home);

// The one filter of a document dialog, only when both are given: `ext` cut at every comma, each
// piece trimmed (empty pieces kept, dots kept), each made the pattern "*.<piece>".
[[nodiscard]] std::vector<FileFilter> document_filters(const std::optional<std::string>& name,
                                                       const std::optional<std::string>& ext);

}  // namespace velmoxia::commands
