/*
 * These tests cover making and unpacking local archives through outside programs, tar and bsdtar.
 * The first checks the argument lists alone, which are chosen by the ending of the archive name.
 * The others run the coroutines to their end on temporary trees, compressing named items inside a
 * folder and then extracting into another one. They compare file contents, the leading bytes of
 * the archive and the exact error texts, so the programs must be installed where the tests run.
 */
#include "local/archive.h"

#include <gtest/gtest.h>

#include "runtime/child_process.h"
#include "runtime/coro_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace velmoxia::sftp {
namespace {

using runtime::testing::run_sync;
using velmoxia::testing::read_file;
using velmoxia::testing::TempTree;
namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

TEST(CompressCommand, chosenByTheLowerCaseEnding) {
    const Argv items{"a", "b c"};
    struct Case {
        const char* name;
        Argv expected_head;
    };
    // Only the choice of program and flags ignores case; the name goes into the command as given,
    // so Out.TAR.GZ keeps its capitals. A name without a known ending, such as plain gz with no
    // dot, falls back to an uncompressed tar.
    const Case cases[] = {
        {"Out.TAR.GZ", {"tar", "--force-local", "-czf", "Out.TAR.GZ"}},
        {"x.tgz", {"tar", "--force-local", "-czf", "x.tgz"}},
        {"x.tar.bz2", {"tar", "--force-local", "-cjf", "x.tar.bz2"}},
        {"x.tbz2", {"tar", "--force-local", "-cjf", "x.tbz2"}},
        {"x.tar.xz", {"tar", "--force-local", "-cJf", "x.tar.xz"}},
        {"x.TXZ", {"tar", "--force-local", "-cJf", "x.TXZ"}},
        {"x.tar", {"tar", "--force-local", "-cf", "x.tar"}},
        {"gz", {"tar", "--force-local", "-cf", "gz"}},
        {"x.Zip", {"bsdtar", "--format", "zip", "-cf", "x.Zip"}},
        {"x.7z", {"bsdtar", "--format", "7zip", "-cf", "x.7z"}},
    };
    for (const auto& [name, head] : cases) {
        Argv expected = head;
        // The double dash ends the options, so an item whose name begins with a dash is taken as a
        // file. "b c" stays one argument, as no shell splits it.
        expected.insert(expected.end(), {"--", "a", "b c"});
        EXPECT_EQ(compress_command(name, items), expected) << name;
    }
    // GNU tar reads a name with a colon as host:path unless --force-local is given, hence the
    // colon in these paths. No compression flag is passed for extraction because tar works that
    // out from the archive.
    EXPECT_EQ(extract_command("/d/a:b.ZIP", "/t"), (Argv{"bsdtar", "-xf", "/d/a:b.ZIP", "-C", "/t"}));
    EXPECT_EQ(extract_command("/d/a:b.tar.gz", "/t"),
              (Argv{"tar", "--force-local", "-xf", "/d/a:b.tar.gz", "-C", "/t"}));
}

// The first bytes that say what an archive really is.
bool has_signature(const std::string& data, const std::string& ending) {
    // Data shorter than the signature simply compares unequal, so an empty or cut-off file gives
    // false.
    const auto starts = [&](std::string_view magic) { return data.compare(0, magic.size(), magic) == 0; };
    if (ending == ".tar.gz" || ending == ".tgz") return starts("\x1F\x8B");
    if (ending == ".tar.bz2" || ending == ".tbz2") return starts("BZh");
    // The literal is split because a hex escape takes in all the hex digits that follow; joined
    // up, the 7 would become part of the escape.
    if (ending == ".tar.xz" || ending == ".txz")
        return starts(
            "\xFD"
            "7zXZ");
    if (ending == ".zip") return starts("PK\x03\x04");
    if (ending == ".7z") return starts("7z\xBC\xAF\x27\x1C");
    // The size test comes first because compare throws std::out_of_range when its start lies past
    // the end. The five letters fill bytes 257 to 261.
    return data.size() > 262 && data.compare(257, 5, "ustar") == 0;
}

TEST(LocalArchive, roundTripForEveryKindWithAColonInTheName) {
    for (const std::string ending :
         {".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tar.xz", ".txz", ".zip", ".7z"}) {
        TempTree tree;
        tree.write("work/a.txt", "alpha");
        tree.write("work/b c/inner.txt", "inner");
        // Without the double dash in the command, this name would be parsed as options.
        tree.write("work/-dash", "dash");
        const std::string archive = "back:up" + ending;
        // The archive name is relative to the folder being compressed, so the result appears as
        // work/back:up.tar and so on.
        const auto made =
            run_sync(compress_local_archive(tree.text("work"), {"a.txt", "b c", "-dash"}, archive));
        ASSERT_TRUE(made.ok()) << ending << ": " << made.error();
        EXPECT_EQ(*made, "Archive '" + archive + "' created successfully");
        // The round trip alone would not notice a wrong format, since extraction detects the real
        // one; the leading bytes settle it.
        EXPECT_TRUE(has_signature(read_file(tree.path("work/" + archive)), ending)) << ending;

        // Neither out nor out/new exists yet, so extraction has to create both levels.
        const auto unpacked =
            run_sync(extract_local_archive(tree.text("work/" + archive), tree.text("out/new")));
        ASSERT_TRUE(unpacked.ok()) << ending << ": " << unpacked.error();
        EXPECT_EQ(*unpacked, "Archive extracted successfully");
        EXPECT_EQ(read_file(tree.path("out/new/a.txt")), "alpha") << ending;
        EXPECT_EQ(read_file(tree.path("out/new/b c/inner.txt")), "inner") << ending;
        EXPECT_EQ(read_file(tree.path("out/new/-dash")), "dash") << ending;
    }
}

// A separate program reads the archive, which shows that the upper-case ending gave a real zip and
// not a tar with a zip name.
TEST(LocalArchive, aZipMadeHereOpensWithUnzip) {
    TempTree tree;
    tree.write("w/report.txt", "r");
    ASSERT_TRUE(run_sync(compress_local_archive(tree.text("w"), {"report.txt"}, "OUT.ZIP")).ok());
    auto listed = run_sync(runtime::run_process({"unzip", "-l", tree.text("w/OUT.ZIP")}));
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed->exit_code, 0) << listed->err;
    EXPECT_NE(listed->out.find("report.txt"), std::string::npos) << listed->out;
}

TEST(LocalArchive, extractsBesideTheArchiveWhenTheTargetIsBlank) {
    TempTree tree;
    tree.write("w/f.txt", "f");
    ASSERT_TRUE(run_sync(compress_local_archive(tree.text("w"), {"f.txt"}, "a.tar")).ok());
    fs::create_directories(tree.path("data"));
    // The archive is moved to a folder of its own, because w already holds f.txt and would prove
    // nothing. Finding the file in data shows that a target of blanks means the archive's own
    // folder.
    fs::rename(tree.path("w/a.tar"), tree.path("data/a.tar"));
    ASSERT_TRUE(run_sync(extract_local_archive(tree.text("data/a.tar"), "   ")).ok());
    EXPECT_EQ(read_file(tree.path("data/f.txt")), "f");
}

TEST(LocalArchive, failures) {
    TempTree tree;
    tree.write("w/f.txt", "f");
    tree.write("w/broken.tar.gz", "not an archive at all");

    EXPECT_EQ(run_sync(compress_local_archive(tree.text("w"), {}, "x.tar")).error(),
              "No items selected for compression");
    // The folder is sent with a trailing slash, but the message quotes it without one.
    EXPECT_EQ(run_sync(compress_local_archive(tree.text("gone") + "/", {"f.txt"}, "x.tar")).error(),
              "Directory not found: " + tree.text("gone"));
    const auto missing_item = run_sync(compress_local_archive(tree.text("w"), {"nope"}, "x.tar"));
    ASSERT_FALSE(missing_item.ok());
    // Searching backwards from position 0 is a starts-with test. The rest of the line is left open
    // because its wording comes from tar.
    EXPECT_EQ(missing_item.error().rfind("Local compression failed: tar: nope: ", 0), 0U)
        << missing_item.error();

    EXPECT_EQ(run_sync(extract_local_archive(tree.text("w/none.tar"), std::nullopt)).error(),
              "Archive file not found: " + tree.text("w/none.tar"));
    const auto broken = run_sync(extract_local_archive(tree.text("w/broken.tar.gz"), tree.text("out")));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().rfind("Local extraction failed: ", 0), 0U) << broken.error();
    // The prefix alone is not enough: some cause has to follow it.
    EXPECT_GT(broken.error().size(), std::string("Local extraction failed: ").size());
    // A folder cannot be made below the regular file f.txt. The archive is broken too, so this
    // message also shows that the target is prepared before the archive is unpacked.
    EXPECT_EQ(run_sync(extract_local_archive(tree.text("w/broken.tar.gz"), tree.text("w/f.txt/sub"))).error(),
              "Failed to create target directory: Not a directory (os error 20)");

    // This case stands last because the ones before it need to find tar; PATH now names a folder
    // that was not created.
    velmoxia::testing::ScopedEnv no_programs("PATH", tree.text("empty-path"));
    EXPECT_EQ(run_sync(compress_local_archive(tree.text("w"), {"f.txt"}, "x.tar")).error(),
              "Failed to run tar command: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmoxia::sftp
