// Wall-clock time as the program records it: whole UNIX seconds (the "created_at", "last_synced_at"
// and similar fields). Code that stamps records takes a `WallClock` so tests can fix the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmoxia {

// Whole seconds since 1970-01-01T00:00:00Z, fractions dropped; 0 for any earlier time.
[[nodiscard]] inline std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// A source of "now" that tests can replace; an empty one means the system clock.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

[[nodiscard]] inline std::uint64_t unix_seconds_now() {
    return unix_seconds(std::chrono::system_clock::now());
}

}  // namespace velmoxia
