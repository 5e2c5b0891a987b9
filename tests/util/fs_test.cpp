/*
 * Runs the file helpers against a real file system and checks the resulting content, the folder
 * listing and the exact error text. Tests that touch files work inside their own TempDir, so they
 * share no paths and leave nothing behind. The replace tests first put a known state in place,
 * then call atomic_replace, then look at both the target and the names in its folder, since a
 * leftover temporary file would show up there. Failures come from real system errors: a missing
 * folder, a directory in the way, or a capped file size. The expected texts and error numbers are
 * those of Linux.
 */
#include "util/fs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace velmoxia {
namespace {

namespace stdfs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (stdfs::temp_directory_path() / "velmoxia-fs-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // A copy would hold the same path, and whichever object died first would delete the folder
    // under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The error_code overload reports a failed removal through its argument, so a cleanup
        // problem does not throw out of the destructor.
        std::error_code ignored;
        stdfs::remove_all(path_, ignored);
    }
    [[nodiscard]] const stdfs::path& path() const { return path_; }

  private:
    stdfs::path path_;
};

// Binary mode and stream iterators keep NUL bytes, line ends and white space as they are. A file
// that cannot be opened reads as an empty string.
std::string read_all(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The iterator leaves out "." and ".." but does list other dot names, so a stray
// ".vault.json.tmp-…" would appear. The order is unspecified, which is fine for callers that
// expect a single name.
std::vector<std::string> names_in(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Puts a backslash before each regex metacharacter, so a folder path can be placed in a pattern
// and match only itself. In the replacement, $& stands for the matched character: "a.b" becomes
// "a\.b".
std::string regex_escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

TEST(OsErrorText, givesTheSystemDescriptionAndNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
}

TEST(AtomicReplace, createsTheFileWhenMissing) {
    TempDir dir;
    const auto target = dir.path() / "vault.json";
    ASSERT_TRUE(atomic_replace(target, "{\"a\":1}").ok());
    EXPECT_EQ(read_all(target), "{\"a\":1}");
}

TEST(AtomicReplace, replacesExistingContentAndLeavesNoTemporaryFileBehind) {
    TempDir dir;
    const auto target = dir.path() / "saved_connections.json";
    // The first content is far longer than the second, so a replacement that wrote over the old
    // file without shortening it would leave a visible tail.
    ASSERT_TRUE(atomic_replace(target, std::string(100'000, 'x')).ok());
    // The explicit length of 12 keeps the text after the embedded NUL: 3 + 1 + 7 + 1 bytes.
    const std::string binary("new\0content\xFF", 12);
    const auto result = atomic_replace(target, binary);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_all(target), binary);
    EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("saved_connections.json"));
}

TEST(AtomicReplace, writesEmptyContent) {
    TempDir dir;
    const auto target = dir.path() / "empty.json";
    ASSERT_TRUE(atomic_replace(target, "old").ok());
    ASSERT_TRUE(atomic_replace(target, "").ok());
    EXPECT_EQ(read_all(target), "");
}

TEST(AtomicReplace, missingFolderFailsWithTheTemporaryPathAndSystemText) {
    TempDir dir;
    const auto target = dir.path() / "missing" / "vault.json";
    const auto result = atomic_replace(target, "x");
    ASSERT_FALSE(result.ok());
    // The temporary file sits beside the target and ends in eight varying hex digits, so the
    // message is matched by pattern. regex_match must cover the whole text, which also rules out
    // extra words around it.
    const std::string folder = regex_escaped((dir.path() / "missing").string());
    EXPECT_TRUE(std::regex_match(
        result.error(),
        std::regex("Failed to write temporary file '" + folder +
                   R"(/\.vault\.json\.tmp-[0-9a-f]{8}': No such file or directory \(os error 2\))")))
        << result.error();
}

TEST(AtomicReplace, renameFailureNamesTheTargetAndRemovesTheTemporaryFile) {
    TempDir dir;
    const auto target = dir.path() / "occupied";
    // A plain file cannot be renamed over a directory, so writing the temporary file succeeds and
    // the last step is the one that fails.
    stdfs::create_directory(target);
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed
    // before atomic_replace runs.
    std::ofstream(target / "inside") << "keep";
    const auto result = atomic_replace(target, "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Failed to atomically replace '" + target.string() + "': Is a directory (os error 21)");
    EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("occupied"));
    EXPECT_EQ(read_all(target / "inside"), "keep");
}

// Caps the size of files this process may write, so a write fails part-way with EFBIG.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write returns EFBIG instead.
        saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Lowering only the soft limit lets an unprivileged process raise it again; a lowered hard
        // limit could not be restored.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // The limit goes back before the signal handler, so there is no moment with the low limit and
    // the default, deadly action together.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, saved_handler_);
    }

  private:
    rlimit saved_{};
    sighandler_t saved_handler_{};
};

TEST(AtomicReplace, failedWriteKeepsTheOldContentAndRemovesTheTemporaryFile) {
    TempDir dir;
    const auto target = dir.path() / "vault.json";
    ASSERT_TRUE(atomic_replace(target, "old").ok());
    // Declared outside the block so that the process-wide limit is lifted before the assertions
    // run and the files are read.
    Result<void> result;
    {
        // 4096 bytes is below the 65536 to be written, yet leaves room for the write to start.
        FileSizeLimit limit(4096);
        result = atomic_replace(target, std::string(64 * 1024, 'n'));
    }
    ASSERT_FALSE(result.ok());
    const std::string folder = regex_escaped(dir.path().string());
    EXPECT_TRUE(std::regex_match(
        result.error(), std::regex("Failed to write temporary file '" + folder +
                                   R"(/\.vault\.json\.tmp-[0-9a-f]{8}': File too large \(os error 27\))")))
        << result.error();
    EXPECT_EQ(read_all(target), "old");
    EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("vault.json"));
}

TEST(ReadFileIfExists, missingFileIsNothing) {
    TempDir dir;
    const auto result = read_file_if_exists(dir.path() / "absent.json");
    ASSERT_TRUE(result.ok()) << result.error();
    // Absence is a success holding an empty optional, which keeps it apart from an existing file
    // with no content.
    EXPECT_FALSE(result->has_value());
}

TEST(ReadFileIfExists, readsWholeContentIncludingEmptyAndBinary) {
    TempDir dir;
    const std::string big(200'000, 'q');
    const std::string binary("a\0b\xFF", 4);
    std::ofstream(dir.path() / "big", std::ios::binary) << big;
    std::ofstream(dir.path() / "binary", std::ios::binary) << binary;
    std::ofstream(dir.path() / "empty");

    EXPECT_EQ(read_file_if_exists(dir.path() / "big")->value(), big);
    EXPECT_EQ(read_file_if_exists(dir.path() / "binary")->value(), binary);
    const auto empty = read_file_if_exists(dir.path() / "empty");
    ASSERT_TRUE(empty.ok() && empty->has_value());
    EXPECT_EQ(empty->value(), "");
}

TEST(ReadFileIfExists, otherFailuresGiveTheSystemText) {
    TempDir dir;
    // Linux lets a directory be opened for reading and fails the read itself with EISDIR. Unlike
    // the errors of atomic_replace, this text carries no path.
    const auto result = read_file_if_exists(dir.path());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace velmoxia
