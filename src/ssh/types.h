// Shared SSH types: the messages of a session's command queue.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velmoxia::ssh {

// Messages to a session's shell, carried by its bounded command queue to the output pump.
struct SessionWrite {
    std::string bytes;  // for the shell's standard input, unchanged
};
struct SessionResize {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};
struct SessionClose {};

using SessionCommand = std::variant<SessionWrite, SessionResize, SessionClose>;

}  // namespace velmoxia::ssh
