/*
 * These tests cover reading, writing and creating local files, folders and symbolic links, each
 * run as a coroutine to its end on a temporary tree. Reads are held to a size limit, which is
 * tried at the exact limit and one byte above it. Writes and creations are checked for what
 * happens to existing entries, missing parent folders and links. The error texts are compared word
 * for word, including the system's cause and the path as it was sent.
 */
#include "local/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/coro_test_support.h"
#include "local/paths.h"
#include "support/temp_tree.h"

namespace velmoxia::sftp {
namespace {

using runtime::testing::run_sync;
using velmoxia::testing::read_file;
using velmoxia::testing::TempTree;

// A file of `size` zero bytes without writing them.
std::string sized_file(const TempTree& tree, const std::string& name, off_t size) {
    // The file is created empty and then stretched by truncate; the added range reads back as
    // zeros.
    const auto file = tree.write(name, "");
    EXPECT_EQ(::truncate(file.c_str(), size), 0);
    return file.string();
}

TEST(ReadLocalFileText, contentsAndFailures) {
    TempTree tree;
    tree.write("hello.txt", "h\xC3\xA9llo\n");
    tree.write("empty.txt", "");
    // The last byte announces a longer UTF-8 sequence but nothing follows it, so the text is
    // invalid; the pair of bytes in hello.txt is a complete sequence.
    tree.write("latin1.txt", "caf\xE9");
    tree.mkdir("folder");
    tree.link("hello.txt", "link.txt");

    EXPECT_EQ(run_sync(read_local_file_text(tree.text("hello.txt"))).value(), "h\xC3\xA9llo\n");
    EXPECT_EQ(run_sync(read_local_file_text(tree.text("link.txt"))).value(), "h\xC3\xA9llo\n");
    EXPECT_EQ(run_sync(read_local_file_text(tree.text("empty.txt"))).value(), "");

    // Each kind of failure carries the same prefix, followed either by the UTF-8 complaint or by
    // the system's text and error number.
    const std::pair<std::string, std::string> failures[] = {
        {"latin1.txt", "Failed to read local file: stream did not contain valid UTF-8"},
        {"folder", "Failed to read local file: Is a directory (os error 21)"},
        {"missing", "Failed to read local file: No such file or directory (os error 2)"},
    };
    for (const auto& [name, message] : failures) {
        const auto result = run_sync(read_local_file_text(tree.text(name)));
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error(), message);
    }
}

TEST(ReadLocalFileText, boundedByTheEditorLimit) {
    TempTree tree;
    // A file of exactly the limit is still accepted, and one more byte is refused. Zero bytes are
    // valid UTF-8, so size alone decides here.
    const auto at_limit = sized_file(tree, "at", static_cast<off_t>(kLocalTextReadLimit));
    const auto over = sized_file(tree, "over", static_cast<off_t>(kLocalTextReadLimit + 1));
    EXPECT_EQ(run_sync(read_local_file_text(at_limit)).value().size(), kLocalTextReadLimit);
    const auto result = run_sync(read_local_file_text(over));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "File exceeds 10 MB text editor limit");
}

TEST(ReadLocalFileBinary, answersUpToTheLimitExactly) {
    TempTree tree;
    // The length is passed because the first byte is zero; a plain C string would end there and
    // give an empty file.
    tree.write("bytes", std::string("\x00\xFF\x7F", 3));
    EXPECT_EQ(run_sync(read_local_file_binary(tree.text("bytes"))).value(), std::string("\x00\xFF\x7F", 3));

    // 25 MB means 25 * 1024 * 1024 = 26,214,400 bytes, and the file one byte larger is the first
    // to be refused.
    const auto at_limit = sized_file(tree, "at", 26'214'400);
    const auto over = sized_file(tree, "over", 26'214'401);
    EXPECT_EQ(run_sync(read_local_file_binary(at_limit)).value().size(), 26'214'400U);
    const auto too_big = run_sync(read_local_file_binary(over));
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error(), "File exceeds 25 MB in-memory limit");

    tree.mkdir("folder");
    // A folder can be opened but not read, so it fails in the reading step, while a missing file
    // already fails in the opening step; the two prefixes keep that difference.
    EXPECT_EQ(run_sync(read_local_file_binary(tree.text("folder"))).error(),
              "Failed to read local file: Is a directory (os error 21)");
    EXPECT_EQ(run_sync(read_local_file_binary(tree.text("missing"))).error(),
              "Failed to open local file: No such file or directory (os error 2)");
}

TEST(WriteLocalFileText, createsOrReplacesThroughLinksButMakesNoFolders) {
    TempTree tree;
    tree.write("old.txt", "a much longer old content");
    tree.link("old.txt", "link.txt");
    ASSERT_TRUE(run_sync(write_local_file_text(tree.text("new.txt"), "fresh")).ok());
    EXPECT_EQ(read_file(tree.path("new.txt")), "fresh");
    // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, so no file should be created between the two calls.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(tree.path("new.txt").c_str(), &st), 0);
    // New files ask for mode 0666 and the mask takes bits away: with a mask of 022 the result is
    // 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // The new text is shorter than the old, so any leftover tail would show. The write goes
    // through the link, which must remain a link and not be replaced by a file.
    ASSERT_TRUE(run_sync(write_local_file_text(tree.text("link.txt"), "short")).ok());
    EXPECT_EQ(read_file(tree.path("old.txt")), "short");
    EXPECT_TRUE(std::filesystem::is_symlink(tree.path("link.txt")));

    const auto missing = run_sync(write_local_file_text(tree.text("no/such/dir/f.txt"), "x"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to write local file: No such file or directory (os error 2)");
}

TEST(CreateLocalDir, makesEveryLevelAndAcceptsAnExistingFolder) {
    TempTree tree;
    tree.write("file", "");
    ASSERT_TRUE(run_sync(create_local_dir(tree.text("a/b/c"))).ok());
    EXPECT_TRUE(std::filesystem::is_directory(tree.path("a/b/c")));
    EXPECT_TRUE(run_sync(create_local_dir(tree.text("a/b") + "/")).ok());
    // The path exists as a file, so no folder can be made there. The message repeats the path as
    // sent, with both trailing slashes, though they are ignored when the folder is made.
    const std::string as_sent = tree.text("file") + "//";
    const auto blocked = run_sync(create_local_dir(as_sent));
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(),
              "Failed to create local directory '" + as_sent + "': File exists (os error 17)");
}

TEST(CreateLocalFile, table) {
    struct Case {
        const char* name;
        const char* path;
        bool overwrite;
        std::string error;  // empty: success
    };
    // All the cases share one tree, which works because each uses a path of its own.
    TempTree tree;
    tree.write("taken.txt", "keep me");
    tree.write("replace.txt", "old");
    tree.mkdir("folder");
    // The link leads to a file that does not exist yet. Creating through it makes that target, so
    // the case counts as new even without overwrite.
    tree.link("made-through-link.txt", "dangling");
    const Case cases[] = {
        {"existing without overwrite", "taken.txt", false, "File '{}' already exists"},
        {"existing with overwrite", "replace.txt", true, ""},
        {"missing parents", "x/y/new.txt", false, ""},
        {"dangling link counts as nothing", "dangling", false, ""},
        {"folder with overwrite", "folder", true,
         "Failed to create local file '{}': Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        const std::string path = tree.text(c.path);
        const auto result = run_sync(create_local_file(path, c.overwrite));
        if (c.error.empty()) {
            EXPECT_TRUE(result.ok()) << c.name << ": " << result.error();
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            std::string expected = c.error;
            expected.replace(expected.find("{}"), 2, path);
            EXPECT_EQ(result.error(), expected) << c.name;
        }
    }
    // A refused creation leaves the content alone, whereas overwriting empties the file, as the
    // size of 0 shows.
    EXPECT_EQ(read_file(tree.path("taken.txt")), "keep me");
    EXPECT_EQ(std::filesystem::file_size(tree.path("replace.txt")), 0U);
    EXPECT_TRUE(std::filesystem::is_regular_file(tree.path("x/y/new.txt")));
    EXPECT_TRUE(std::filesystem::is_regular_file(tree.path("made-through-link.txt")));
}

TEST(CreateLocalSymlink, storesTheNormalisedTargetText) {
    TempTree tree;
    // The target is stored as text and need not exist. It is tidied first: a trailing slash is
    // dropped, a blank target becomes the default local path, and backslashes turn into slashes.
    ASSERT_TRUE(run_sync(create_local_symlink("../shared/", tree.text("rel"))).ok());
    EXPECT_EQ(std::filesystem::read_symlink(tree.path("rel")).string(), "../shared");
    ASSERT_TRUE(run_sync(create_local_symlink("  ", tree.text("home"))).ok());
    EXPECT_EQ(std::filesystem::read_symlink(tree.path("home")).string(), get_default_local_path());
    ASSERT_TRUE(run_sync(create_local_symlink("a\\b", tree.text("back"))).ok());
    EXPECT_EQ(std::filesystem::read_symlink(tree.path("back")).string(), "a/b");
    // The final name of a target with a folder part, and of the link, is kept exactly.
    ASSERT_TRUE(run_sync(create_local_symlink("d/t ", tree.text("link "))).ok());
    EXPECT_EQ(std::filesystem::read_symlink(tree.path("link ")).string(), "d/t ");

    // The link rel leads nowhere, yet its name is taken. That differs from creating a file, where
    // a dangling link does not count as existing.
    const auto taken = run_sync(create_local_symlink("x", tree.text("rel")));
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), "Failed to create symlink: File exists (os error 17)");
    // Unlike creating a file, creating a link does not make missing parent folders.
    EXPECT_EQ(run_sync(create_local_symlink("x", tree.text("no/dir/link"))).error(),
              "Failed to create symlink: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmoxia::sftp
