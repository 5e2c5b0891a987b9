// The download folder scan over an FTP or FTPS session: the selected remote items expanded into
// the files to fetch, each with the local path it should get, with "sftp:crawl:progress" events
// (scan_type "download").
//
// One blocking job holds the session's stream lock from start to end. Folders are told from files
// by CWD: a selected path the server lets us enter is walked depth first (CWD, PWD, LIST), anything
// else is taken as one file (SIZE for its size). The server's working folder is set back to where
// it was at the start, also after a cancellation; the session's remembered folder is not touched.
//
// Names come from the server, so they are not trusted: an entry is accepted only as one path
// component (no "/", no NUL, not "." or ".."; the listing parser already refuses those), and every
// local path is checked to stay below the selected item's local folder after normalisation.
// Anything else is left out with a warning line. Selected paths are used exactly as given (only a
// trailing "/" goes); one holding CR, LF or NUL refuses the whole scan before anything is sent.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/session.h"
#include "base/app_handle.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::transfer {

inline constexpr std::string_view kDownloadCrawlCancelled = "Download crawl cancelled by user";

// One file to download. JSON keys in this order: remote_path, local_path, file_name, size.
struct RemoteCrawlTask {
    std::string remote_path;
    std::string local_path;
    std::string file_name;
    std::uint64_t size = 0;

    [[nodiscard]] Json to_json() const;
    friend bool operator==(const RemoteCrawlTask&, const RemoteCrawlTask&) = default;
};

// The local base of a download scan: the target exactly as given without its trailing "/" (blanks
// and "\" are characters of a name). The downloads read each task's folder loosely themselves.
[[nodiscard]] std::string crawl_local_base(std::string_view target_local_dir);

// The scan itself. `target_local_dir` is the command's argument as given (the base is computed here).
[[nodiscard]] asio::awaitable<Result<std::vector<RemoteCrawlTask>>> ftp_crawl_remote_paths(
    std::shared_ptr<AppHandle> app, std::shared_ptr<std::atomic<bool>> cancel_all,
    std::shared_ptr<ftp::FtpSession> session, std::vector<std::string> paths,
    std::vector<std::string> ignore_patterns, std::string target_local_dir);

}  // namespace velmoxia::transfer
