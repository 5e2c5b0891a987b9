// Permission changes against a real OpenSSH server, checked by stat on the server's file system.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/sftp_remote_rig.h"

namespace velmoxia::testing {
namespace {

using commands::sftp_set_permissions;

// Runs the permission command over SSH as the test account and reads the resulting modes straight
// from the file system with lstat. SetUp lays out one small tree that holds a link leading out of
// it, chmod sends the command for the open session, and modes() gives the whole fixture in a fixed
// order to compare with a row of expected values. Inside the tests a plain chmod is the member
// that goes through the server, while ::chmod is the system call that prepares a state behind its
// back.
class SftpRemotePermissions : public RemoteTest {
  protected:
    void SetUp() override {
        RemoteTest::SetUp();
        // A fatal failure or a skip in the base SetUp only returns from that function, and tree is
        // then still null, so going on would dereference it.
        if (IsSkipped() || HasFatalFailure()) return;
        // top/{f1, sub/{f2}, out -> ../outside}, outside/{f3}
        tree->mkdir("top");
        tree->write("top/f1", "1");
        tree->mkdir("top/sub");
        tree->write("top/sub/f2", "2");
        tree->mkdir("outside");
        tree->write("outside/f3", "3");
        // The target is relative to top, so the link leads to the outside folder beside it. A walk
        // that followed links would therefore change outside and f3.
        tree->link("../outside", "top/out");
    }

    // Without a target the body still carries targetType, as JSON null, so the default tests a
    // null value and not an absent key.
    Result<Json> chmod(const std::string& path, std::uint32_t mode, bool recursive, Json target = nullptr) {
        return run("sftp_set_permissions", sftp_set_permissions,
                   {{"path", path}, {"permissions", mode}, {"recursive", recursive}, {"targetType", target}});
    }

    // Modes of the fixture, in the order top, f1, sub, f2, outside, f3.
    std::vector<mode_t> modes() const {
        std::vector<mode_t> out;
        for (const char* item : {"top", "top/f1", "top/sub", "top/sub/f2", "outside", "outside/f3"}) {
            out.push_back(mode_of(tree->path(item)));
        }
        return out;
    }
};

TEST_F(SftpRemotePermissions, recursiveWalksFilterByKindAndLeaveLinksAlone) {
    struct Case {
        Json target;
        std::vector<mode_t> expected;  // top, f1, sub, f2, outside, f3
    };
    // The last two values are 0755 and 0644 in every row because nothing behind the link may
    // change. Null and an unknown word act like "all".
    const Case cases[] = {
        {"files", {0755, 0600, 0755, 0600, 0755, 0644}},
        {"dirs", {0700, 0644, 0700, 0644, 0755, 0644}},
        {"all", {0711, 0711, 0711, 0711, 0755, 0644}},
        {nullptr, {0711, 0711, 0711, 0711, 0755, 0644}},
        {"something else", {0711, 0711, 0711, 0711, 0755, 0644}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.dump());
        // Each case leaves its modes behind, so the four items in top are reset first. The two
        // outside are not, since no case may touch them.
        for (const char* item : {"top", "top/sub"}) ::chmod(tree->path(item).c_str(), 0755);
        for (const char* item : {"top/f1", "top/sub/f2"}) ::chmod(tree->path(item).c_str(), 0644);
        // A null or unknown target equals neither word and gets 0711, which keeps the owner's
        // right to list and enter the folders during the walk.
        const std::uint32_t mode = c.target == "files" ? 0600 : c.target == "dirs" ? 0700 : 0711;
        const auto changed = chmod(tree->path("top"), mode, true, c.target);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_TRUE(changed->is_null());
        EXPECT_EQ(modes(), c.expected);
        EXPECT_TRUE(std::filesystem::is_symlink(tree->path("top/out")));
    }
}

TEST_F(SftpRemotePermissions, oneItemOnlyWhenNotRecursive) {
    ASSERT_TRUE(chmod(tree->path("top"), 0700, false, "files")) << "targetType plays no part";
    // Only top changes, although "files" would rule out a folder in a recursive call.
    EXPECT_EQ(modes(), (std::vector<mode_t>{0700, 0644, 0755, 0644, 0755, 0644}));
    // The leading 4 is the set-user-ID bit. mode_of masks with 07777, so that bit takes part in
    // the comparison.
    ASSERT_TRUE(chmod(tree->path("top/f1"), 04751, false));
    EXPECT_EQ(mode_of(tree->path("top/f1")), 04751u) << "the mode is sent as given";

    const auto missing = chmod(tree->path("none"), 0600, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fmt::format("Failed to set permissions on '{}': No such file: No such file",
                                           tree->path("none")));
}

TEST_F(SftpRemotePermissions, recursiveOnAFileOrThroughALinkToAFolder) {
    // The kind filter covers the named item too: "dirs" succeeds on a file without changing it,
    // and "all" then changes it.
    ASSERT_TRUE(chmod(tree->path("top/f1"), 0600, true, "dirs"));
    EXPECT_EQ(mode_of(tree->path("top/f1")), 0644u) << "a file is no folder";
    ASSERT_TRUE(chmod(tree->path("top/f1"), 0600, true, "all"));
    EXPECT_EQ(mode_of(tree->path("top/f1")), 0600u);

    // The named item may be a link: its folder is changed and walked.
    ASSERT_TRUE(chmod(tree->path("top/out"), 0700, true, "all"));
    EXPECT_EQ(mode_of(tree->path("outside")), 0700u);
    EXPECT_EQ(mode_of(tree->path("outside/f3")), 0700u);
}

TEST_F(SftpRemotePermissions, recursiveFailuresBelowAreIgnoredButTheNamedItemsAreReported) {
    // A root-owned child the account cannot change, and an unreadable folder.
    const std::string foreign = tree->path("top/sub/foreign");
    {
        // The file is made without tree->own, so it belongs to the user running the test. The
        // temporary stream closes at the end of this statement, before the mode is set.
        std::ofstream(foreign) << "r";
        ::chmod(foreign.c_str(), 0644);  // stays root's
    }
    // A folder that cannot be listed keeps the walk out; "files" leaves its own mode alone too.
    ::chmod(tree->path("top/sub").c_str(), 0300);
    // 0300 gives the owner write and search but no read, so only listing top/sub fails. The call
    // still succeeds and f1, beside that folder, is changed.
    const auto unlisted = chmod(tree->path("top"), 0600, true, "files");
    ASSERT_TRUE(unlisted) << unlisted.error();
    EXPECT_EQ(mode_of(tree->path("top/f1")), 0600u);
    EXPECT_EQ(mode_of(tree->path("top/sub")), 0300u);
    EXPECT_EQ(mode_of(tree->path("top/sub/f2")), 0644u) << "nothing below an unlistable folder is visited";

    // With "all" the folder's own mode is set before it is listed, so the walk gets in.
    const auto walked = chmod(tree->path("top"), 0750, true, "all");
    ASSERT_TRUE(walked) << walked.error() << " (the foreign child's refusal is not reported)";
    EXPECT_EQ(mode_of(tree->path("top")), 0750u);
    EXPECT_EQ(mode_of(tree->path("top/f1")), 0750u);
    EXPECT_EQ(mode_of(tree->path("top/sub")), 0750u);
    EXPECT_EQ(mode_of(tree->path("top/sub/f2")), 0750u);
    EXPECT_EQ(mode_of(foreign), 0644u);

    // A named item the server refuses to change is an error, recursive or not.
    for (const bool recursive : {false, true}) {
        // The same file was passed over silently as a child above; here it is the path asked for,
        // so the refusal comes back.
        const auto refused = chmod(foreign, 0600, recursive, "all");
        ASSERT_FALSE(refused) << "recursive " << recursive;
        EXPECT_EQ(
            refused.error(),
            fmt::format("Failed to set permissions on '{}': Permission denied: Permission denied", foreign));
    }
    const auto absent = chmod(tree->path("absent"), 0600, true, "all");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), fmt::format("Failed to set permissions on '{}': No such file: No such file",
                                          tree->path("absent")));
    // Under "dirs" no request to change the absent path is left to fail, whereas "all" reported it
    // just before.
    EXPECT_TRUE(chmod(tree->path("absent"), 0600, true, "dirs")) << "nothing to change, nothing refused";

    const auto unknown =
        call("sftp_set_permissions", sftp_set_permissions,
             {{"sessionId", "nope"}, {"path", "/"}, {"permissions", 0}, {"recursive", false}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'nope' not found");
}

TEST_F(SftpRemotePermissions, aRootOwnedFolderIsReportedAfterItsOwnChildrenChanged) {
    const std::string shared = tree->path("shared");
    std::filesystem::create_directory(shared);  // root's, 0755 by default umask
    ::chmod(shared.c_str(), 0777);
    // write gives the file to the test account, so its mode can be changed even though the folder
    // around it cannot.
    tree->write("shared/mine", "m");
    const auto changed = chmod(shared, 0700, true, "all");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(),
              fmt::format("Failed to set permissions on '{}': Permission denied: Permission denied", shared));
    EXPECT_EQ(mode_of(tree->path("shared/mine")), 0700u) << "the walk went on below";
}

}  // namespace
}  // namespace velmoxia::testing
