// Permission checks cannot fail for root, and CI runs as root. A test that needs an ordinary user
// calls rerun_as_unprivileged() first: as root it runs this very test again in a new process as the
// user "nobody" and answers that run; otherwise it answers nullopt and the test goes on itself.
//
//     if (auto run = velmoxia::testing::rerun_as_unprivileged()) {
//         EXPECT_TRUE(run->passed) << run->output;
//         return;
//     }
#pragma once

#include <optional>
#include <string>

namespace velmoxia::testing {

struct UnprivilegedRun {
    bool passed = false;
    std::string output;  // the new process's standard output and error
};

// Skips the test (GTEST_SKIP semantics are up to the caller) when no "nobody" account exists:
// then `output` says so and `passed` is true.
[[nodiscard]] std::optional<UnprivilegedRun> rerun_as_unprivileged();

}  // namespace velmoxia::testing
