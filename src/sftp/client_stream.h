// The read pipeline and the write pipeline of a remote file, used by every caller that moves file
// contents (transfers, whole-file reads and writes, digests, the remote helpers): `FileReader` reads
// front to back with up to `depth` READs out, `FileWriter` writes with up to `depth` unacknowledged
// WRITEs. Sizes come from the server's limits (ChunkSizes) unless set. Both use a handle the caller
// opened and still owns (it must outlive them); neither closes it. After a failure every later call
// answers it again.
//
//     auto file = co_await sftp->open(path, open_flag::kRead);
//     FileReader reader(sftp, *file);
//     while (true) {
//         if (state.is_transfer_cancelled(id)) co_return cancelled();
//         auto chunk = co_await reader.next();
//         if (!chunk) co_return read_failed(chunk.error());
//         if (chunk->empty()) break;                  // end of file
//         write_local(*chunk);
//     }
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/client.h"
#include "sftp/read_window.h"
#include "sftp/write_window.h"

namespace velmoxia::sftp {

// Requests in flight per stream: with the server's 255 KiB requests, enough to keep a loopback or a
// LAN link busy without holding much more than the channel window in memory.
inline constexpr std::size_t kStreamDepth = 16;

// Bytes of READs kept in flight by a file download: what the SFTP channel's receive window (8 MiB) lets
// the server send ahead: up to about 400 MB/s over a 20 ms round trip.
inline constexpr std::size_t kReadAheadBytes = 8U << 20;
// Bytes of WRITEs kept unacknowledged by a file upload: twice OpenSSH's channel window (2 MiB), which is
// the tighter limit; more would only wait in memory.
inline constexpr std::size_t kWriteAheadBytes = 4U << 20;
// Requests in flight for requests of `request_size` bytes: `ahead` bytes worth, at least 16.
[[nodiscard]] std::size_t transfer_depth(std::uint32_t request_size, std::size_t ahead);

struct StreamOptions {
    std::size_t depth = kStreamDepth;
    std::uint32_t chunk = 0;                                     // bytes per request; 0: the server's size
    SftpClient::Duration timeout = SftpClient::kRequestTimeout;  // per request
    // Reads only: where the caller expects the file to end (its size as listed). The READs are cut
    // to end there, so a small file costs one READ of its size and one small READ that finds the
    // end, both sent at once; a file that turns out longer is still read to its end.
    std::optional<std::uint64_t> expected_end = std::nullopt;
};

class FileReader {
  public:
    // Reads from `offset` until the end of the file, or until `end` when given.
    FileReader(std::shared_ptr<SftpClient> client, const SftpFile& file, std::uint64_t offset = 0,
               StreamOptions options = {}, std::optional<std::uint64_t> end = std::nullopt);

    // The next bytes in file order; "" at the end.
    [[nodiscard]] asio::awaitable<Result<std::string>> next();
    // Puts the READs the window allows on the wire now (next() does so too), so that a request sent
    // after this goes out behind them.
    void send_ahead();
    // The ranges send_ahead would put on the wire now, claimed, for READs that went out some other
    // way (behind the file's OPEN); `adopt` then takes their replies, in the same order.
    [[nodiscard]] std::vector<ReadWindow::Range> claim_ahead();
    void adopt(std::vector<Result<Reply>> replies);
    [[nodiscard]] std::uint64_t position() const { return window_.position(); }

  private:
    std::shared_ptr<SftpClient> client_;
    const SftpFile* file_;
    SftpClient::Duration timeout_;
    ReadWindow window_;
    std::deque<PendingRequest> in_flight_;  // parallel to the window's outstanding ranges
    std::optional<std::string> failure_;
};

// The one pipelined writer. The caller either fills requests in place (prepare / send: an upload
// reads its local file straight into the data part of the next WRITE, so the bytes are copied once
// on their way from the file to the channel) or hands over bytes that are copied into the requests
// (write). Up to `depth` WRITEs are unacknowledged at a time; acknowledgements are taken oldest
// first.
//
//     FileWriter out(sftp, file, offset, {.depth = depth});
//     co_await out.make_room();
//     auto request = out.prepare(out.request_size());
//     const auto got = read_up_to(fd, request.data(), request.capacity());
//     out.send(std::move(request), got.bytes);
//     ...
//     co_await out.drain();
class FileWriter {
  public:
    // One WRITE request with room for `capacity()` data bytes; only `send` puts it on the wire.
    class Request {
      public:
        [[nodiscard]] char* data() { return packet_.data() + header_; }
        [[nodiscard]] std::size_t capacity() const { return packet_.size() - header_; }

      private:
        friend class FileWriter;
        std::string packet_;
        std::size_t header_ = 0;
    };

    FileWriter(std::shared_ptr<SftpClient> client, const SftpFile& file, std::uint64_t offset = 0,
               StreamOptions options = {});

    // Data bytes per WRITE: the server's limit (always below what OpenSSH's server accepts), or the
    // option's smaller size.
    [[nodiscard]] std::uint32_t request_size() const { return request_size_; }

    // Waits while `depth` WRITEs are unacknowledged. A failed WRITE is the answer.
    [[nodiscard]] asio::awaitable<Result<void>> make_room();
    // A request for the bytes at the current position, room for min(capacity, request_size()).
    [[nodiscard]] Request prepare(std::size_t capacity) const;
    // Sends the first `length` bytes of the request's data part; nothing for 0. Call make_room first.
    void send(Request request, std::size_t length);

    // Sends `data` at the current position in WRITEs of request_size(), waiting for room as it goes;
    // `data` must stay valid until this returns. A failure of any earlier WRITE is the answer.
    [[nodiscard]] asio::awaitable<Result<void>> write(std::string_view data);
    // Waits until every WRITE sent is acknowledged; the first failure is the answer.
    [[nodiscard]] asio::awaitable<Result<void>> drain();
    // drain, then fsync@openssh.com when the server offers it.
    [[nodiscard]] asio::awaitable<Result<void>> flush();

    // Offset after the last byte handed over.
    [[nodiscard]] std::uint64_t position() const { return window_.position(); }
    // Offset up to which every WRITE is acknowledged.
    [[nodiscard]] std::uint64_t acknowledged() const { return window_.acknowledged(); }
    // WRITEs sent and not yet acknowledged.
    [[nodiscard]] std::size_t unacknowledged() const { return in_flight_.size(); }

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
