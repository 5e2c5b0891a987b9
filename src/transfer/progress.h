// How a single-file transfer tells the page where it stands: the `TransferProgress` record, sent as
// the event "sftp:progress:<transferId>", and the pacing that keeps progress events to about ten a
// second however small the chunks.
//
// A transfer sends at most one start event, any number of progress events and one last event
// (`is_complete` true) when it succeeds, is skipped, finds nothing left to resume, is cancelled or
// fails while streaming. A failure before streaming begins sends nothing; the command's error says
// it all. Only progress events carry a speed: the average since streaming began.
//
// `TransferReporter` owns the byte count and the two instants of the pacing rule; the transfer calls
// `add_chunk` after each chunk that is completely written and one of the last-event calls at the
// end. Emitting cannot fail the transfer: an event that cannot be sent is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/events.h"
#include "util/json.h"

namespace velmoxia::sftp {

inline constexpr std::string_view kTransferCancelled = "Transfer cancelled by user";
inline constexpr std::string_view kTransferSkipped = "Skipped (file exists)";
inline constexpr std::string_view kDirectionUpload = "upload";
inline constexpr std::string_view kDirectionDownload = "download";

// The payload of "sftp:progress:<transferId>". Its JSON form always has all eight keys in this order.
struct TransferProgress {
    std::string transfer_id;
    std::string file_name;
    std::string direction;  // "upload" or "download"
    std::uint64_t bytes_transferred = 0;
    std::uint64_t total_bytes = 0;  // 0 when unknown
    std::uint64_t speed_bytes_per_sec = 0;
    bool is_complete = false;
    std::optional<std::string> error;
};

[[nodiscard]] Json to_json(const TransferProgress& progress);

// "sftp:progress:" followed by the id exactly as given.
[[nodiscard]] std::string progress_event_name(std::string_view transfer_id);

// The least time between two progress events of one transfer, in whole milliseconds.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// Bytes over the seconds since the start (fractions of a second count), truncated toward zero; 0 when
// no time has passed, the largest value when the quotient does not fit.
[[nodiscard]] std::uint64_t average_speed(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

// The pacing rule on its own, fed instants so that it is tested without waiting.
class ProgressPacer {
  public:
    using Clock = std::chrono::steady_clock;

    // The start instant and the instant of the last event are both `start`.
    explicit ProgressPacer(Clock::time_point start) : start_(start), last_(start) {}

    // After a chunk: true when 100 ms or more (whole milliseconds, fractions dropped) have passed since
    // the last event; the event then counts as sent now.
    bool due(Clock::time_point now);
    [[nodiscard]] std::uint64_t speed(std::uint64_t bytes, Clock::time_point now) const {
        return average_speed(bytes, now - start_);
    }

  private:
    Clock::time_point start_;
    Clock::time_point last_;
};

class TransferReporter {
  public:
    using Clock = ProgressPacer::Clock;

    TransferReporter(const Emitter& events, std::string transfer_id, std::string file_name,
                     std::string_view direction, std::uint64_t total);

    // Streaming begins with `offset` bytes already at the destination: they count from here on, and
    // the pacing instants are now. The start event is sent only when `send_start_event`.
    void begin(std::uint64_t offset, bool send_start_event);
    // After a chunk of `length` bytes was written completely: counts it and sends a progress event
    // when one is due.
    void add_chunk(std::uint64_t length);

    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
    [[nodiscard]] std::uint64_t total() const { return total_; }

    // The last events. `success` reports the byte count as both values; `skipped` and
    // `already_complete` the total as both; `cancelled` and `failed` the given count against the total.
    void success();
    void skipped();
    void already_complete();
    void cancelled();
    void failed(std::uint64_t bytes, std::string_view error);

  private:
    void send(std::uint64_t bytes, std::uint64_t total, std::uint64_t speed, bool complete,
              std::optional<std::string> error) const;

    Emitter events_;
    std::string transfer_id_;
    std::string event_name_;
    std::string file_name_;
    std::string direction_;
    std::uint64_t total_;
    std::uint64_t bytes_ = 0;
    ProgressPacer pacer_;
};

}  // namespace velmoxia::sftp
