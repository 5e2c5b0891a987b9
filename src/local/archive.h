// Packing and unpacking local archives with the system's archivers, started from an argument
// vector (never a shell) and awaited.
//
// GNU tar handles the tar family (plain, gzip, bzip2, xz); it reads an archive name holding ":" as
// host:file and would try to reach that host, so it is always told --force-local. GNU tar writes no
// zip or 7z (given such a name it writes a plain tar file under it) and cannot unpack them, so those
// two go to bsdtar (libarchive) with the format named explicitly. The messages speak of "tar" for
// both.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmoxia::sftp {

// The command that packs `items` (names relative to the working folder) into `archive_name`, the
// kind chosen by the name's ending in lower case.
[[nodiscard]] std::vector<std::string> compress_command(std::string_view archive_name,
                                                        const std::vector<std::string>& items);

// The command that unpacks `archive` into the folder `target`.
[[nodiscard]] std::vector<std::string> extract_command(const std::string& archive, const std::string& target);

// Runs in `parent_dir`. "Archive '{}' created successfully"; errors "No items selected for
// compression", "Directory not found: {}", "Failed to run tar command: {}", "Local compression failed: {}".
[[nodiscard]] asio::awaitable<Result<std::string>> compress_local_archive(std::string parent_dir,
                                                                          std::vector<std::string> items,
                                                                          std::string archive_name);

// Into `target_dir`, or beside the archive when that is absent or blank. "Archive extracted
// successfully"; errors "Archive file not found: {}", "Failed to create target directory: {}",
// "Failed to run tar command: {}", "Local extraction failed: {}".
[[nodiscard]] asio::awaitable<Result<std::string>> extract_local_archive(
    std::string archive_path, std::optional<std::string> target_dir);

}  // namespace velmoxia::sftp
