/*
 * Fixes the text rules for remote paths: trimming folder slashes, taking names, parents and
 * prefixes, and deriving the destinations of copies and moves. The inputs are plain strings and
 * the expected values are written out, so no server is involved. A rule running through the remote
 * cases is that only the forward slash separates components; backslashes and blanks belong to
 * names. The last test turns to local paths, where a tilde is expanded from an environment passed
 * in by the test.
 */
#include "remote/paths.h"

#include <gtest/gtest.h>

#include "local/paths.h"
#include "remote/rearrange.h"

namespace velmoxia::sftp {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(RemoteFolderForm, dropsEveryTrailingSlashAndKeepsInnerRuns) {
    // The root becomes an empty string, so appending a slash and a name gives /name rather than
    // //name. A backslash or blank at the end is kept, since either may be part of a folder's
    // name.
    const Pairs cases = {
        {"/backup/", "/backup"},
        {"/", ""},
        {"", ""},
        {"   ", "   "},
        {"\\", "\\"},
        {"///", ""},
        {"/a//b/", "/a//b"},
        {"/dir trail /", "/dir trail "},
        {" C:\\data\\logs\\ ", " C:\\data\\logs\\ "},
        {"logs/2024", "logs/2024"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(remote_folder_form(input), expected) << input;
}

TEST(RemoteItemName, isTheLastNonEmptyPiece) {
    EXPECT_EQ(remote_item_name("/a/b/"), "b");
    EXPECT_EQ(remote_item_name("/a/b"), "b");
    EXPECT_EQ(remote_item_name("b"), "b");
    // Dots are not resolved here: the last piece is returned even when it means the parent folder,
    // so a caller that needs a real name has to check for it.
    EXPECT_EQ(remote_item_name("/.."), "..");
    EXPECT_EQ(remote_item_name("/"), std::nullopt);
    EXPECT_EQ(remote_item_name(""), std::nullopt);
}

TEST(RemoteDirPrefixes, shortestFirstWithoutEmptyPieces) {
    // Parents come before their children, so folders could be created in list order. The doubled
    // slash adds no entry: four slashes still give three prefixes.
    EXPECT_EQ(remote_dir_prefixes("/srv/www//site"),
              (std::vector<std::string>{"/srv", "/srv/www", "/srv/www/site"}));
    EXPECT_EQ(remote_dir_prefixes("logs/2024"), (std::vector<std::string>{"logs", "logs/2024"}));
    EXPECT_EQ(remote_dir_prefixes("/a//b"), (std::vector<std::string>{"/a", "/a/b"}));
    EXPECT_EQ(remote_dir_prefixes("C:/data"), (std::vector<std::string>{"C:", "C:/data"}));
    EXPECT_TRUE(remote_dir_prefixes("").empty());
}

TEST(IsPlainAbsolutePath, onlyAbsolutePathsWithoutDotComponentsSkipTheServer) {
    // A component that merely starts with a dot is enough to fail, as /srv/.cache shows, while the
    // dot inside a.b does no harm.
    const std::pair<const char*, bool> cases[] = {
        {"/", true},         {"/home/ana/", true}, {"/a/b", true},  {"/home/ana/..", false},
        {"/a/./b", false},   {"/a/../b", false},   {"/a/.", false}, {"/srv/.cache", false},
        {"relative", false}, {".", false},         {"", false},     {"/a.b/c", true},
    };
    for (const auto& [path, plain] : cases) EXPECT_EQ(is_plain_absolute_path(path), plain) << path;
}

TEST(RemoteParent, followsTheUsualPathRules) {
    EXPECT_EQ(remote_parent("a/b/c.txt"), "a/b");
    EXPECT_EQ(remote_parent("/c.txt"), "/");
    // An empty parent means a bare relative name. It differs from nullopt, which says that there
    // is no parent, as for the root.
    EXPECT_EQ(remote_parent("c.txt"), "");
    EXPECT_EQ(remote_parent("/a/b/"), "/a");
    EXPECT_EQ(remote_parent("/srv\\x/f"), "/srv\\x");
    EXPECT_EQ(remote_parent("/srv/..\\up"), "/srv");
    EXPECT_EQ(remote_parent(""), std::nullopt);
    EXPECT_EQ(remote_parent("/"), std::nullopt);
}

TEST(DuplicateDestination, copyNamesBesideTheSource) {
    // The suffix goes before the last dot: a.tar.gz splits into a.tar and .gz. In .bashrc the last
    // dot is also the first character, so the stem is empty and the name begins with the blank of
    // the suffix. A new name made only of blanks counts as none given, but one with a trailing
    // blank is used as it is.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"/home/u/report.pdf", std::nullopt, "/home/u/report - Copy.pdf"},
        {"/home/u/Makefile", std::nullopt, "/home/u/Makefile - Copy"},
        {"/home/u/.bashrc", std::nullopt, "/home/u/ - Copy.bashrc"},
        {"/home/u/a.tar.gz", std::nullopt, "/home/u/a.tar - Copy.gz"},
        {"/home/u/archive.tar.gz", std::nullopt, "/home/u/archive.tar - Copy.gz"},
        {"/x", std::nullopt, "/x - Copy"},
        {"/home/u/report.pdf", "b.txt", "/home/u/b.txt"},
        {"/home/u/report.pdf", "b.txt ", "/home/u/b.txt "},
        {"/home/u/report.pdf", "   ", "/home/u/report - Copy.pdf"},
        {"/home/u/report.pdf", "", "/home/u/report - Copy.pdf"},
        {"/srv/data\\f.txt", std::nullopt, "/srv/data\\f - Copy.txt"},
        {"/srv/trail ", std::nullopt, "/srv/trail  - Copy"},
        // A folder written with its trailing slash is copied beside itself, not into itself.
        {"/srv/site/", std::nullopt, "/srv/site - Copy"},
    };
    for (const auto& [source, new_name, expected] : cases) {
        EXPECT_EQ(duplicate_destination(source, new_name), expected) << source;
    }
    // Without an item name in the source there is no folder to copy into, so even a given new name
    // yields nothing.
    EXPECT_EQ(duplicate_destination("/", std::nullopt), std::nullopt);
    EXPECT_EQ(duplicate_destination("", "x"), std::nullopt);
}

TEST(PlanRemoteMoves, skipsAndJoinsWithThePathsAsGiven) {
    EXPECT_EQ(plan_remote_moves({"/a/b"}, "/a"), std::vector<RemoteMove>{});
    EXPECT_EQ(plan_remote_moves({"/a/b"}, "/a/"), std::vector<RemoteMove>{});
    // /c already lies in the root, so moving it there is dropped from the plan and only /a/b
    // remains.
    EXPECT_EQ(plan_remote_moves({"/a/b", "/c"}, "/"), (std::vector<RemoteMove>{{"/a/b", "/b"}}));
    EXPECT_EQ(plan_remote_moves({"/a/b"}, ""), (std::vector<RemoteMove>{{"/a/b", "/b"}}));
    EXPECT_EQ(plan_remote_moves({"/a/b/"}, "/c"), (std::vector<RemoteMove>{{"/a/b/", "/c/b"}}));
    // Four of the five sources are skipped: the root and the empty path have no last piece, and a
    // last piece of . or .. is not a name to move. The first keeps its backslash and trailing
    // blank on both sides.
    EXPECT_EQ(plan_remote_moves({"/x\\y ", "/", "", "/p/.", "/p/.."}, "/t\\ "),
              (std::vector<RemoteMove>{{"/x\\y ", "/t\\ /x\\y "}}));
    EXPECT_EQ(plan_remote_moves({"/x", "/y", "/z"}, "/d"),
              (std::vector<RemoteMove>{{"/x", "/d/x"}, {"/y", "/d/y"}, {"/z", "/d/z"}}));
}

// Shorthand forms beside the ones the local path table covers.
TEST(NormalizeToNativePath, aBareTildeSlashIsTheHomeFolder) {
    // The home folder is given here, so the results do not depend on the account running the test.
    const PathEnvironment env{"/home/ana", "/nonexistent-mount-root"};
    EXPECT_EQ(normalize_to_native_path("~/", env).text, "/home/ana");
    EXPECT_EQ(normalize_to_native_path("~\\", env).text, "/home/ana");
    // Outer blanks are trimmed, the doubled slash collapses and the trailing ones go, leaving one
    // component below the home folder.
    EXPECT_EQ(normalize_to_native_path("  ~//x//  ", env).text, "/home/ana/x");
}

}  // namespace
}  // namespace velmoxia::sftp
