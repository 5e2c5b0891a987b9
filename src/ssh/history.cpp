/*
 * Keeps recent shell output within a byte limit, cutting from the front when an append exceeds it.
 */
#include "ssh/history.h"

#include "util/text.h"

namespace velmoxia::ssh {

void trim_history(std::string& buffer) {
    if (buffer.size() <= kHistoryLimit) return;
    // At 327,681 bytes the cut falls at 65,536 or just after, leaving at most 262,145.
    const std::size_t cut = utf8_char_boundary_at_or_after(buffer, kHistoryTrimMinimum);
    if (cut >= buffer.size()) {
        buffer.clear();
    } else {
        buffer.erase(0, cut);
    }
}

void ShellHistory::append(std::string_view bytes) {
    std::lock_guard guard(lock_);
    buffer_.append(bytes);
    trim_history(buffer_);
}

std::string ShellHistory::bytes() const {
    std::lock_guard guard(lock_);
    return buffer_;
}

std::string ShellHistory::text() const { return utf8_lossy(bytes()); }

}  // namespace velmoxia::ssh
