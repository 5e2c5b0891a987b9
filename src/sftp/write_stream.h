// WRITE requests that the caller fills in place: the upload reads its local file straight into the
// data part of the next request, so the bytes are copied once on their way from the file to the
// channel. Up to `depth` WRITEs are unacknowledged at a time; acknowledgements are taken oldest
// first, and after a failure every later call answers it again.
//
//     RemoteWriteStream out(sftp, file, offset, depth);
//     co_await out.make_room();
//     auto request = out.prepare(out.request_size());
//     const auto got = read_up_to(fd, request.data(), request.capacity());
//     out.send(std::move(request), got.bytes);
//     ...
//     co_await out.drain();
//
// The handle must stay open while the stream is used; the stream never closes it.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "sftp/client.h"
#include "sftp/write_window.h"

namespace velmoxia::sftp {

class RemoteWriteStream {
  public:
    // One WRITE request with room for `capacity()` data bytes; only `send` puts it on the wire.
    class Request {
      public:
        [[nodiscard]] char* data() { return packet_.data() + header_; }
        [[nodiscard]] std::size_t capacity() const { return packet_.size() - header_; }

      private:
        friend class RemoteWriteStream;
        std::string packet_;
        std::size_t header_ = 0;
    };

    RemoteWriteStream(std::shared_ptr<SftpClient> client, const SftpFile& file, std::uint64_t offset,
                      std::size_t depth, SftpClient::Duration timeout = SftpClient::kRequestTimeout);

    // Data bytes per WRITE: the server's limit (always below what OpenSSH's server accepts).
    [[nodiscard]] std::uint32_t request_size() const { return request_size_; }

    // Waits while `depth` WRITEs are unacknowledged. A failed WRITE is the answer.
    [[nodiscard]] asio::awaitable<Result<void>> make_room();
    // A request for the bytes at the current position, room for min(capacity, request_size()).
    [[nodiscard]] Request prepare(std::size_t capacity) const;
    // Sends the first `length` bytes of the request's data part; nothing for 0. Call make_room first.
    void send(Request request, std::size_t length);
    // Waits until every WRITE sent is acknowledged; the first failure is the answer.
    [[nodiscard]] asio::awaitable<Result<void>> drain();

    // Offset after the last byte handed to `send`.
    [[nodiscard]] std::uint64_t position() const { return window_.position(); }
    // Offset up to which every WRITE is acknowledged.
    [[nodiscard]] std::uint64_t acknowledged() const { return window_.acknowledged(); }

  private:
    [[nodiscard]] asio::awaitable<Result<void>> take_oldest();

    std::shared_ptr<SftpClient> client_;
    const SftpFile* file_;
    SftpClient::Duration timeout_;
    std::uint32_t request_size_;
    WriteWindow window_;
    std::deque<PendingRequest> in_flight_;
    std::optional<std::string> failure_;
};

}  // namespace velmoxia::sftp
