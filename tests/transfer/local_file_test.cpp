/*
 * Checks how downloaded bytes reach their file on disk. A DownloadFile is opened for a target,
 * filled through its descriptor, and then either kept, which puts the finished content under the
 * target's name, or discarded. The FreshDownload tests repeat this for three ways of making the
 * temporary file, while the plain tests cover pipes, folders, resumed files and the check for
 * parent segments. File tests work in a TempTree of their own, where a folder listing reveals any
 * temporary left behind.
 */
#include "transfer/local_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "transfer/stream.h"
#include "support/temp_tree.h"

namespace velmoxia::sftp {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Reads in binary mode so that bytes are compared unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Looks at the path itself and does not follow a link. It returns 0 when the path is missing,
// which differs from the modes expected here.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Hidden names are included, so a temporary that starts with a dot is found as well. The list is
// sorted because the iterator promises no order, and a missing folder throws.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A failed assertion leaves this helper but not the test that called it; the test is marked as
// failed and goes on.
void put(DownloadFile& file, std::string_view bytes) {
    const auto io = write_all(file.fd(), bytes);
    ASSERT_FALSE(io.error) << *io.error;
}

// The umask belongs to the whole process, so it has to be put back even when an assertion leaves
// the test early; the destructor takes care of that.
class ScopedUmask {
  public:
    // umask sets the new mask and returns the previous one in the same call.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

// Every fresh download is checked each way its temporary file can be made: without a name (where the
// file system has them, as here), linked by its descriptor or through /proc, and named from the start
// (where the file system has no unnamed files).
class FreshDownload : public ::testing::TestWithParam<TemporaryKind> {
  protected:
    [[nodiscard]] Result<DownloadFile> create(const fs::path& target) const {
        return DownloadFile::create(target, GetParam());
    }
    // The automatic kind counts as unnamed, so these tests need a temporary folder whose file
    // system offers unnamed files.
    [[nodiscard]] bool unnamed() const { return GetParam() != TemporaryKind::named; }
};

INSTANTIATE_TEST_SUITE_P(EachKind, FreshDownload,
                         ::testing::Values(TemporaryKind::automatic, TemporaryKind::unnamed_through_proc,
                                           TemporaryKind::named),
                         [](const auto& info) {
                             // The returned text becomes part of the test's name, where GoogleTest
                             // accepts letters, digits and underscores but no blanks or hyphens.
                             switch (info.param) {
                                 case TemporaryKind::automatic: return "unnamed";
                                 case TemporaryKind::unnamed_through_proc: return "unnamedThroughProc";
                                 case TemporaryKind::named: return "named";
                             }
                             return "unknown";
                         });

// The old mode 0640 differs from the private 0600 used while writing, so the test can tell whether
// the mode was carried over at the end.
TEST_P(FreshDownload, replacesAnExistingFileOnlyWhenKeptWithItsModeAndTheGivenTime) {
    TempTree tree;
    const auto target = tree.write("report.txt", "old content");
    ::chmod(target.c_str(), 0640);
    auto file = create(target);
    ASSERT_TRUE(file) << file.error();
    struct stat writing {};
    // Asks through the descriptor because an unnamed file has no path to look up.
    ASSERT_EQ(::fstat(file->fd(), &writing), 0);
    EXPECT_EQ(writing.st_mode & 07777, 0600u) << "the half-written copy is private";
    if (unnamed()) {
        EXPECT_TRUE(file->writing_path().empty());
        EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"report.txt"}) << "nothing to find while writing";
    } else {
        EXPECT_NE(file->writing_path(), target);
        // The temporary lies in the target's own folder: a rename can replace a file in one step
        // only within the same file system.
        EXPECT_EQ(file->writing_path().parent_path(), target.parent_path());
        EXPECT_EQ(mode_of(file->writing_path()), 0600u);
    }
    put(*file, "new");
    EXPECT_EQ(read_all(target), "old content") << "the old file stays whole while the download runs";

    // The argument is the modification time in seconds since 1970, and the check on st_mtim below
    // expects exactly this value.
    ASSERT_TRUE(file->keep(1'000'000'000));
    EXPECT_EQ(read_all(target), "new");
    EXPECT_EQ(mode_of(target), 0640u) << "the replaced file's own permission bits";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    // A second name left over from linking the unnamed file into the folder would make this 2.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"report.txt"}) << "no temporary file left";
}

// Covers the explicit discard, the drop without keep, and a target that did not exist before. In
// the last case the folder must look as if no download had been started.
TEST_P(FreshDownload, discardLeavesTheOldFileAndNoTemporary) {
    TempTree tree;
    const auto target = tree.write("keep.bin", "precious");
    {
        auto file = create(target);
        ASSERT_TRUE(file) << file.error();
        put(*file, "partial");
        file->discard();
    }
    {
        auto dropped = create(target);
        ASSERT_TRUE(dropped) << dropped.error();
        put(*dropped, "also partial");
    }  // dropped without keep: discarded
    EXPECT_EQ(read_all(target), "precious");
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"keep.bin"});

    const auto fresh = tree.path("new.bin");
    auto file = create(fresh);
    ASSERT_TRUE(file) << file.error();
    put(*file, "never kept");
    file->discard();
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"keep.bin"});
}

// New files start from 0666, and the mask 027 takes away group write and all rights of others:
// 0666 less 027 is 0640.
TEST_P(FreshDownload, aNewFileGetsTheUsualModeLessTheUmaskAndAppearsOnlyWhenKept) {
    const ScopedUmask mask(027);
    EXPECT_EQ(process_umask(), 027u);
    TempTree tree;
    const auto target = tree.path("fresh.txt");
    auto file = create(target);
    ASSERT_TRUE(file) << file.error();
    put(*file, "x");
    EXPECT_FALSE(fs::exists(target)) << "no half-written file under the target's name";
    if (unnamed()) {
        EXPECT_TRUE(names_in(tree.root()).empty());
    }
    // Without a time the modification time is left alone; mode and content are still finished as
    // usual.
    ASSERT_TRUE(file->keep(std::nullopt));
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(read_all(target), "x");
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"fresh.txt"});
}

// The target is absent when the download starts and present when it ends. Linking a file to a name
// that is taken fails, so keep has to replace the name and cannot rely on what create saw.
TEST_P(FreshDownload, aFileMadeUnderTheNameMeanwhileIsReplacedWhole) {
    TempTree tree;
    const auto target = tree.path("late.txt");
    auto file = create(target);
    ASSERT_TRUE(file) << file.error();
    put(*file, "downloaded");
    tree.write("late.txt", "made by someone else while the download ran");
    ASSERT_TRUE(file->keep(std::nullopt));
    EXPECT_EQ(read_all(target), "downloaded");
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"late.txt"});
}

TEST_P(FreshDownload, aLinkToAFileKeepsTheLinkAndReplacesWhereItLeads) {
    TempTree tree;
    const auto real = tree.write("data/real.txt", "old");
    const auto link = tree.link(real.string(), "shortcut.txt");
    auto file = create(link);
    ASSERT_TRUE(file) << file.error();
    // Only a named temporary has a path to compare. It must lie next to the real file in "data",
    // not next to the link.
    if (!unnamed()) {
        EXPECT_EQ(file->writing_path().parent_path(), real.parent_path());
    }
    put(*file, "new");
    ASSERT_TRUE(file->keep(std::nullopt));
    // Renaming over the link's own path would have turned it into a regular file and left the real
    // one with its old content.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_all(real), "new");
    EXPECT_EQ(names_in(real.parent_path()), std::vector<std::string>{"real.txt"});
}

// The error shows up at create, before any bytes are fetched, and is the plain system message with
// its number.
TEST_P(FreshDownload, aMissingFolderFailsWithTheSystemsCause) {
    TempTree tree;
    const auto refused = create(tree.path("nowhere/file"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
}

TEST_P(FreshDownload, aNameTheFolderLosesBeforeTheEndIsTheAnswer) {
    TempTree tree;
    const auto folder = tree.mkdir("gone");
    const auto target = folder / "file.txt";
    auto file = create(target);
    ASSERT_TRUE(file) << file.error();
    put(*file, "bytes");
    // The open descriptor survives this, so the bytes remain writable; what is lost is the place
    // for the name, and keep is the first to find out.
    fs::remove_all(folder);
    const auto kept = file->keep(std::nullopt);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "No such file or directory (os error 2)");
    // keep does not make the folder again in order to succeed.
    EXPECT_FALSE(fs::exists(folder));
}

TEST(DownloadFile, specialFilesAreWrittenInPlaceAndNeverRemoved) {
    TempTree tree;
    const auto fifo = tree.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader comes first: with O_NONBLOCK it opens at once, whereas opening a pipe for writing
    // without a reader would block or fail.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto file = DownloadFile::create(fifo);
    ASSERT_TRUE(file) << file.error();
    // A pipe has no old content to protect and must not be replaced by a regular file, so it is
    // written directly.
    EXPECT_EQ(file->writing_path(), fifo);
    put(*file, "through");
    char got[16] = {};
    // "through" has 7 bytes, and they are readable before any keep.
    EXPECT_EQ(::read(reader, got, sizeof got), 7);
    file->discard();
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo)) << "a cancelled download never removes what it did not create";

    const auto folder = tree.mkdir("folder");
    // A folder is refused at create, so it cannot be replaced by a file later.
    const auto refused = DownloadFile::create(folder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
}

// Appending works on the target itself, without a temporary. A discard therefore leaves the bytes
// written so far, and a later resume can continue from them.
TEST(DownloadFile, appendKeepsTheOldBytesWhateverHappens) {
    TempTree tree;
    const auto target = tree.write("part.bin", "first-");
    {
        auto file = DownloadFile::append(target);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->writing_path(), target);
        put(*file, "second");
        file->discard();
    }
    EXPECT_EQ(read_all(target), "first-second");
    const auto missing = DownloadFile::append(tree.path("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(tree.path("missing"))) << "a resume never creates the file";
}

// Only a segment that is exactly ".." counts, whether first, in the middle or last. Dots inside a
// longer name such as "..hidden" or "a..b" do not.
TEST(DownloadFile, parentSegmentsAreFoundInAnyPosition) {
    EXPECT_TRUE(has_parent_segment("/home/me/../.bashrc"));
    EXPECT_TRUE(has_parent_segment("../x"));
    EXPECT_TRUE(has_parent_segment("/a/b/.."));
    EXPECT_FALSE(has_parent_segment("/home/me/..hidden"));
    EXPECT_FALSE(has_parent_segment("/home/me/a..b/c."));
    EXPECT_FALSE(has_parent_segment("/"));
}

}  // namespace
}  // namespace velmoxia::sftp
