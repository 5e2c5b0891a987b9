// "sftp_check_conflict" on the remote side of a real session and on local paths: files, folders,
// missing items, dangling links, times before 1970 and home-folder shorthand.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/sftp_transfer_rig.h"
#include "support/scoped_env.h"

namespace velmoxia::testing {
namespace {

// Asks the command about one path at a time and compares the whole JSON answer as text, so the
// order of the fields counts as well as their values. check() builds the request, and info()
// builds the text expected back. Fixed modification times make the answers predictable. The two
// tables show that the sides treat a path differently: the remote side takes it literally, while
// the local side expands and tidies it first. A path that is not there is an ordinary answer with
// zeros, not an error.
class SftpCheckConflict : public TransferTest {
  protected:
    // The session is Json rather than a string so that a test can send null as well as an id.
    Result<Json> check(const Json& session, const std::string& path, bool is_remote) {
        return call("sftp_check_conflict", commands::sftp_check_conflict,
                    Json{{"sessionId", session}, {"path", path}, {"isRemote", is_remote}});
    }
    // The doubled braces are fmt's escape for single ones: info(true, 5, 9) gives
    // {"exists":true,"size":5,"modified":9}.
    static std::string info(bool exists, std::uint64_t size, std::uint64_t modified) {
        return fmt::format(R"({{"exists":{},"size":{},"modified":{}}})", exists, size, modified);
    }
};

TEST_F(SftpCheckConflict, remotePathsAreStattedAsGiven) {
    const std::string file = tree->write("file.txt", "12345");
    set_mtime(file, 1'100'000'000);
    const std::string folder = tree->mkdir("folder");
    set_mtime(folder, 1'100'000'001);
    tree->link(tree->path("gone"), "dangling");
    tree->link(file, "to-file");
    struct stat st {};
    // A folder's own size depends on the file system, so the expected value is read here instead
    // of being written into the table.
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    struct Case {
        std::string path;
        std::string expected;
    };
    // Links are followed: the one to the file reports the file's 5 bytes and time, and the one to
    // a missing target counts as not existing.
    const std::vector<Case> table{
        {file, info(true, 5, 1'100'000'000)},
        {folder, info(true, static_cast<std::uint64_t>(st.st_size), 1'100'000'001)},  // its own size
        {tree->path("missing"), info(false, 0, 0)},
        {tree->path("dangling"), info(false, 0, 0)},
        {tree->path("to-file"), info(true, 5, 1'100'000'000)},
        {" " + file, info(false, 0, 0)},  // not trimmed
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        const auto answer = check(id, c.path, true);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(to_json_text(*answer), c.expected);
    }
}

TEST_F(SftpCheckConflict, localPathsAreNormalisedFirst) {
    // Points "~" at the test's own folder, so the shorthand rows below resolve to files made here.
    const ScopedEnv home("HOME", local.root().string());
    const auto file = local.write("docs/file.txt", "123");
    set_mtime(file, 1'100'000'000);
    const auto old = local.write("old.txt", "ancient");
    // A time before 1970 is negative and cannot be held in the unsigned field, so the answer
    // expected for this file is 0, with its real size of 7.
    set_mtime(old, -86'400);  // 1969-12-31
    local.link(local.text("gone"), "dangling");
    struct Case {
        std::string path;
        std::string expected;
    };
    // Leading spaces are dropped and backslashes after "~" count as separators, so four of the
    // spellings reach the same 3-byte file.
    const std::vector<Case> table{
        {file.string(), info(true, 3, 1'100'000'000)},
        {"~/docs/file.txt", info(true, 3, 1'100'000'000)},
        {"~\\docs\\file.txt", info(true, 3, 1'100'000'000)},
        // A target's final name is kept exactly: "<file>/  " names an item "  " below the file.
        {"  " + file.string() + "/  ", info(false, 0, 0)},
        {"  " + file.string(), info(true, 3, 1'100'000'000)},
        {local.text("missing"), info(false, 0, 0)},
        {local.text("dangling"), info(false, 0, 0)},
        {old.string(), info(true, 7, 0)},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        const auto answer = check(nullptr, c.path, false);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(to_json_text(*answer), c.expected);
    }
    // Size and time of the home folder vary from run to run, so this looks at "exists" alone.
    const auto home_answer = check(nullptr, "~", false);
    ASSERT_TRUE(home_answer);
    EXPECT_TRUE((*home_answer)["exists"].get<bool>()) << "the home folder itself";
    const auto ignoring_session = check("no-such-session", file.string(), false);
    ASSERT_TRUE(ignoring_session) << "a local check never looks at the session";
    EXPECT_EQ(to_json_text(*ignoring_session), info(true, 3, 1'100'000'000));
}

TEST_F(SftpCheckConflict, onlyTheSessionCanMakeItFail) {
    // The path exists, so the failure can come only from the session: first no id at all, then an
    // id that is not known.
    const auto without = check(nullptr, "/tmp", true);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "No session ID provided for remote check");
    const auto unknown = check("no-such-session", "/tmp", true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'no-such-session' not found");
}

}  // namespace
}  // namespace velmoxia::testing
