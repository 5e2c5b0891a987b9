// Listing local folders and describing local paths, for the local pane and for files dropped from
// the desktop. Nothing is cached: every call reads the file system as it is now.
//
// A listing describes each entry itself (links are not followed: a link to a folder is a link, with
// `is_dir` false); a paths-metadata record describes what the path leads to.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmoxia::sftp {

struct LocalFileEntry {
    std::string name;     // UTF-8, invalid bytes replaced
    std::string path;     // "/"-separated full path
    bool is_dir = false;  // never together with is_symlink
    bool is_symlink = false;
    std::optional<std::string> symlink_target;  // the stored target text, "\" made "/"; links only
    std::uint64_t size = 0;                     // bytes; 0 when unknown
    std::uint64_t modified = 0;                 // UNIX seconds; 0 when unknown or before 1970
};

// Keys in field order.
[[nodiscard]] Json to_json(const LocalFileEntry& entry);
[[nodiscard]] Json to_json(const std::vector<LocalFileEntry>& entries);

struct LocalListing {
    std::string shown_path;  // the folder really listed
    std::vector<LocalFileEntry> entries;
};

// [shown path, entries]
[[nodiscard]] Json to_json(const LocalListing& listing);

// Folders first; within each group by full Unicode lower-case name compared byte by byte, a prefix
// first; equal lower-case names keep their order.
void sort_local_entries(std::vector<LocalFileEntry>& entries);

// Lists `dir_path` (absent or blank: the default local folder). A missing path whose text holds ":"
// lists the default folder instead. Errors: "Invalid local directory '{}'" and
// "Failed to read local directory '{}': {}".
[[nodiscard]] asio::awaitable<Result<LocalListing>> list_local_dir(std::optional<std::string> dir_path);

// One record per path that can be described, in input order; the others are left out.
[[nodiscard]] asio::awaitable<std::vector<LocalFileEntry>> get_paths_metadata(std::vector<std::string> paths);

}  // namespace velmoxia::sftp
