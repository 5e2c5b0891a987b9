// What the folder scans share: the scan progress event "sftp:crawl:progress" with its pacing, the
// cancel-all test a scan makes, and the rule for a name a scan joins onto a path.
//
// Pacing: after every file or folder record (never after an ignored item) the scan reports its
// running counts when more than 19 records came since the last event or 35 ms have passed; one event
// with zero counts starts a scan and one with the final counts ends a walk that completed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/events.h"
#include "util/json.h"

namespace velmoxia {
class AppState;
}

namespace velmoxia::sftp {

inline constexpr std::string_view kCrawlProgressEvent = "sftp:crawl:progress";
inline constexpr std::uint64_t kCrawlEventEveryRecords = 20;  // "more than 19" since the last event
inline constexpr std::chrono::milliseconds kCrawlEventInterval{35};

// {"scan_type", "files", "directories"} in this order.
[[nodiscard]] Json crawl_progress_json(std::string_view scan_type, std::uint64_t files, std::uint64_t directories);

class CrawlPacer {
  public:
    using Clock = std::chrono::steady_clock;

    CrawlPacer(Emitter events, std::string_view scan_type, Clock::time_point start = Clock::now())
        : events_(std::move(events)), scan_type_(scan_type), last_time_(start) {}

    // Sends an event with these counts at once (the start and the final event).
    void send(std::uint64_t files, std::uint64_t directories, Clock::time_point now = Clock::now());
    // After a record: sends one when it is due. True when it sent.
    bool record(std::uint64_t files, std::uint64_t directories, Clock::time_point now = Clock::now());

  private:
    Emitter events_;
    std::string_view scan_type_;
    std::uint64_t last_total_ = 0;
    Clock::time_point last_time_;
};

// A scan stops when the cancel-all flag is set, and also when a cancel-all came after the scan
// began even if the page has already reset the flag.
class CrawlCancel {
  public:
    explicit CrawlCancel(const std::shared_ptr<AppState>& state);
    [[nodiscard]] bool cancelled() const;

  private:
    std::shared_ptr<AppState> state_;
    std::shared_ptr<std::atomic<bool>> flag_;
    std::uint64_t generation_;
};

// A name that may be joined onto a folder as one path component: not empty, not "." or "..", no
// "/" and no NUL. A "\" is an ordinary character of a name.
[[nodiscard]] bool is_plain_name(std::string_view name);

}  // namespace velmoxia::sftp
