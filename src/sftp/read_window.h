// The bookkeeping of a pipelined file read: which READ ranges are out, in file order, so that the
// reader can keep `depth` of them in flight and still hand the data on front to back.
//
// The reader consumes replies oldest first. A short reply (fewer bytes than asked, which a server may
// send anywhere) re-requests the rest of its range at once; that new range becomes the oldest, so
// the bytes still come out in order. The end of the file stops further ranges; the ranges still out
// then lie past the end and are dropped. An optional end offset stops the ranges there (a reader
// that wants at most N bytes).
//
// An expected end (the size the caller believes the file has) shapes the ranges without limiting
// them: the range that reaches it stops there, so the server reads no more than the file holds, and
// the one after it is a small probe that finds the end (or, for a file that grew, the first of the
// bytes beyond it). Nothing goes out past the probe until it has brought bytes; full ranges follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace velmoxia::sftp {

class ReadWindow {
  public:
    struct Range {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;

        friend bool operator==(const Range&, const Range&) = default;
    };

    // Bytes of the range that looks for the end at the expected end (at most the chunk).
    static constexpr std::uint32_t kEndProbe = 4096;

    ReadWindow(std::uint64_t start, std::uint32_t chunk, std::size_t depth,
               std::optional<std::uint64_t> end = std::nullopt,
               std::optional<std::uint64_t> expected_end = std::nullopt);

    // Another READ may go out now.
    [[nodiscard]] bool wants_more() const;
    // The next range; counts it outstanding (newest).
    Range claim();

    [[nodiscard]] bool has_outstanding() const { return !outstanding_.empty(); }
    [[nodiscard]] const Range& oldest() const { return outstanding_.front(); }
    [[nodiscard]] std::size_t outstanding() const { return outstanding_.size(); }

    // The oldest range came back with `received` bytes, 0 < received <= its length. After a short
    // reply, answers the range for the rest: send it at once, it is now the oldest.
    std::optional<Range> apply_data(std::size_t received);
    // The oldest range met the end of the file. Answers how many ranges were still out (all past the
    // end: their replies are not wanted).
    std::size_t apply_eof();

    // Everything up to the end (of the file, or the end offset) has been handed on.
    [[nodiscard]] bool finished() const;
    // Offset of the next byte the reader hands on.
    [[nodiscard]] std::uint64_t position() const { return delivered_; }

  private:
    std::uint32_t chunk_;
    std::size_t depth_;
    std::optional<std::uint64_t> end_;
    std::optional<std::uint64_t> expected_end_;
    std::uint64_t next_;
    std::uint64_t delivered_;
    bool eof_ = false;
    std::deque<Range> outstanding_;
};

}  // namespace velmoxia::sftp
