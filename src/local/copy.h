// Copying, moving and duplicating local trees, and measuring a folder. Work goes item by item, one
// blocking call at a time, and stops at the first reported error; what was done before stays done.
//
// Links inside a copied tree are not followed as folders: a link to a file becomes a regular file
// with the linked content, a link to a folder ends the copy with an error. A folder is never copied
// or moved into itself or below itself (that copy would never end), and an item whose destination
// is the item itself, reached through another path, is left alone.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace velmoxia::sftp {

// Copies the tree below folder `source` into folder `destination` (made with its parents). Errors:
// "Failed to create directory '{}': {}", "Failed to read directory '{}': {}",
// "Failed to read metadata for '{}': {}", "Failed to copy file '{}': {}".
[[nodiscard]] asio::awaitable<Result<void>> copy_dir_recursive(std::filesystem::path source,
                                                               std::filesystem::path destination);

// Puts a copy of each item into `target_dir` (made when missing). Items that do not exist, have no
// name, or already lie in the target are skipped. Errors of its own:
// "Failed to create destination directory: {}", "Failed to read metadata for '{}': {}",
// "Failed to copy file to '{}': {}", "Cannot copy '{}' into '{}': the target lies inside the folder
// being copied".
[[nodiscard]] asio::awaitable<Result<void>> copy_local_paths(std::vector<std::string> paths,
                                                             std::string target_dir);

// As copy_local_paths, but each item is renamed in one step when the platform allows, else copied
// and then removed (a failed removal is not reported). "Cannot move '{}' into '{}': the target lies
// inside the folder being moved".
[[nodiscard]] asio::awaitable<Result<void>> move_local_paths(std::vector<std::string> paths,
                                                             std::string target_dir);

// The copy's name beside `name`: "report.pdf" → "report - Copy.pdf", "Makefile" → "Makefile - Copy".
[[nodiscard]] std::string duplicate_name(std::string_view name);

// Copies one item beside itself (or under `new_name`) and answers the copy's path. Errors:
// "Source path '{}' does not exist", "Failed to inspect '{}': {}", "Failed to duplicate file to '{}': {}".
[[nodiscard]] asio::awaitable<Result<std::string>> duplicate_local_path(std::string path,
                                                                        std::optional<std::string> new_name);

// Bytes of every non-folder entry below `path` (links count their own length). Unreadable folders
// and entries count as empty. "Path '{}' does not exist".
[[nodiscard]] asio::awaitable<Result<std::uint64_t>> get_local_dir_size(std::string path);

}  // namespace velmoxia::sftp
