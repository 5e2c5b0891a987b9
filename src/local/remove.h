// Removing and renaming one local entry. Removal never follows a link: a link (to a folder too) is
// removed as a link, and a folder's tree is removed with every link inside it left as a link.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "util/result.h"

namespace velmoxia::sftp {

// How long one removal may take before the command answers; the removal itself goes on.
inline constexpr std::chrono::seconds kLocalRemoveLimit{15};

// "Failed to stat local item '{}': {}", "Failed to remove local directory '{}': {}",
// "Failed to remove local file '{}': {}"; the path as received.
[[nodiscard]] asio::awaitable<Result<void>> remove_local_item(std::string path);

// remove_local_item under `limit`: past it, "Timed out removing local item '{}'" is answered while
// the removal runs on to its end in the background, unreported.
[[nodiscard]] asio::awaitable<Result<void>> remove_local_item_within(
    std::string path, std::chrono::steady_clock::duration limit = kLocalRemoveLimit);

// One-step rename. "Failed to rename local file from '{}' to '{}': {}".
[[nodiscard]] asio::awaitable<Result<void>> rename_local(std::string old_path, std::string new_path);

}  // namespace velmoxia::sftp
