/*
 * Checks how loosely written path text becomes a native path, for items that should exist and for
 * items about to be made, and how a path is cleaned for showing. Most tests walk a table of inputs
 * and expected texts. The home folder and the folder holding the drive mounts are passed in
 * through PathEnvironment, so those results do not depend on the machine. Normalising also looks
 * at the disk, which is why several tests create real items, some of them decoys that a wrong
 * reading would pick.
 */
#include "local/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_tree.h"

namespace velmoxia::sftp {
namespace {

using velmoxia::testing::TempTree;

// The expected text is an owning string because some rows are built at run time from the temporary
// mount folder.
struct NormalizeCase {
    const char* input;
    std::string expected;
};

TEST(NormalizeToNativePath, typicalInputsWithAHomeFolder) {
    TempTree mounts;
    // Stands for drive C:. With it "C:\x" becomes "<mounts>/c/x", the letter being lower-cased.
    // Drive D: has no such folder, so "D:\missing" falls back to the home folder as a whole.
    mounts.mkdir("c");
    const std::string c = mounts.text("c");
    const PathEnvironment env{"/home/ana", mounts.root().string()};
    // A tilde counts as the home folder when it stands alone or before a slash or backslash, so
    // "~ana/x" is left as it is. Trimming covers tabs and the no-break space U+00A0 too. The colon
    // in "backup:old" does not follow a single leading letter, so it marks no drive.
    const NormalizeCase cases[] = {
        {"", "/home/ana"},
        {"   ", "/home/ana"},
        {"~", "/home/ana"},
        {"~/x", "/home/ana/x"},
        {"~\\x\\y", "/home/ana/x/y"},
        {"~ana/x", "~ana/x"},
        {"//a//b/", "/a/b"},
        {"  /tmp/  ", "/tmp"},
        {"\t/tmp\u00A0", "/tmp"},
        {"///", "/"},
        {"/", "/"},
        {"a\\b\\c", "a/b/c"},
        {"C:\\x", c + "/x"},
        {"c:", c},
        {"C:\\\\x\\\\", c + "/x"},
        {"C:/", c},
        {"D:\\missing", "/home/ana"},
        {"/media/backup:old", "/media/backup:old"},
    };
    for (const auto& [input, expected] : cases) {
        const NativePath result = normalize_to_native_path(input, env);
        EXPECT_EQ(result.text, expected) << "input: " << input;
        EXPECT_EQ(result.path.string(), result.text) << "input: " << input;
    }
}

TEST(NormalizeToNativePath, withoutAHomeFolderShorthandAndMissingDrivesStayAsWritten) {
    TempTree mounts;
    const PathEnvironment env{std::nullopt, mounts.root().string()};
    // With no home folder to fall back on, a drive without a mount keeps its letter and has its
    // backslashes turned: "D:\x" becomes "D:/x". Blank input ends at the root.
    const NormalizeCase cases[] = {
        {"", "/"}, {"~", "~"}, {"~/x", "~/x"}, {"D:\\x", "D:/x"}, {"D:", "D:"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_to_native_path(input, env).text, expected) << "input: " << input;
    }
}

// An empty home folder is not the same as an absent one: "~" becomes "/" here but stays "~" when
// the value is nullopt. Trailing slashes of the home folder are dropped before joining, so
// "/home/ana/" and "~/x" give no double slash.
TEST(NormalizeToNativePath, homeFolderTextShapesTheTildeForms) {
    TempTree mounts;
    EXPECT_EQ(normalize_to_native_path("~", {"", mounts.root().string()}).text, "/");
    EXPECT_EQ(normalize_to_native_path("", {"", mounts.root().string()}).text, "/");
    EXPECT_EQ(normalize_to_native_path("~/x", {"", mounts.root().string()}).text, "/x");
    EXPECT_EQ(normalize_to_native_path("~", {"/home/ana/", mounts.root().string()}).text, "/home/ana");
    EXPECT_EQ(normalize_to_native_path("~/x", {"/home/ana/", mounts.root().string()}).text, "/home/ana/x");
    EXPECT_EQ(normalize_to_native_path("", {"/home/ana//", mounts.root().string()}).text, "/home/ana");
}

TEST(NormalizeToNativePath, aDriveTextThatExistsAsWrittenIsKept) {
    // "Q:" relative to the working folder: only a path that exists keeps the drive form.
    TempTree mounts;
    TempTree cwd;
    // The working folder belongs to the whole process. It is put back before the check and before
    // the temporary folder goes away, so later tests do not start in a removed folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.root());
    cwd.mkdir("Q:");
    const auto kept = normalize_to_native_path("Q:\\", {"/home/ana", mounts.root().string()}).text;
    std::filesystem::current_path(previous);
    EXPECT_EQ(kept, "Q:");
}

TEST(CleanLocalPath, slashesBackslashesAndInvalidBytes) {
    // Cleaning is stricter than normalising: backslashes are ordinary characters of a name and
    // stay, even at the end. Trailing slashes go, except that the root keeps its one.
    const std::pair<std::string, std::string> cases[] = {
        {"", "/"},
        {"/", "/"},
        {"//", "/"},
        {"/a/b//", "/a/b"},
        {"a\\b\\", "a\\b\\"},
        {"/dl/back\\slash/", "/dl/back\\slash"},
        {"x", "x"},
        {"/a\xFF", "/a\uFFFD"},
        {"\\", "\\"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(clean_local_path(std::filesystem::path(input)), expected) << "input: " << input;
    }
}

// A text that names an item as given is that item, whatever the loose forms would make of it.
TEST(NormalizeToNativePath, anExistingItemIsUsedAsGiven) {
    TempTree dl;
    // "trail" and "trail " exist side by side, so trimming the input would quietly select the
    // wrong file.
    for (const char* name : {"trail", "trail ", "back\\slash", " lead", "~"}) dl.write(name, name);
    dl.mkdir("back");
    dl.write("back/slash", "decoy");
    dl.mkdir("sub");
    dl.write("sub/..\\up", "target");
    dl.write("up", "decoy");
    const PathEnvironment env{"/home/ana", "/nonexistent-mount-root"};
    const std::string root = dl.root().string();
    // Repeated and trailing slashes collapse even for an item that exists, as they do not change
    // what the path names. In the row "\back\slash " nothing matches as given, so backslashes
    // turn, the blank is trimmed and the result is back/slash.
    const std::pair<std::string, std::string> cases[] = {
        {root + "/trail ", root + "/trail "},
        {root + "/back\\slash", root + "/back\\slash"},
        {root + "//sub//..\\up", root + "/sub/..\\up"},
        {root + "/sub/", root + "/sub"},
        // Nothing there as given: the loose forms apply.
        {" " + root + "/trail", root + "/trail"},
        {root + "\\back\\slash ", root + "/back/slash"},
        {root + "/nothing ", root + "/nothing"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_to_native_path(input, env).text, expected) << "input: '" << input << "'";
    }
}

// An item to be made keeps its final name exactly; only its folder is read loosely.
TEST(NormalizeNewLocalPath, theFinalNameIsNeverRewritten) {
    TempTree dl;
    dl.write("trail", "decoy");
    dl.mkdir("back");
    dl.mkdir("dir trail ");
    const PathEnvironment env{"/home/ana", "/nonexistent-mount-root"};
    const std::string root = dl.root().string();
    // The text is split at its last slash. In "~\a/b " the folder part "~\a" is read loosely and
    // becomes "/home/ana/a", while the name "b " keeps its blank. The folder "dir trail " exists,
    // so its own trailing blank survives as well.
    const std::pair<std::string, std::string> cases[] = {
        {root + "/trail ", root + "/trail "},
        {root + "/back\\slash", root + "/back\\slash"},
        {root + "/..\\up", root + "/..\\up"},
        {root + "/new/", root + "/new"},
        {root + "//dir trail /x ", root + "/dir trail /x "},
        {" " + root + "/x", root + "/x"},          // the folder " <root>" is not there: trimmed
        {root + "\\sub/x", root + "/sub/x"},     // nor is "<root>\sub": read as <root>/sub
        {"~/new ", "/home/ana/new "},
        {"~\\a/b ", "/home/ana/a/b "},
        {"bare ", "bare"},  // no folder part: read as a whole
        {"~", "/home/ana"},
        {"", "/home/ana"},
        {"/", "/"},
        {"/x ", "/x "},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_new_local_path(input, env).text, expected) << "input: '" << input << "'";
    }
}

TEST(DefaultLocalPath, isTheHomeFolderCleanedOrTheRoot) {
    EXPECT_EQ(default_local_path_for(std::nullopt), "/");
    EXPECT_EQ(default_local_path_for("/home/ana/"), "/home/ana");
    const char* home = std::getenv("HOME");
    // home_folder returns HOME exactly as set, and the default path is its cleaned form. When HOME
    // is unset or empty the fallback depends on the system, so the other branch asks just for some
    // text.
    if (home != nullptr && home[0] != '\0') {
        EXPECT_EQ(home_folder(), std::optional<std::string>(home));
        EXPECT_EQ(get_default_local_path(), clean_local_path(home));
    } else {
        EXPECT_FALSE(get_default_local_path().empty());
    }
}

}  // namespace
}  // namespace velmoxia::sftp
