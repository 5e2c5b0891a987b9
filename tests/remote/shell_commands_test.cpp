/*
 * Pins the exact shell lines for copying, duplicating and linking on the server, and the verdict
 * on a finished run. The lines send error output to standard output with `2>&1`, and the verdict
 * uses that captured text as its error message. A change to the redirection would therefore also
 * change what a user reads after a failure.
 */
#include "remote/shell_commands.h"

#include <gtest/gtest.h>

namespace velmoxia::sftp {
namespace {

using ssh::ExecOutcome;
using ssh::ExecResult;

// The plain `cp -r` runs when `cp -RPp` fails, so both halves must carry the same quoted operands.
// `--` keeps a name with a leading dash from being read as an option. An empty folder becomes '/'.
TEST(RemoteShellCommands, copyLineQuotesEverySourceAndTheFolder) {
    EXPECT_EQ(remote_copy_command({"/srv/it's"}, "/backup/"),
              "cp -RPp -- '/srv/it'\\''s' '/backup/' 2>&1 || cp -r -- '/srv/it'\\''s' '/backup/' 2>&1");
    // Every source exactly as given: blanks and "\\" are characters of its name.
    EXPECT_EQ(remote_copy_command({"/a", " \\b\\c "}, ""),
              "cp -RPp -- '/a' ' \\b\\c ' '/' 2>&1 || cp -r -- '/a' ' \\b\\c ' '/' 2>&1");
    EXPECT_EQ(remote_copy_command({"/x"}, "/d's/"),
              "cp -RPp -- '/x' '/d'\\''s/' 2>&1 || cp -r -- '/x' '/d'\\''s/' 2>&1");
}

TEST(RemoteShellCommands, duplicateAndLinkLines) {
    EXPECT_EQ(remote_duplicate_command("/a/it's", "/a/it's - Copy"),
              "cp -RPp -- '/a/it'\\''s' '/a/it'\\''s - Copy' 2>&1 || cp -r -- '/a/it'\\''s' '/a/it'\\''s - "
              "Copy' 2>&1");
    // The link's target comes first and is written as given, so a relative target stays relative.
    EXPECT_EQ(remote_symlink_command("../shared/config.yml", "/srv/app/config.yml"),
              "ln -s -- '../shared/config.yml' '/srv/app/config.yml' 2>&1");
    EXPECT_EQ(remote_symlink_command("it's.txt", "/l"), "ln -s -- 'it'\\''s.txt' '/l' 2>&1");
}

TEST(JudgeRemoteCommand, onlyExitStatusZeroSucceeds) {
    const std::string prefix = "Failed to copy remote files";
    EXPECT_TRUE(judge_remote_command(ExecResult{ExecOutcome::exited(0), "noise\n"}, prefix));
    // Trimmed output, if there is some, becomes the message whatever the outcome was; blank output
    // falls back to a text for that outcome.
    const std::vector<std::pair<ExecResult, std::string>> failures = {
        {{ExecOutcome::exited(1), "  cp: cannot stat 'x'\n"},
         "Failed to copy remote files: cp: cannot stat 'x'"},
        {{ExecOutcome::exited(1), ""}, "Failed to copy remote files: the command failed with exit status 1"},
        {{ExecOutcome::timed_out(), " \n"}, "Failed to copy remote files: the command did not finish in time"},
        {{ExecOutcome::no_status(), ""}, "Failed to copy remote files: the command ended without an exit status"},
        {{ExecOutcome::no_status(), "partial"}, "Failed to copy remote files: partial"},
        {{ExecOutcome::timed_out(), "slow\n"}, "Failed to copy remote files: slow"},
    };
    for (const auto& [run, expected] : failures) {
        const auto judged = judge_remote_command(run, prefix);
        ASSERT_FALSE(judged);
        EXPECT_EQ(judged.error(), expected);
    }
    // When the command never ran, the runner's error is passed on without the prefix.
    const auto runner_failed =
        judge_remote_command(Result<ExecResult>(fail("Failed to open exec channel: x")), prefix);
    ASSERT_FALSE(runner_failed);
    EXPECT_EQ(runner_failed.error(), "Failed to open exec channel: x");
}

}  // namespace
}  // namespace velmoxia::sftp
