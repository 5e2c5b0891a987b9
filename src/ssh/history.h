// The replay buffer of a session's shell output: the raw bytes of the most recent output, so that a
// terminal view opened later can repaint what the shell printed.
//
// Appends come from the output pump on the I/O thread, reads from any command; both take the lock
// for the one append-and-trim or the one copy. The bytes are kept as they came (a character split
// between two chunks is whole again here); readers get text with invalid sequences replaced.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace velmoxia::ssh {

constexpr std::size_t kHistoryLimit = 327'680;       // bytes; an append past this trims the front
constexpr std::size_t kHistoryTrimMinimum = 65'536;  // bytes; the least one trim drops

// After an append: when `buffer` is longer than kHistoryLimit, drops the first kHistoryTrimMinimum
// bytes and any continuation bytes right after them, so the kept text starts on a character; a
// buffer with nothing but continuation bytes from there on is emptied.
void trim_history(std::string& buffer);

class ShellHistory {
  public:
    void append(std::string_view bytes);
    // A copy of the raw bytes.
    [[nodiscard]] std::string bytes() const;
    // The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
    [[nodiscard]] std::string text() const;

  private:
    mutable std::mutex lock_;
    std::string buffer_;
};

}  // namespace velmoxia::ssh
