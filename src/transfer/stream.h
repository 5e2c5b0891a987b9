// What the SFTP upload and download share while they stream a file: the chunk size, the
// cancellation check, the names they report, and the local reads and writes.
//
// A transfer moves a file in chunks of `transfer_buffer_size` bytes, checks for cancellation before
// every chunk and counts a chunk once it is completely written. On the wire the chunks travel in far
// larger requests (the server's own limit), many of them in flight, so that no chunk waits a round
// trip: a group of chunks arrives (one READ reply, one local read that fills a WRITE request) and
// `clear_chunks` decides, chunk by chunk, how much of it may go on before the check says stop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sftp/client_stream.h"
#include "state/app_state.h"

namespace velmoxia::sftp {

// Chunk bytes: 65,536 for an unknown total (0) or one of 65,536 or more, 4,096 for 1 to 4,096, else
// the total itself.
[[nodiscard]] std::size_t transfer_buffer_size(std::uint64_t total);
// Files larger than this get a start event.
inline constexpr std::uint64_t kStartEventThreshold = 131'072;


// The name a transfer reports: the last component of `path` (invalid UTF-8 replaced), or "file"
// when it has none ("/", "", a path ending in "..").
[[nodiscard]] std::string transfer_file_name(const std::filesystem::path& path);

// Log renderings of the optional arguments: Some("skip") / None, Some(4096) / None.
[[nodiscard]] std::string debug_option(const std::optional<std::string>& value);
[[nodiscard]] std::string debug_option(std::optional<std::uint64_t> value);

// The check before every chunk: the transfer's own id, the cancel-all flag, and any cancel-all
// since the command began (the page clears the flag again 350 ms after setting it).
class CancelProbe {
  public:
    CancelProbe(std::shared_ptr<AppState> state, std::string transfer_id, std::uint64_t generation)
        : state_(std::move(state)), transfer_id_(std::move(transfer_id)), generation_(generation) {}
    [[nodiscard]] bool cancelled() const { return state_->is_transfer_cancelled(transfer_id_, generation_); }

  private:
    std::shared_ptr<AppState> state_;
    std::string transfer_id_;
    std::uint64_t generation_;
};

// Of `length` bytes that just became available, the chunks (at most `buffer` bytes each, in order)
// that may go on. The first chunk was cleared by the check the caller made before fetching the
// bytes; every later one is checked here. `cancelled` is true when a check said stop.
struct ClearedChunks {
    std::size_t bytes = 0;
    bool cancelled = false;
};
template <class Check>
ClearedChunks clear_chunks(std::size_t length, std::size_t buffer, Check&& is_cancelled) {
    ClearedChunks cleared;
    while (cleared.bytes < length) {
        if (cleared.bytes > 0 && is_cancelled()) {
            cleared.cancelled = true;
            break;
        }
        cleared.bytes += std::min(buffer, length - cleared.bytes);
    }
    return cleared;
}

// Calls `each(chunk_length)` for the chunks of `length` bytes cut as clear_chunks cuts them.
template <class Each>
void for_each_chunk(std::size_t length, std::size_t buffer, Each&& each) {
    for (std::size_t done = 0; done < length;) {
        const std::size_t piece = std::min(buffer, length - done);
        each(piece);
        done += piece;
    }
}

// Local file I/O on a descriptor, for the blocking pool. Causes are the operating system's text.
struct LocalIo {
    std::size_t bytes = 0;             // read or written before the end or the failure
    std::optional<std::string> error;  // the failure that stopped it, after `bytes`
};
// Reads into `into` until `capacity` bytes are there, the file ends, or a read fails.
[[nodiscard]] LocalIo read_up_to(int fd, char* into, std::size_t capacity);
// Writes all of `data`, repeating partial writes; a write that takes nothing is a failure
// ("failed to write whole buffer").
[[nodiscard]] LocalIo write_all(int fd, std::string_view data);

}  // namespace velmoxia::sftp
