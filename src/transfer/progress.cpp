/*
 * Tracks one transfer's byte count and turns it into progress events. The transfer calls begin,
 * then add_chunk per written chunk, then one of the closing calls. All of them go through send,
 * which builds a TransferProgress, converts it with to_json and emits it; ProgressPacer holds back
 * only the events from add_chunk.
 */
#include "transfer/progress.h"

#include <limits>

namespace velmoxia::sftp {

Json to_json(const TransferProgress& progress) {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(8);  // one of these goes out for every file: its keys, at once
    out["transfer_id"] = progress.transfer_id;
    out["file_name"] = progress.file_name;
    out["direction"] = progress.direction;
    out["bytes_transferred"] = progress.bytes_transferred;
    out["total_bytes"] = progress.total_bytes;
    out["speed_bytes_per_sec"] = progress.speed_bytes_per_sec;
    out["is_complete"] = progress.is_complete;
    out["error"] = progress.error ? Json(*progress.error) : Json(nullptr);
    return out;
}

std::string progress_event_name(std::string_view transfer_id) {
    std::string name = "sftp:progress:";
    name.append(transfer_id);
    return name;
}

std::uint64_t average_speed(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Written as a negation so that zero and negative times both end here, before the division.
    // With 1500 bytes in 400 ms the quotient is 3750.
    if (!(seconds > 0.0)) return 0;
    const double quotient = static_cast<double>(bytes) / seconds;
    // 2^64 exactly: every double below it converts without overflow.
    constexpr double kPastRange = 18'446'744'073'709'551'616.0;
    // Converting a double outside the integer's range is undefined, so larger quotients are capped
    // first.
    if (!(quotient < kPastRange)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(quotient);
}

bool ProgressPacer::due(Clock::time_point now) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
    if (since < kProgressInterval) return false;
    // The next interval counts from this event, not from a fixed grid: with chunks at 130, 210 and
    // 240 ms, those at 130 and 240 are due.
    last_ = now;
    return true;
}

// The event name is built from the member because the parameter has been moved from by then;
// transfer_id_ must therefore stay declared before event_name_.
TransferReporter::TransferReporter(const Emitter& events, std::string transfer_id, std::string file_name,
                                   std::string_view direction, std::uint64_t total)
    : events_(events),
      transfer_id_(std::move(transfer_id)),
      event_name_(progress_event_name(transfer_id_)),
      file_name_(std::move(file_name)),
      direction_(direction),
      total_(total),
      pacer_(Clock::now()) {}

void TransferReporter::begin(std::uint64_t offset, bool send_start_event) {
    bytes_ = offset;
    // Restarts both instants, so time spent between construction and streaming does not lower the
    // speed.
    pacer_ = ProgressPacer(Clock::now());
    if (send_start_event) send(offset, total_, 0, false, std::nullopt);
}

void TransferReporter::add_chunk(std::uint64_t length) {
    bytes_ += length;
    const auto now = Clock::now();
    // A chunk that is not due is still counted, and the next event includes it.
    if (pacer_.due(now)) send(bytes_, total_, pacer_.speed(bytes_, now), false, std::nullopt);
}

// Using the count for both values makes them agree even when the total was unknown (0).
void TransferReporter::success() { send(bytes_, bytes_, 0, true, std::nullopt); }

void TransferReporter::skipped() { send(total_, total_, 0, true, std::string(kTransferSkipped)); }

void TransferReporter::already_complete() { send(total_, total_, 0, true, std::nullopt); }

void TransferReporter::cancelled() { send(bytes_, total_, 0, true, std::string(kTransferCancelled)); }

// The count comes from the caller and may differ from bytes_, which is left unchanged.
void TransferReporter::failed(std::uint64_t bytes, std::string_view error) {
    send(bytes, total_, 0, true, std::string(error));
}

// Does not consult the pacer, so start and closing events go out however recent the last one was.
void TransferReporter::send(std::uint64_t bytes, std::uint64_t total, std::uint64_t speed, bool complete,
                            std::optional<std::string> error) const {
    TransferProgress progress{transfer_id_, file_name_, direction_, bytes,
                              total,        speed,      complete,   std::move(error)};
    auto emitted = events_.emit(event_name_, to_json(progress));
    (void)emitted;  // an event that cannot be sent is dropped; the transfer goes on
}

}  // namespace velmoxia::sftp
