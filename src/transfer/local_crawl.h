// The upload folder scan: the selected local items expanded into the files to send, the folders to
// make on the server and the items the ignore patterns leave out, each with its server path.
//
// Server paths: the target without its trailing "/" (used exactly, never trimmed), "/" and the
// item's name; "/" and the name for the root; the name alone for an empty target. Below a selected
// folder, its server path, "/" and the item's path relative to it. A local name is used as it is
// on disk: a "\" in it stays a "\" and never becomes a separator on the server.
//
// Links: a selected link counts as what it points to; below a selected folder a link is never
// entered. A link to a file is a file of its target's size (0 when dangling); a link to a folder
// is listed as ignored (kLinkedFolderRule), since uploading it as a file could only fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/events.h"
#include "transfer/crawl_progress.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::string_view kUploadCrawlCancelled = "Upload crawl cancelled by user";
inline constexpr std::string_view kLinkedFolderRule = "symbolic link to a folder";

struct LocalCrawlTask {
    std::string local_path;
    std::string remote_path;
    std::string file_name;
    std::uint64_t size = 0;
};

struct LocalCrawlDirectory {
    std::string local_path;
    std::string remote_path;
    std::string dir_name;
};

struct LocalCrawlIgnored {
    std::string local_path;
    std::string remote_path;
    std::string item_name;
    bool is_dir = false;
    std::string matched_pattern;
};

struct LocalCrawlResult {
    std::vector<LocalCrawlTask> files;
    std::vector<LocalCrawlDirectory> directories;
    std::vector<LocalCrawlIgnored> ignored;
};

// {"files": [...], "directories": [...], "ignored": [...]}, each record's keys in declared order.
[[nodiscard]] Json to_json(const LocalCrawlResult& result);

// The server path of a selected item named `name` below `target`.
[[nodiscard]] std::string remote_path_for_selected(std::string_view target, std::string_view name);

// The whole scan, synchronous (run it on the blocking pool). Fails only with kUploadCrawlCancelled.
[[nodiscard]] Result<LocalCrawlResult> crawl_local_paths(const Emitter& events, const CrawlCancel& cancel,
                                                         const std::vector<std::string>& paths,
                                                         const std::string& target_remote_dir,
                                                         const std::vector<std::string>& patterns);

}  // namespace velmoxia::sftp
