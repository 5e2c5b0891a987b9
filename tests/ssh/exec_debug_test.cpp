#include <gtest/gtest.h>

#include "ssh/exec.h"

namespace velmoxia::ssh {
namespace {

TEST(ExecDebugText, rendersOutcomesResultsAndErrorsAsLogLinesShowThem) {
    EXPECT_EQ(debug_text(ExecOutcome::exited(1)), "Exited(1)");
    EXPECT_EQ(debug_text(ExecOutcome::no_status()), "NoStatus");
    EXPECT_EQ(debug_text(ExecOutcome::timed_out()), "TimedOut");
    EXPECT_EQ(debug_text(ExecResult{ExecOutcome::exited(0), "a\n"}),
              "ExecResult { outcome: Exited(0), output: \"a\\n\" }");
    EXPECT_EQ(debug_text(Result<ExecResult>(ExecResult{ExecOutcome::timed_out(), ""})),
              "Ok(ExecResult { outcome: TimedOut, output: \"\" })");
    EXPECT_EQ(debug_text(Result<ExecResult>(fail("Failed to send command: \"x\""))),
              "Err(\"Failed to send command: \\\"x\\\"\")");
}

TEST(ExecDebugText, quotesEscapeQuotesBackslashesAndControlCharacters) {
    const struct {
        std::string text;
        const char* quoted;
    } cases[] = {
        {"plain é", "\"plain é\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("nul\0", 4), "\"nul\\0\""},
        {"\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
        {"c1 \xC2\x85", "\"c1 \\u{85}\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace velmoxia::ssh
