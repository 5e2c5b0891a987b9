#include "local/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_tree.h"

namespace velmoxia::sftp {
namespace {

using velmoxia::testing::TempTree;

struct NormalizeCase {
    const char* input;
    std::string expected;
};

TEST(NormalizeToNativePath, typicalInputsWithAHomeFolder) {
    TempTree mounts;
    mounts.mkdir("c");
    const std::string c = mounts.text("c");
    const PathEnvironment env{"/home/ana", mounts.root().string()};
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
    const NormalizeCase cases[] = {
        {"", "/"}, {"~", "~"}, {"~/x", "~/x"}, {"D:\\x", "D:/x"}, {"D:", "D:"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_to_native_path(input, env).text, expected) << "input: " << input;
    }
}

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
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.root());
    cwd.mkdir("Q:");
    const auto kept = normalize_to_native_path("Q:\\", {"/home/ana", mounts.root().string()}).text;
    std::filesystem::current_path(previous);
    EXPECT_EQ(kept, "Q:");
}

TEST(CleanLocalPath, slashesBackslashesAndInvalidBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "/"},
        {"/", "/"},
        {"//", "/"},
        {"/a/b//", "/a/b"},
        {"a\\b\\", "a/b"},
        {"x", "x"},
        {"/a\xFF", "/a\uFFFD"},
        {"\\", "/"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(clean_local_path(std::filesystem::path(input)), expected) << "input: " << input;
    }
}

TEST(DefaultLocalPath, isTheHomeFolderCleanedOrTheRoot) {
    EXPECT_EQ(default_local_path_for(std::nullopt), "/");
    EXPECT_EQ(default_local_path_for("/home/ana/"), "/home/ana");
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        EXPECT_EQ(home_folder(), std::optional<std::string>(home));
        EXPECT_EQ(get_default_local_path(), clean_local_path(home));
    } else {
        EXPECT_FALSE(get_default_local_path().empty());
    }
}

}  // namespace
}  // namespace velmoxia::sftp
