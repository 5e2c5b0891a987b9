/*
 * These tests run the copy, move, duplicate and folder-size operations on temporary trees and
 * compare the resulting files and error texts. Copy and move take a list of sources and a target
 * folder, work through the list in order and stop at the first failure. Much of the care goes to
 * symbolic links, which can make two different paths name the same file or hide that a target lies
 * inside its source. Moves are tested both within one file system, where the entry is renamed, and
 * across two, where it must be copied and removed.
 */
#include "local/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/coro_test_support.h"
#include "support/temp_tree.h"

namespace velmoxia::sftp {
namespace {

using runtime::testing::run_sync;
using velmoxia::testing::read_file;
using velmoxia::testing::TempTree;
namespace fs = std::filesystem;

constexpr const char* kNotARegularFile =
    "the source path is neither a regular file nor a symlink to a regular file";

// Uses lstat so that a link would give its own number and not that of its target. The zeroed
// struct makes a failed call return 0 besides recording a test failure.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// If either path cannot be read the answer is false, the same as for two different devices.
bool on_same_device(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST(CopyLocalPaths, stopsAtTheFirstFailureLeavingLaterItemsUntouched) {
    TempTree tree;
    tree.write("src/ok.txt", "ok");
    tree.mkdir("src/folder");
    // A link to a folder is the failing item here, because a link in the list is accepted only
    // when it leads to a regular file.
    tree.link(tree.text("src/folder"), "src/bad");
    tree.write("src/untouched.txt", "u");
    const auto result = run_sync(
        copy_local_paths({tree.text("src/ok.txt"), tree.text("src/bad"), tree.text("src/untouched.txt")},
                         tree.text("out/deeper")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Failed to copy file to '" + tree.text("out/deeper/bad") + "': " + kNotARegularFile);
    // Items copied before the failure stay in place; nothing is rolled back.
    EXPECT_EQ(read_file(tree.path("out/deeper/ok.txt")), "ok");
    EXPECT_FALSE(fs::exists(tree.path("out/deeper/untouched.txt")));
}

TEST(CopyLocalPaths, skipsMissingNamelessAndAlreadyThereItems) {
    TempTree tree;
    tree.write("dir/f.txt", "content");
    // Each item is passed over for its own reason: the first does not exist, "/" has no last name
    // to copy under, and the third, once its trailing slash is ignored, is already the file at the
    // destination.
    const auto result = run_sync(
        copy_local_paths({tree.text("missing"), "/", tree.text("dir/f.txt") + "/"}, tree.text("dir")));
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(tree.path("dir/f.txt")), "content");
    // The entry count shows that no stray or partial copy was left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(tree.path("dir")), fs::directory_iterator()), 1);
}

TEST(CopyLocalPaths, linksInTheListAndInsideFolders) {
    struct Case {
        const char* name;
        std::function<void(const TempTree&)> make;  // makes src/item
        std::string error;                          // "" for success; {} stands for the tree root
    };
    // Links to files are replaced by the content they lead to, while links to folders are refused
    // at both levels. The texts differ by depth: a failing list item quotes its destination,
    // out/item, and a failing entry inside a folder quotes its source, src/item/inner.
    const Case cases[] = {
        {"link to a file becomes a file",
         [](const TempTree& t) {
             t.write("data.txt", "linked");
             t.link(t.text("data.txt"), "src/item");
         },
         ""},
        {"link to a folder fails",
         [](const TempTree& t) {
             t.mkdir("folder");
             t.link(t.text("folder"), "src/item");
         },
         std::string("Failed to copy file to '{}/out/item': ") + kNotARegularFile},
        {"folder holding a link to a file",
         [](const TempTree& t) {
             t.write("data.txt", "linked");
             t.link(t.text("data.txt"), "src/item/inner");
         },
         ""},
        {"folder holding a link to a folder",
         [](const TempTree& t) {
             t.mkdir("folder");
             t.link(t.text("folder"), "src/item/inner");
         },
         std::string("Failed to copy file '{}/src/item/inner': ") + kNotARegularFile},
        {"folder holding a dangling link", [](const TempTree& t) { t.link("nowhere", "src/item/inner"); },
         "Failed to copy file '{}/src/item/inner': No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        TempTree tree;
        c.make(tree);
        const auto result = run_sync(copy_local_paths({tree.text("src/item")}, tree.text("out")));
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
            // In the folder cases the former link is the inner entry, otherwise it is the copied
            // item itself.
            const fs::path copied =
                fs::is_directory(tree.path("out/item")) ? tree.path("out/item/inner") : tree.path("out/item");
            EXPECT_FALSE(fs::is_symlink(copied)) << c.name;
            EXPECT_EQ(read_file(copied), "linked") << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            std::string expected = c.error;
            // The root differs for each tree, so the placeholder is filled in here; for example
            // {}/out/item becomes the full path below this case's root.
            expected.replace(expected.find("{}"), 2, tree.root().string());
            EXPECT_EQ(result.error(), expected) << c.name;
        }
    }
}

TEST(CopyLocalPaths, keepsPermissionBitsAndCopiesWholeTrees) {
    TempTree tree;
    const auto script = tree.write("src/tree/run.sh", "#!/bin/sh\n");
    fs::permissions(script, fs::perms(0750));
    tree.write("src/tree/sub/deep/x", "x");
    ASSERT_TRUE(run_sync(copy_local_paths({tree.text("src/tree")}, tree.text("out"))).ok());
    EXPECT_EQ(fs::status(tree.path("out/tree/run.sh")).permissions(), fs::perms(0750));
    EXPECT_EQ(read_file(tree.path("out/tree/sub/deep/x")), "x");
}

TEST(CopyLocalPaths, refusesAFolderIntoItsOwnSubtree) {
    TempTree tree;
    tree.write("a/sub/f", "f");
    tree.link(tree.text("a/sub"), "alias-of-sub");
    // The targets are a folder inside the source, the source itself, and a link that leads inside.
    // The third has a path that looks unrelated, so comparing texts is not enough. Copying a into
    // a/sub would otherwise keep finding its own output.
    for (const std::string& target : {tree.text("a/sub"), tree.text("a"), tree.text("alias-of-sub")}) {
        const auto result = run_sync(copy_local_paths({tree.text("a")}, target));
        ASSERT_FALSE(result.ok()) << target;
        EXPECT_EQ(result.error(), "Cannot copy '" + tree.text("a") + "' into '" + target +
                                      "': the target lies inside the folder being copied");
    }
    // The refusal has to come before anything is created, so neither would-be destination may
    // exist.
    EXPECT_FALSE(fs::exists(tree.path("a/sub/a")));
    EXPECT_FALSE(fs::exists(tree.path("a/a")));
}

TEST(CopyLocalPaths, aFileReachedThroughALinkedFolderIsNotCopiedOntoItself) {
    TempTree tree;
    tree.write("dir/f.txt", "must survive");
    tree.link(tree.text("dir"), "alias");
    // The destination alias/f.txt is the source under another path. Opening it for writing would
    // empty the file before it was read, so the item must be skipped, and that counts as success.
    ASSERT_TRUE(run_sync(copy_local_paths({tree.text("dir/f.txt")}, tree.text("alias"))).ok());
    EXPECT_EQ(read_file(tree.path("dir/f.txt")), "must survive");
}

TEST(MoveLocalPaths, withinOneFileSystemRenamesTheEntryItself) {
    TempTree tree;
    const auto file = tree.write("src/f.txt", "f");
    tree.link("f.txt", "src/link");
    const ino_t before = inode_of(file);
    // The link goes first: once its target has moved it dangles, and dangling items are skipped.
    ASSERT_TRUE(
        run_sync(move_local_paths({tree.text("src/link"), tree.text("src/f.txt")}, tree.text("dst"))).ok());
    // An equal inode number proves a rename; a copy would have been given a new one while the
    // original still existed.
    EXPECT_EQ(inode_of(tree.path("dst/f.txt")), before);
    // The link keeps its stored text and is not turned into a file, unlike in a copy.
    EXPECT_EQ(fs::read_symlink(tree.path("dst/link")), "f.txt");
    EXPECT_FALSE(fs::exists(tree.path("src/f.txt")));
}

TEST(MoveLocalPaths, acrossFileSystemsCopiesThenRemoves) {
    TempTree disk;
    // A rename cannot cross file systems, so the test needs two of them and is skipped where
    // /dev/shm is missing or shares a device with the temporary folder.
    if (!fs::is_directory("/dev/shm") || on_same_device("/dev/shm", disk.root())) {
        GTEST_SKIP() << "/dev/shm and the temporary folder are on one file system here";
    }
    TempTree shm("/dev/shm");
    disk.write("tree/a.txt", "a");
    disk.write("tree/sub/b.txt", "b");
    disk.write("single.txt", "s");
    ASSERT_TRUE(
        run_sync(move_local_paths({disk.text("tree"), disk.text("single.txt")}, shm.text("in"))).ok());
    EXPECT_EQ(read_file(shm.path("in/tree/sub/b.txt")), "b");
    EXPECT_EQ(read_file(shm.path("in/single.txt")), "s");
    // The sources may go only after their content has arrived, which the reads above confirm.
    EXPECT_FALSE(fs::exists(disk.path("tree")));
    EXPECT_FALSE(fs::exists(disk.path("single.txt")));
}

TEST(MoveLocalPaths, refusesAFolderIntoItsOwnSubtreeAndKeepsTheSource) {
    TempTree tree;
    tree.write("a/sub/f", "f");
    // Here a mistake would cost data, as the source is removed after a move; the file inside must
    // still be readable at its old place.
    const auto result = run_sync(move_local_paths({tree.text("a")}, tree.text("a/sub")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Cannot move '" + tree.text("a") + "' into '" + tree.text("a/sub") +
                                  "': the target lies inside the folder being moved");
    EXPECT_EQ(read_file(tree.path("a/sub/f")), "f");
    EXPECT_FALSE(fs::exists(tree.path("a/sub/a")));
}

TEST(MoveLocalPaths, aFileReachedThroughALinkedFolderStaysWhereItIs) {
    TempTree tree;
    tree.write("dir/f.txt", "only copy");
    tree.link(tree.text("dir"), "alias");
    // Copying and then removing would delete the single file that both paths name, so the move
    // does nothing and reports success.
    ASSERT_TRUE(run_sync(move_local_paths({tree.text("dir/f.txt")}, tree.text("alias"))).ok());
    EXPECT_EQ(read_file(tree.path("dir/f.txt")), "only copy");
}

TEST(DuplicateName, beforeTheLastDot) {
    // The text goes in before the last dot, so archive.tar.gz gives archive.tar - Copy.gz. With no
    // dot it goes at the end. In .bashrc the last dot is the first character, so the part before
    // it is empty and the result starts with a blank.
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report - Copy.pdf"},   {"archive.tar.gz", "archive.tar - Copy.gz"},
        {"Makefile", "Makefile - Copy"},       {".bashrc", " - Copy.bashrc"},
        {"photos.2024", "photos - Copy.2024"}, {"trailing.", "trailing - Copy."},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(duplicate_name(name), expected) << name;
}

TEST(DuplicateLocalPath, copiesBesideTheSource) {
    TempTree tree;
    tree.write("report.pdf", "pdf");
    tree.write("photos.2024/a.jpg", "jpg");
    const auto file = run_sync(duplicate_local_path(tree.text("report.pdf"), std::nullopt));
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(*file, tree.text("report - Copy.pdf"));
    EXPECT_EQ(read_file(tree.path("report - Copy.pdf")), "pdf");

    // Folders follow the same naming rule as files, so 2024 is treated like an ending.
    const auto folder = run_sync(duplicate_local_path(tree.text("photos.2024"), std::nullopt));
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(read_file(tree.path("photos - Copy.2024/a.jpg")), "jpg");

    // A given name is used without the copy suffix, and the new entry still lands beside the
    // source.
    const auto named = run_sync(duplicate_local_path(tree.text("report.pdf"), "Notes"));
    ASSERT_TRUE(named.ok()) << named.error();
    EXPECT_EQ(*named, tree.text("Notes"));
    // The name as given: a trailing blank is part of it.
    const auto blank = run_sync(duplicate_local_path(tree.text("report.pdf"), "Notes "));
    ASSERT_TRUE(blank.ok()) << blank.error();
    EXPECT_EQ(*blank, tree.text("Notes "));
    EXPECT_EQ(read_file(tree.path("Notes ")), "pdf");

    // Duplicating a file under its own name succeeds and leaves the content as it was.
    const auto same = run_sync(duplicate_local_path(tree.text("report.pdf"), "report.pdf"));
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(read_file(tree.path("report.pdf")), "pdf");

    const auto missing = run_sync(duplicate_local_path(tree.text("gone"), std::nullopt));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Source path '" + tree.text("gone") + "' does not exist");
}

TEST(GetLocalDirSize, addsEveryNonFolderEntryBelow) {
    TempTree tree;
    tree.write("d/ten", std::string(10, 'x'));
    tree.write("d/twenty", std::string(20, 'x'));
    tree.write("d/sub/five", std::string(5, 'x'));
    // The sum is 10 + 20 + 5 = 35; the folder entries add nothing.
    EXPECT_EQ(run_sync(get_local_dir_size(tree.text("d"))).value(), 35U);

    tree.link("abc", "d/sub/link");  // counts its own three bytes
    // A link given as the starting path is followed, whereas a link found below it counts as an
    // entry of its own: 35 + 3 = 38. The inner link leads nowhere, which does no harm as its
    // target is not looked up.
    tree.link(tree.text("d"), "to-d");
    EXPECT_EQ(run_sync(get_local_dir_size(tree.text("to-d"))).value(), 38U);
    // The starting path itself is not counted, so a plain file has nothing below it and gives 0.
    EXPECT_EQ(run_sync(get_local_dir_size(tree.text("d/ten"))).value(), 0U);
    EXPECT_EQ(run_sync(get_local_dir_size(tree.text("nope"))).error(),
              "Path '" + tree.text("nope") + "' does not exist");
}

}  // namespace
}  // namespace velmoxia::sftp
