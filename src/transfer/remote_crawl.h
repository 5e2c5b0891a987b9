// The download folder scan over a session's RemoteFs: the selected remote items expanded into the files to fetch,
// each with the path it should get (a local path, or a destination path on another server for a
// server-to-server copy). Folders and ignored items are not listed.
//
// Target paths: the target without its trailing "/" (used exactly, never trimmed or rewritten), "/"
// and the selected item's name; "/" and the name for the root; the name alone for an empty target.
// A file below a selected folder gets that folder's target path, "/" and its path relative to it.
//
// Names a server sends are joined onto paths only when they are one plain component
// (is_plain_name): a name such as "..", "a/../../b" or one holding a NUL would lead outside the
// target. Such an entry is not walked or fetched; it is listed with an `error` (the task's fifth
// key, present only then) so the page shows it as a failed row.
//
// Links are listed as files with their own attributes and never followed. A selected path that
// cannot be listed is taken as a file.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/events.h"
#include "remote/remote_fs.h"
#include "transfer/crawl_progress.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::string_view kDownloadCrawlCancelled = "Download crawl cancelled by user";

struct RemoteCrawlTask {
    std::string remote_path;
    std::string local_path;
    std::string file_name;
    std::uint64_t size = 0;
    std::optional<std::string> error;  // a refused name
};

[[nodiscard]] Json to_json(const RemoteCrawlTask& task);
[[nodiscard]] Json to_json(const std::vector<RemoteCrawlTask>& tasks);

// "Refused remote name '{}': a name must be one path component".
[[nodiscard]] std::string refused_name_text(std::string_view name);

// The target base of the scan: `target` without its trailing "/".
[[nodiscard]] std::string target_path_for_selected(std::string_view target, std::string_view name);

// The download scan of "sftp_crawl_remote_paths" as the command answers it: the backend's own scan
// where it has one (RemoteFs::scan_for_download), else the walk below over list_dir.
[[nodiscard]] asio::awaitable<Result<Json>> scan_remote_paths(std::shared_ptr<AppHandle> app,
                                                             std::shared_ptr<AppState> state,
                                                             std::shared_ptr<remote::RemoteFs> fs,
                                                             remote::DownloadScan request);

[[nodiscard]] asio::awaitable<Result<std::vector<RemoteCrawlTask>>> crawl_remote_paths(
    Emitter events, CrawlCancel cancel, std::shared_ptr<remote::RemoteFs> fs, std::vector<std::string> paths,
    std::string target, std::vector<std::string> patterns);

}  // namespace velmoxia::sftp
