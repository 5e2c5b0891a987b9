/*
 * Queues the end offset of each write, so that acknowledging the oldest moves acknowledged_
 * forward over exactly that write's bytes.
 */
#include "sftp/write_window.h"

#include <algorithm>

namespace velmoxia::sftp {

WriteWindow::WriteWindow(std::uint64_t start, std::size_t depth)
    : depth_(std::max<std::size_t>(depth, 1)), next_(start), acknowledged_(start) {}

std::uint64_t WriteWindow::claim(std::size_t length) {
    const std::uint64_t offset = next_;
    next_ += length;
    outstanding_.push_back(next_);
    return offset;
}

void WriteWindow::acknowledge() {
    // An acknowledgement with nothing outstanding changes nothing.
    if (outstanding_.empty()) return;
    acknowledged_ = outstanding_.front();
    outstanding_.pop_front();
}

}  // namespace velmoxia::sftp
