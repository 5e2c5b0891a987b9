#include "util/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace velmoxia {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

TEST(UnixSeconds, countsWholeSecondsSinceTheEpochAndDropsFractions) {
    EXPECT_EQ(unix_seconds(TimePoint{}), 0u);
    EXPECT_EQ(unix_seconds(TimePoint{} + 1900ms), 1u);
    EXPECT_EQ(unix_seconds(TimePoint{} + 1'700'000'000s + 999ms), 1'700'000'000u);
}

TEST(UnixSeconds, timesBeforeTheEpochAreZero) {
    EXPECT_EQ(unix_seconds(TimePoint{} - 500ms), 0u);
    EXPECT_EQ(unix_seconds(TimePoint{} - 86'400s), 0u);
}

// Read against clock_gettime's realtime clock: time(2) reads the kernel's coarse clock, which can
// still be in the second before while the precise clock has passed into the next.
TEST(UnixSecondsNow, agreesWithTheSystemClock) {
    const auto seconds = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec);
    };
    const auto before = seconds();
    const auto now = unix_seconds_now();
    const auto after = seconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace velmoxia
