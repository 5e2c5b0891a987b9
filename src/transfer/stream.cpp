/*
 * Picks chunk sizes, renders names and optional values, and moves bytes between a descriptor and
 * memory. Both I/O loops start at the descriptor's current offset and return the count moved
 * alongside any error, so a caller can still use what arrived before a failure.
 */
#include "transfer/stream.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "local/fs.h"
#include "ssh/exec.h"
#include "util/fs.h"
#include "util/text.h"

namespace velmoxia::sftp {

std::size_t transfer_buffer_size(std::uint64_t total) {
    constexpr std::size_t kLarge = 65'536;
    constexpr std::size_t kSmall = 4'096;
    if (total == 0 || total >= kLarge) return kLarge;
    if (total <= kSmall) return kSmall;
    // Only 4,097 to 65,535 gets here, so the cast cannot lose bits.
    return static_cast<std::size_t>(total);
}

std::string transfer_file_name(const std::filesystem::path& path) {
    const auto last = last_component(path);
    if (!last || last->empty()) return "file";
    return utf8_lossy(*last);
}

std::string debug_option(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({})", ssh::debug_quoted(*value)) : "None";
}

std::string debug_option(std::optional<std::uint64_t> value) {
    return value ? fmt::format("Some({})", *value) : "None";
}

LocalIo read_up_to(int fd, char* into, std::size_t capacity) {
    LocalIo io;
    while (io.bytes < capacity) {
        // With capacity 10, a read of 6 leaves the next asking for 4 at `into + 6`.
        const ssize_t got = ::read(fd, into + io.bytes, capacity - io.bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            io.error = os_error_text(errno);
            break;
        }
        // A short count without an error is how read_chunk recognises the end of the file.
        if (got == 0) break;
        io.bytes += static_cast<std::size_t>(got);
    }
    return io;
}

LocalIo write_all(int fd, std::string_view data) {
    LocalIo io;
    while (io.bytes < data.size()) {
        const ssize_t put = ::write(fd, data.data() + io.bytes, data.size() - io.bytes);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            io.error = os_error_text(errno);
            break;
        }
        // Without this exit, a write that keeps returning 0 would loop forever.
        if (put == 0) {
            io.error = "failed to write whole buffer";
            break;
        }
        io.bytes += static_cast<std::size_t>(put);
    }
    return io;
}

}  // namespace velmoxia::sftp
