// The bookkeeping of a pipelined file write: WRITEs go out back to back, each at the offset after
// the previous one, with at most `depth` unacknowledged; acknowledgements are taken oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace velmoxia::sftp {

class WriteWindow {
  public:
    WriteWindow(std::uint64_t start, std::size_t depth);

    // Another WRITE may go out now.
    [[nodiscard]] bool has_room() const { return outstanding_.size() < depth_; }
    // The offset for a WRITE of `length` bytes; counts it outstanding.
    std::uint64_t claim(std::size_t length);
    // The oldest outstanding WRITE was acknowledged.
    void acknowledge();

    [[nodiscard]] bool idle() const { return outstanding_.empty(); }
    [[nodiscard]] std::size_t outstanding() const { return outstanding_.size(); }
    // Offset after the last byte handed out.
    [[nodiscard]] std::uint64_t position() const { return next_; }
    // Offset up to which every byte is acknowledged.
    [[nodiscard]] std::uint64_t acknowledged() const { return acknowledged_; }

  private:
    std::size_t depth_;
    std::uint64_t next_;
    std::uint64_t acknowledged_;
    std::deque<std::uint64_t> outstanding_;  // end offset of each WRITE, oldest first
};

}  // namespace velmoxia::sftp
