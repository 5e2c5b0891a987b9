/*
 * Covers removing and renaming local items on real files, folders and links. Both operations act
 * on a link itself, never on what it points to, and report failures with the paths and the
 * system's error text. Removal also comes in a form with a time limit, where running out of time
 * ends the waiting but not the work. Each test checks the returned result and then the disk,
 * because an error must also leave the right things in place.
 */
#include "local/remove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/coro_test_support.h"
#include "support/temp_tree.h"

namespace velmoxia::sftp {
namespace {

using runtime::testing::run_sync;
using velmoxia::testing::TempTree;
namespace fs = std::filesystem;

// A path that cannot be queried makes this false, so callers check beforehand that the folder
// exists.
bool on_same_device(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST(RemoveLocalItem, removesFilesLinksAndTreesWithoutFollowingLinks) {
    TempTree tree;
    tree.write("keep/inner.txt", "precious");
    tree.link(tree.text("keep"), "link-to-keep");
    tree.write("tree/a/b/c.txt", "x");
    // This link lies inside a removed tree, so the recursive walk meets it. Following it would
    // delete keep/inner.txt, which is checked at the end.
    tree.link(tree.text("keep"), "tree/a/link-inside");
    tree.link("nowhere", "dangling");
    tree.write("file.txt", "x");

    for (const char* name : {"link-to-keep", "tree", "dangling", "file.txt"}) {
        const auto result = run_sync(remove_local_item(tree.text(name)));
        EXPECT_TRUE(result.ok()) << name << ": " << result.error();
        // symlink_status looks at the link itself. A plain exists() follows it and would report
        // the dangling link as gone even if it were still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path(name)))) << name;
    }
    EXPECT_EQ(velmoxia::testing::read_file(tree.path("keep/inner.txt")), "precious");
}

TEST(RemoveLocalItem, aMissingPathFailsTheMetadataQuery) {
    TempTree tree;
    // The error quotes the path just as it was passed, trailing slash included.
    const std::string path = tree.text("missing") + "/";
    const auto result = run_sync(remove_local_item(path));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Failed to stat local item '" + path + "': No such file or directory (os error 2)");
}

TEST(RemoveLocalItemWithin, answersTimedOutAndTheRemovalFinishesLater) {
    TempTree tree;
    // Enough files that deleting them takes longer than the 200 microseconds allowed below.
    for (int i = 0; i < 3000; ++i) tree.write("big/f" + std::to_string(i), "");
    const std::string path = tree.text("big");
    const auto result = run_sync(remove_local_item_within(path, std::chrono::microseconds(200)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Timed out removing local item '" + path + "'");
    // run_sync returns once the orphaned removal has ended too.
    EXPECT_FALSE(fs::exists(tree.path("big")));

    tree.write("small/f", "");
    EXPECT_TRUE(run_sync(remove_local_item_within(tree.text("small"))).ok());
    EXPECT_FALSE(fs::exists(tree.path("small")));
}

TEST(RenameLocal, movesTheEntryItselfOrReportsTheSystemError) {
    TempTree tree;
    tree.write("target.txt", "t");
    // The target is relative and stored as plain text, so after the rename read_symlink must still
    // give "target.txt".
    tree.link("target.txt", "link");
    ASSERT_TRUE(run_sync(rename_local(tree.text("link"), tree.text("renamed-link"))).ok());
    EXPECT_EQ(fs::read_symlink(tree.path("renamed-link")), "target.txt");

    // The parent folders do not exist and are not created for the caller; the source must stay
    // where it was.
    const std::string to = tree.text("no/such/place");
    const auto missing_folder = run_sync(rename_local(tree.text("target.txt"), to));
    ASSERT_FALSE(missing_folder.ok());
    EXPECT_EQ(missing_folder.error(), "Failed to rename local file from '" + tree.text("target.txt") +
                                          "' to '" + to + "': No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(tree.path("target.txt")));
}

// A rename cannot cross file systems, and the system answers with error 18. Falling back to copy
// and delete is ruled out by checking that the source remains and nothing appears at the
// destination.
TEST(RenameLocal, neverCopiesAcrossFileSystems) {
    TempTree disk;
    // Two different file systems are needed to provoke the error, so the test is skipped where
    // /dev/shm is absent or shares the disk's device.
    if (!fs::is_directory("/dev/shm") || on_same_device("/dev/shm", disk.root())) {
        GTEST_SKIP() << "/dev/shm is not a separate file system here";
    }
    TempTree shm("/dev/shm");
    disk.write("f", "x");
    const auto result = run_sync(rename_local(disk.text("f"), shm.text("f")));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("(os error 18)"), std::string::npos) << result.error();
    EXPECT_TRUE(fs::exists(disk.path("f")));
    EXPECT_FALSE(fs::exists(shm.path("f")));
}

}  // namespace
}  // namespace velmoxia::sftp
