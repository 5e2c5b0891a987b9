/*
 * Reads or writes a remote file in order while several requests are in flight. The reader claims
 * ranges from its window, sends a READ for each and awaits the oldest, so data comes out in file
 * order. The writer fills WRITE packets, sends them while the window has room and otherwise awaits
 * the oldest acknowledgement. On both sides `in_flight_` has to stay in step with the window,
 * oldest first. The first failure is kept in `failure_`, drops the requests behind it and is the
 * answer to later calls.
 */
#include "sftp/client_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "sftp/packet.h"

namespace velmoxia::sftp {

// Rounds up the number of requests that cover `ahead` bytes, then holds it between 16 and 512.
// With 32,768-byte requests, 8,388,608 bytes ahead give 256, while 100,000 bytes need 4 and are
// raised to 16.
std::size_t transfer_depth(std::uint32_t request_size, std::size_t ahead) {
    constexpr std::size_t kLeast = 16;
    constexpr std::size_t kMost = 512;
    if (request_size == 0) return kLeast;
    const std::size_t depth = (ahead + request_size - 1) / request_size;
    return std::clamp(depth, kLeast, kMost);
}

namespace {

// Zero asks for the server's size; a larger wish is cut to it, so 100,000 against 32,768 gives
// 32,768.
std::uint32_t chunk_or(std::uint32_t wanted, std::uint32_t server) {
    return wanted == 0 ? server : std::min(wanted, server);
}

// Overwrites four existing bytes, high byte first; `at + 4` must lie within the string.
void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<char>(value >> 24);
    bytes[at + 1] = static_cast<char>(value >> 16);
    bytes[at + 2] = static_cast<char>(value >> 8);
    bytes[at + 3] = static_cast<char>(value);
}

}  // namespace

// Only the address of `file` is kept, so the caller must keep that object alive and in place while
// the reader is used.
FileReader::FileReader(std::shared_ptr<SftpClient> client, const SftpFile& file, std::uint64_t offset,
                       StreamOptions options, std::optional<std::uint64_t> end)
    : client_(std::move(client)),
      file_(&file),
      timeout_(options.timeout),
      window_(offset, chunk_or(options.chunk, client_->chunk_sizes().read), options.depth, end,
              options.expected_end) {}

void FileReader::send_ahead() {
    if (failure_) return;
    while (window_.wants_more()) {
        const auto range = window_.claim();
        in_flight_.push_back(client_->send_read(*file_, range.offset, range.length, timeout_));
    }
}

// Claims the ranges `send_ahead` would, but sends nothing. The caller has to get them read and
// pass the replies to `adopt`.
std::vector<ReadWindow::Range> FileReader::claim_ahead() {
    std::vector<ReadWindow::Range> ranges;
    if (failure_) return ranges;
    while (window_.wants_more()) ranges.push_back(window_.claim());
    return ranges;
}

// Replies must come one per claimed range and in the same order, because `next` pairs the front
// one with the window's oldest range.
void FileReader::adopt(std::vector<Result<Reply>> replies) {
    for (auto& reply : replies) in_flight_.push_back(PendingRequest::answered(std::move(reply)));
}

asio::awaitable<Result<std::string>> FileReader::next() {
    while (true) {
        if (failure_) co_return fail(*failure_);
        if (window_.finished()) co_return std::string();
        send_ahead();
        auto pending = std::move(in_flight_.front());
        in_flight_.pop_front();
        // Taken before `apply_data` or `apply_eof` changes the window, to check the reply against
        // what was asked.
        const std::uint32_t asked = window_.oldest().length;
        auto reply = co_await pending.reply();
        auto data = expect_data(std::move(reply));
        // Extra bytes would overlap the range of the next request, so the reply counts as
        // malformed.
        if (data && data->size() > asked) {
            data = fail(malformed(fmt::format("READ of {} bytes answered with {}", asked, data->size())));
        }
        if (!data) {
            failure_ = data.error();
            in_flight_.clear();  // their replies are dropped
            co_return std::move(data).take_error();
        }
        // An empty answer marks the end of the file. The requests behind it ask for later offsets,
        // so their replies are dropped, and the loop returns to the window's finished check.
        if (data->empty()) {
            window_.apply_eof();
            in_flight_.clear();
            continue;
        }
        // After a short reply the rest goes to the front of the queue, ahead of later ranges, or
        // the data would come out of order.
        if (const auto rest = window_.apply_data(data->size())) {
            in_flight_.push_front(client_->send_read(*file_, rest->offset, rest->length, timeout_));
        }
        co_return std::move(*data);
    }
}

FileWriter::FileWriter(std::shared_ptr<SftpClient> client, const SftpFile& file, std::uint64_t offset,
                       StreamOptions options)
    : client_(std::move(client)),
      file_(&file),
      timeout_(options.timeout),
      request_size_(chunk_or(options.chunk, client_->chunk_sizes().write)),
      window_(offset, options.depth) {}

// Needs at least one request in flight. The window is told of the acknowledgement only on success.
asio::awaitable<Result<void>> FileWriter::take_oldest() {
    auto pending = std::move(in_flight_.front());
    in_flight_.pop_front();
    auto reply = co_await pending.reply();
    auto acknowledged = expect_ok(std::move(reply));
    if (!acknowledged) {
        failure_ = acknowledged.error();
        in_flight_.clear();  // their replies are dropped
        co_return acknowledged;
    }
    window_.acknowledge();
    co_return Result<void>();
}

asio::awaitable<Result<void>> FileWriter::make_room() {
    while (!failure_ && !window_.has_room()) {
        auto taken = co_await take_oldest();
        if (!taken) co_return taken;
    }
    if (failure_) co_return fail(*failure_);
    co_return Result<void>();
}

// The packet carries the window's current position, which moves on only when `send` claims the
// bytes. Send one request before preparing the next, or both would carry the same offset.
FileWriter::Request FileWriter::prepare(std::size_t capacity) const {
    const std::size_t room = std::min<std::size_t>(capacity, request_size_);
    const auto& handle = file_->handle();
    // Length, type, id, handle, offset and the data's length; the id is set when the client takes it.
    const std::size_t header = 4 + 1 + 4 + 4 + handle.size() + 8 + 4;
    Request request;
    request.packet_ = std::move(PacketBuilder(PacketType::Write, header + room)
                                    .u32(0)
                                    .string(handle)
                                    .u64(window_.position())
                                    .u32(0))
                          .finish();
    // The fixed part ends here and the data follows. Its last four bytes are the data length,
    // still zero until `send` fills it in.
    request.header_ = request.packet_.size();
    request.packet_.resize(request.header_ + room);
    return request;
}

void FileWriter::send(Request request, std::size_t length) {
    // Nothing is claimed or reported here; an earlier failure comes out of the next `write` or
    // `drain`.
    if (length == 0 || failure_) return;
    length = std::min(length, request.capacity());
    request.packet_.resize(request.header_ + length);
    // Both lengths are set once the real size is known. With a 4-byte handle the header is 29
    // bytes, so 100 bytes of data put 100 at position 25 and 125 at position 0, which leaves out
    // its own four bytes.
    put_be32(request.packet_, request.header_ - 4, static_cast<std::uint32_t>(length));
    put_be32(request.packet_, 0, static_cast<std::uint32_t>(request.packet_.size() - 4));
    window_.claim(length);
    in_flight_.push_back(client_->send(std::move(request.packet_), timeout_));
}

// Returns once the data is copied and sent, not when it is acknowledged, so a late failure shows
// in a later call. With a request size of 32,768, 100,000 bytes go out as three full requests and
// one of 1,696.
asio::awaitable<Result<void>> FileWriter::write(std::string_view data) {
    while (!data.empty()) {
        auto making_room = make_room();
        auto room = co_await std::move(making_room);
        if (!room) co_return room;
        auto request = prepare(data.size());
        const std::size_t length = request.capacity();
        std::memcpy(request.data(), data.data(), length);
        send(std::move(request), length);
        data.remove_prefix(length);
    }
    if (failure_) co_return fail(*failure_);
    co_return Result<void>();
}

asio::awaitable<Result<void>> FileWriter::drain() {
    while (!failure_ && !in_flight_.empty()) {
        auto taken = co_await take_oldest();
        if (!taken) co_return taken;
    }
    if (failure_) co_return fail(*failure_);
    co_return Result<void>();
}

// Every write is acknowledged before the fsync is sent. Without that extension, success means only
// that the server acknowledged the writes. A failed fsync is not kept in `failure_`.
asio::awaitable<Result<void>> FileWriter::flush() {
    auto draining = drain();
    auto drained = co_await std::move(draining);
    if (!drained) co_return drained;
    if (!client_->offers_fsync()) co_return Result<void>();
    auto syncing = client_->fsync(*file_, timeout_);
    co_return co_await std::move(syncing);
}

}  // namespace velmoxia::sftp
