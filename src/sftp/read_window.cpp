/*
 * Hands out consecutive byte ranges and tracks how far their replies have come. claim moves next_
 * on and queues a range at the back, while apply_data and apply_eof settle the one at the front,
 * so replies must be applied in the order the ranges were claimed. claim checks neither depth nor
 * end of file: ask wants_more first.
 */
#include "sftp/read_window.h"

#include <algorithm>

namespace velmoxia::sftp {

// A depth of 0 would never let a range out and a chunk of 0 would claim empty ranges, so both are
// raised to 1.
ReadWindow::ReadWindow(std::uint64_t start, std::uint32_t chunk, std::size_t depth,
                       std::optional<std::uint64_t> end, std::optional<std::uint64_t> expected_end)
    : chunk_(std::max<std::uint32_t>(chunk, 1)),
      depth_(std::max<std::size_t>(depth, 1)),
      end_(end),
      expected_end_(expected_end),
      next_(start),
      delivered_(start) {}

bool ReadWindow::wants_more() const {
    if (eof_ || outstanding_.size() >= depth_) return false;
    // Past the probe at the expected end nothing more goes out until the probe has brought bytes:
    // the file is as long as expected far more often than not.
    if (expected_end_ && next_ > *expected_end_ && delivered_ <= *expected_end_) return false;
    return !end_ || next_ < *end_;
}

ReadWindow::Range ReadWindow::claim() {
    std::uint64_t length = chunk_;
    // With chunk 32768 and an expected end of 40000, reading from 0 claims 0+32768, 32768+7232,
    // then the probe 40000+4096.
    if (expected_end_ && next_ < *expected_end_) {
        length = std::min<std::uint64_t>(length, *expected_end_ - next_);
    } else if (expected_end_ && next_ == *expected_end_) {
        length = std::min(chunk_, kEndProbe);
    }
    // The inner min keeps the subtraction from wrapping when next_ is already past the end; the
    // length is then 0.
    if (end_) length = std::min<std::uint64_t>(length, *end_ - std::min(next_, *end_));
    const Range range{next_, static_cast<std::uint32_t>(length)};
    next_ += length;
    outstanding_.push_back(range);
    return range;
}

std::optional<ReadWindow::Range> ReadWindow::apply_data(std::size_t received) {
    if (outstanding_.empty()) return std::nullopt;
    const Range range = outstanding_.front();
    outstanding_.pop_front();
    const auto taken = static_cast<std::uint32_t>(std::min<std::size_t>(received, range.length));
    delivered_ = range.offset + taken;
    if (taken == range.length || taken == 0) return std::nullopt;
    const Range rest{range.offset + taken, range.length - taken};
    outstanding_.push_front(rest);
    return rest;
}

std::size_t ReadWindow::apply_eof() {
    eof_ = true;
    if (outstanding_.empty()) return 0;
    const std::size_t dropped = outstanding_.size() - 1;
    outstanding_.clear();
    return dropped;
}

bool ReadWindow::finished() const {
    if (!outstanding_.empty()) return false;
    return eof_ || (end_ && next_ >= *end_);
}

}  // namespace velmoxia::sftp
