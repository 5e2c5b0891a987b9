/*
 * Sends file data as pipelined WRITE requests and collects their acknowledgements. make_room
 * awaits the oldest replies until the window has space, prepare lays out a packet at the current
 * position, and send completes and queues it. drain awaits whatever is left. window_ and
 * in_flight_ move in step, one entry per WRITE, and the first error is kept in failure_, which
 * ends the stream's work for good.
 */
#include "sftp/write_stream.h"

#include <algorithm>

#include "sftp/packet.h"

namespace velmoxia::sftp {
namespace {

// Overwrites four existing bytes in network byte order; the string must already reach at + 4.
void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<char>(value >> 24);
    bytes[at + 1] = static_cast<char>(value >> 16);
    bytes[at + 2] = static_cast<char>(value >> 8);
    bytes[at + 3] = static_cast<char>(value);
}

}  // namespace

RemoteWriteStream::RemoteWriteStream(std::shared_ptr<SftpClient> client, const SftpFile& file,
                                     std::uint64_t offset, std::size_t depth, SftpClient::Duration timeout)
    : client_(std::move(client)),
      file_(&file),
      timeout_(timeout),
      request_size_(client_->chunk_sizes().write),
      window_(offset, depth) {}

asio::awaitable<Result<void>> RemoteWriteStream::take_oldest() {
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

asio::awaitable<Result<void>> RemoteWriteStream::make_room() {
    while (!failure_ && !window_.has_room()) {
        auto taken = co_await take_oldest();
        if (!taken) co_return taken;
    }
    if (failure_) co_return fail(*failure_);
    co_return Result<void>();
}

// Claims nothing: the offset is the window's position right now, so send one request before
// preparing the next, or both carry the same offset.
RemoteWriteStream::Request RemoteWriteStream::prepare(std::size_t capacity) const {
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
    // The packet is finished with an empty data string, so its last four bytes here are the data's
    // length field, which send fills in.
    request.header_ = request.packet_.size();
    request.packet_.resize(request.header_ + room);
    return request;
}

void RemoteWriteStream::send(Request request, std::size_t length) {
    // After a failure the request is dropped silently; the next make_room or drain reports the
    // error.
    if (length == 0 || failure_) return;
    length = std::min(length, request.capacity());
    request.packet_.resize(request.header_ + length);
    // With a 4-byte handle the header is 29 bytes: for 1000 data bytes, offset 25 gets 1000 and
    // offset 0 gets 1025, as the packet length leaves out its own field.
    put_be32(request.packet_, request.header_ - 4, static_cast<std::uint32_t>(length));
    put_be32(request.packet_, 0, static_cast<std::uint32_t>(request.packet_.size() - 4));
    window_.claim(length);
    in_flight_.push_back(client_->send(std::move(request.packet_), timeout_));
}

asio::awaitable<Result<void>> RemoteWriteStream::drain() {
    while (!failure_ && !in_flight_.empty()) {
        auto taken = co_await take_oldest();
        if (!taken) co_return taken;
    }
    if (failure_) co_return fail(*failure_);
    co_return Result<void>();
}

}  // namespace velmoxia::sftp
