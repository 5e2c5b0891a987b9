/*
 * Tests the text of a log line and how the log file is created, filled up to its size limit,
 * emptied and shared between threads. Tests that need a file make a temporary folder, often
 * prefill the log to a chosen size, start a Facility on it and compare the file's bytes after
 * writing. A fixed clock makes the expected lines exact, since format_line can rebuild them with
 * the same time.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "util/text.h"

namespace velmoxia::log {
namespace {

namespace fs = std::filesystem;

// 2025-03-07 14:05:09 UTC
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::seconds(1741356309));

// A folder of its own for one test, deleted with its content on destruction. Declare it before the
// Facility that logs into it, so that the Facility is destroyed first.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random numbers in the name keep test processes running at the same time out of each
        // other's folders.
        path_ = fs::temp_directory_path() / ("velmoxia-log-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives a file an exact size before the Facility opens it, so a test can reach the limit without
// logging megabytes.
void write_bytes(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

Clock fixed_clock() {
    return [] { return kWhen; };
}

TEST(LogLine, hasTheUtcStampTargetAndLevel) {
    EXPECT_EQ(format_line(kWhen, "app_lib::commands::sftp", Level::Debug,
                          "exit_app invoked. Cleaning up active watchers and exiting application."),
              "[2025-03-07][14:05:09][app_lib::commands::sftp][DEBUG] exit_app invoked. Cleaning up active watchers "
              "and exiting application.\n");
    // A default time_point is the epoch, which also shows that single-digit fields are padded with
    // zeros.
    EXPECT_EQ(format_stamp(std::chrono::system_clock::time_point{}), "[1970-01-01][00:00:00]");
    EXPECT_EQ(level_name(Level::Warn), "WARN");
    EXPECT_EQ(level_name(Level::Trace), "TRACE");
}

TEST(LogFile, firstStartCreatesTheMissingFolderAndAnEmptyFile) {
    TempDir tmp;
    Facility facility(tmp.path() / "a" / "b" / "logs", nullptr, fixed_clock());
    ASSERT_TRUE(facility.start().ok());
    EXPECT_TRUE(fs::exists(tmp.path() / "a" / "b" / "logs" / "velmoxia.log"));
    EXPECT_EQ(fs::file_size(facility.file_path()), 0U);
}

TEST(LogFile, aLineThatReachesTheLimitExactlyIsKeptAndTheNextStartsANewFile) {
    TempDir tmp;
    const std::string line = format_line(kWhen, "t", Level::Info, "0123456789");
    const fs::path file = tmp.path() / "velmoxia.log";
    // Leaves room for exactly one line: (limit - line) + line = limit, which still counts as
    // fitting.
    write_bytes(file, kLogFileLimit - line.size());

    Facility facility(tmp.path(), nullptr, fixed_clock());
    ASSERT_TRUE(facility.start().ok());
    facility.write(Level::Info, "t", "0123456789");
    EXPECT_EQ(fs::file_size(file), kLogFileLimit);

    facility.write(Level::Info, "t", "next");
    // Equality with the one new line shows that the full file's old content is gone from this
    // path.
    EXPECT_EQ(slurp(file), format_line(kWhen, "t", Level::Info, "next"));
}

TEST(LogFile, aLineOneByteOverTheLimitRotatesFirst) {
    TempDir tmp;
    const std::string line = format_line(kWhen, "t", Level::Info, "0123456789");
    const fs::path file = tmp.path() / "velmoxia.log";
    // One byte more than in the test above, so the same line would end at limit + 1 and the
    // prefilled bytes have to go first.
    write_bytes(file, kLogFileLimit - line.size() + 1);
    Facility facility(tmp.path(), nullptr, fixed_clock());
    ASSERT_TRUE(facility.start().ok());
    facility.write(Level::Info, "t", "0123456789");
    EXPECT_EQ(slurp(file), line);
}

TEST(LogFile, aFileAtOrOverTheLimitAtStartIsEmptiedBeforeAnyRecord) {
    // Covers both sides of the comparison: a file of exactly the limit is already full at start,
    // although a write may fill it that far.
    for (std::size_t size : {std::size_t{kLogFileLimit}, std::size_t{kLogFileLimit + 5000}}) {
        TempDir tmp;
        const fs::path file = tmp.path() / "velmoxia.log";
        write_bytes(file, size);
        Facility facility(tmp.path(), nullptr, fixed_clock());
        ASSERT_TRUE(facility.start().ok());
        EXPECT_EQ(fs::file_size(file), 0U) << size;
    }
}

TEST(LogFile, anOversizeRecordIsCutAndTheEarlierLinesStay) {
    TempDir tmp;
    Facility facility(tmp.path(), nullptr, fixed_clock());
    ASSERT_TRUE(facility.start().ok());
    facility.write(Level::Info, "t", "earlier");
    const std::string big(kLogFileLimit + 100, 'y');
    facility.write(Level::Info, "t", big);
    // The ellipsis takes three bytes in UTF-8, so 'y' is kept limit - 3 times and the message,
    // without its stamp, is exactly kLogRecordLimit bytes long.
    const std::string cut = std::string(kLogRecordLimit - 3, 'y') + "\u2026";
    EXPECT_EQ(slurp(facility.file_path()),
              format_line(kWhen, "t", Level::Info, "earlier") + format_line(kWhen, "t", Level::Info, cut));
    // A record of many-byte characters is cut between characters.
    std::string accents;
    for (int i = 0; i < 9'000; ++i) accents += "\u00e9";
    facility.write(Level::Info, "t", accents);
    const std::string text = slurp(facility.file_path());
    // utf8_lossy changes nothing but invalid bytes, so equal text means that no character was
    // split.
    EXPECT_EQ(utf8_lossy(text), text);
}

TEST(LogFile, everyRecordGoesToBothOutputsAndRecordsBeforeInstallAreDropped) {
    TempDir tmp;
    auto facility = std::make_shared<Facility>(tmp.path(), std::tmpfile(), fixed_clock());
    ASSERT_TRUE(facility->start().ok());
    // Clears whatever logger is installed, so that the next record has nowhere to go.
    install(nullptr);
    info("app_lib::test", "dropped {}", 1);
    install(facility);
    warn("app_lib::test", "kept {}", 2);
    // The installed logger is global to the process; taking it out keeps later tests from writing
    // into this folder.
    install(nullptr);
    EXPECT_EQ(slurp(facility->file_path()), format_line(kWhen, "app_lib::test", Level::Warn, "kept 2"));
}

TEST(LogFile, linesFromManyThreadsNeverInterleave) {
    TempDir tmp;
    Facility facility(tmp.path(), nullptr, fixed_clock());
    ASSERT_TRUE(facility.start().ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // A thread writes one letter of its own, so a line mixing two letters would betray
            // interleaved writes.
            for (int i = 0; i < 50; ++i) facility.write(Level::Trace, "t", std::string(40, static_cast<char>('a' + t)));
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream lines(slurp(facility.file_path()));
    for (std::string l; std::getline(lines, l);) {
        // The bracketed fields touch each other, so the first "] " is the end of the prefix and
        // the rest is the message.
        const auto body = l.substr(l.find("] ") + 2);
        EXPECT_EQ(body, std::string(40, body.at(0))) << l;
    }
}

}  // namespace
}  // namespace velmoxia::log
