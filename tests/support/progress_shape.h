#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace velmoxia::testing {

// [bytes_transferred, total_bytes, is_complete] of one progress event.
using ProgressStep = std::tuple<std::uint64_t, std::uint64_t, bool>;

// Progress between the first and the last event is paced by the clock, so a slow run may send
// events in between. Those are checked here (not complete, bytes never going back and never past
// the last event's) and left out: what a test compares is how a transfer starts and how it ends.
inline std::vector<ProgressStep> first_and_last(const std::vector<ProgressStep>& steps) {
    if (steps.size() <= 2) return steps;
    std::uint64_t before = std::get<0>(steps.front());
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
        EXPECT_FALSE(std::get<2>(steps[i])) << "event " << i << " of " << steps.size() << " says complete";
        EXPECT_GE(std::get<0>(steps[i]), before) << "event " << i << " goes back";
        EXPECT_LE(std::get<0>(steps[i]), std::get<0>(steps.back())) << "event " << i << " passes the end";
        before = std::get<0>(steps[i]);
    }
    return {steps.front(), steps.back()};
}

}  // namespace velmoxia::testing
