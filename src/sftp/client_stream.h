// Streaming a remote file with several requests in flight: `FileReader` reads front to back with
// up to `depth` READs out, `FileWriter` writes with up to `depth` unacknowledged WRITEs. Sizes come
// from the server's limits (ChunkSizes) unless set. Both use a handle the caller opened and still
// owns (it must outlive them); neither closes it. After a failure every later call answers it again.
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
};

class FileReader {
  public:
    // Reads from `offset` until the end of the file, or until `end` when given.
    FileReader(std::shared_ptr<SftpClient> client, const SftpFile& file, std::uint64_t offset = 0,
               StreamOptions options = {}, std::optional<std::uint64_t> end = std::nullopt);

    // The next bytes in file order; "" at the end.
    [[nodiscard]] asio::awaitable<Result<std::string>> next();
    [[nodiscard]] std::uint64_t position() const { return window_.position(); }

  private:
    std::shared_ptr<SftpClient> client_;
    const SftpFile* file_;
    SftpClient::Duration timeout_;
    ReadWindow window_;
    std::deque<PendingRequest> in_flight_;  // parallel to the window's outstanding ranges
    std::optional<std::string> failure_;
};

class FileWriter {
  public:
    FileWriter(std::shared_ptr<SftpClient> client, const SftpFile& file, std::uint64_t offset = 0,
               StreamOptions options = {});

    // Sends `data` at the current position, waiting while `depth` WRITEs are unacknowledged; `data`
    // is copied into the requests as they go out and must stay valid until this returns. A failure
    // of any earlier WRITE is the answer.
    [[nodiscard]] asio::awaitable<Result<void>> write(std::string_view data);
    // Waits until every WRITE is acknowledged, then sends fsync@openssh.com when the server offers
    // it; the first failure is the answer.
    [[nodiscard]] asio::awaitable<Result<void>> flush();

    [[nodiscard]] std::uint64_t position() const { return window_.position(); }
    [[nodiscard]] std::uint64_t acknowledged() const { return window_.acknowledged(); }

  private:
    [[nodiscard]] asio::awaitable<Result<void>> take_oldest();

    std::shared_ptr<SftpClient> client_;
    const SftpFile* file_;
    SftpClient::Duration timeout_;
    std::uint32_t chunk_;
    WriteWindow window_;
    std::deque<PendingRequest> in_flight_;
    std::optional<std::string> failure_;
};

}  // namespace velmoxia::sftp
