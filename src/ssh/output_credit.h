// Credit for a session's terminal output: how much of the shell's output the page has not yet
// acknowledged as written to its terminal.
//
// The output pump counts every event it emits (`sent`, in UTF-16 code units of its text: what the
// page measures as the string's length) and stops reading the shell channel while the page is more
// than kHighWater behind; it reads on once acknowledgements bring that to kLowWater or less. While it
// does not read, libssh keeps what came in its channel buffer and stops re-opening the channel's
// window, so the server's own flow control holds the shell back, not our memory.
//
// Acknowledgements come from any thread. An acknowledgement never counts for more than was sent, and
// `forgive` drops everything outstanding: a page that starts following the session (again, after a
// reload) cannot acknowledge what an earlier page was sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace velmoxia::ssh {

class OutputCredit {
  public:
    static constexpr std::uint64_t kHighWater = 4U << 20;  // units outstanding before the pump stops reading
    static constexpr std::uint64_t kLowWater = 2U << 20;   // units outstanding at which it reads again

    // I/O thread.
    void sent(std::uint64_t units) { sent_.fetch_add(units, std::memory_order_relaxed); }
    // I/O thread: whether the pump holds the channel now (with hysteresis between the two marks).
    [[nodiscard]] bool holding();

    // Any thread.
    void acknowledge(std::uint64_t units);
    void forgive();
    [[nodiscard]] std::uint64_t outstanding() const;

  private:
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> acknowledged_{0};
    bool holding_ = false;  // I/O thread
};

// The UTF-16 length of valid UTF-8 text.
[[nodiscard]] std::uint64_t utf16_length(std::string_view utf8);

}  // namespace velmoxia::ssh
