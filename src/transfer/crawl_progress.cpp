/*
 * Paces the progress events of a folder scan, tells the scan when to stop and vets the names it
 * joins onto paths. CrawlPacer compares the running counts and the clock with those of its last
 * event.
 */
#include "transfer/crawl_progress.h"

#include "state/app_state.h"

namespace velmoxia::sftp {

Json crawl_progress_json(std::string_view scan_type, std::uint64_t files, std::uint64_t directories) {
    Json payload = Json::object();
    payload["scan_type"] = std::string(scan_type);
    payload["files"] = files;
    payload["directories"] = directories;
    return payload;
}

void CrawlPacer::send(std::uint64_t files, std::uint64_t directories, Clock::time_point now) {
    // An event sent directly also restarts both measures, so record counts from it.
    last_total_ = files + directories;
    last_time_ = now;
    (void)events_.emit(kCrawlProgressEvent, crawl_progress_json(scan_type_, files, directories));
}

bool CrawlPacer::record(std::uint64_t files, std::uint64_t directories, Clock::time_point now) {
    const std::uint64_t total = files + directories;
    // The counts are running totals that must not shrink, as the subtraction is unsigned. After an
    // event at 40, a total of 59 is not enough and 60 is.
    const bool many = total - last_total_ >= kCrawlEventEveryRecords;
    const bool late = now - last_time_ >= kCrawlEventInterval;
    if (!many && !late) return false;
    send(files, directories, now);
    return true;
}

// The generation is captured here, so construct this when the scan begins: only later changes
// count.
CrawlCancel::CrawlCancel(const std::shared_ptr<AppState>& state)
    : state_(state), flag_(state->cancel_all_transfers), generation_(state->cancel_all_generation()) {}

bool CrawlCancel::cancelled() const {
    return flag_->load() || state_->cancel_all_generation() != generation_;
}

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace velmoxia::sftp
