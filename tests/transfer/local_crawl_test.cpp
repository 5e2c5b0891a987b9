// The upload folder scan on real local trees: server paths per target, ignore patterns, links,
// pacing of the progress events, cancellation and unreadable folders.
#include "transfer/local_crawl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

#include "state/app_state.h"
#include "support/recording_sink.h"
#include "support/temp_tree.h"
#include "support/unprivileged.h"
#include "util/json.h"

namespace velmoxia::sftp {
namespace {

using testing::RecordingSink;
using testing::TempTree;

// Keeps the sink, the application state and the emitter of one scan together, so a test can run
// the crawl and then read the events it sent. The emitter is built from the sink and must stay
// declared after it.
struct Scan {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    Emitter events{sink};

    Result<LocalCrawlResult> run(const std::vector<std::string>& paths, const std::string& target,
                                 const std::vector<std::string>& patterns = {}) {
        // The cancel handle is made anew for each run, before the crawl starts, because it has to
        // notice a cancel-all that comes after this point.
        CrawlCancel cancel(state);
        return crawl_local_paths(events, cancel, paths, target, patterns);
    }

    // Turns the recorded events into pairs of files and directories, in the order they were sent.
    // Name and scan type are checked on the way, so a test that calls this also verifies them.
    [[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> counts() const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& e : sink->events()) {
            EXPECT_EQ(e.name, "sftp:crawl:progress");
            const auto payload = *parse_json(e.payload);
            EXPECT_EQ(payload["scan_type"], "upload");
            out.emplace_back(payload["files"].get<std::uint64_t>(), payload["directories"].get<std::uint64_t>());
        }
        return out;
    }
};

// Flattens the result into sorted text, "d " for directories and "f " for files. Folder iteration
// has no fixed order, so an unsorted comparison could fail at random.
std::vector<std::string> remote_paths(const LocalCrawlResult& r) {
    std::vector<std::string> out;
    for (const auto& d : r.directories) out.push_back("d " + d.remote_path);
    for (const auto& f : r.files) out.push_back("f " + f.remote_path);
    std::sort(out.begin(), out.end());
    return out;
}

// The parameter holds the target given to the crawl and the prefix expected in front of the
// selected folder's name.
class LocalCrawl : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(LocalCrawl, placesTheSelectedFolderBelowTheTarget) {
    TempTree tree;
    tree.write("site/a/b.txt", "12345");
    Scan scan;
    const auto& [target, base] = GetParam();
    auto result = scan.run({tree.text("site")}, target);
    ASSERT_TRUE(result) << result.error();
    // The selected folder is itself a directory record, not just the things inside it.
    EXPECT_EQ(remote_paths(*result),
              (std::vector<std::string>{"d " + base + "site", "d " + base + "site/a", "f " + base + "site/a/b.txt"}));
    ASSERT_EQ(result->files.size(), 1u);
    EXPECT_EQ(result->files[0].size, 5u);
    EXPECT_EQ(result->files[0].file_name, "b.txt");
    EXPECT_EQ(result->files[0].local_path, tree.text("site/a/b.txt"));
    // The first event is sent before anything has been counted, and the last one holds the final
    // totals: one file and the two directories "site" and "site/a".
    EXPECT_EQ(scan.counts().front(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
    EXPECT_EQ(scan.counts().back(), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
}

// A target that ends in a slash gets no second one, and a target without it gets one added. The
// double slash inside "/srv//x" is passed through as it is.
INSTANTIATE_TEST_SUITE_P(Targets, LocalCrawl,
                         ::testing::Values(std::make_pair("/srv/www/", "/srv/www/"), std::make_pair("/", "/"),
                                           std::make_pair("", ""), std::make_pair("/srv//x", "/srv//x/")));

// One ignored folder lies directly below the selection and one a level deeper, so the pattern has
// to match the name at either depth. The files inside them appear in no list.
TEST(LocalCrawlRules, anIgnoredFolderIsListedOnceAndNotEntered) {
    TempTree tree;
    tree.write("p/node_modules/x/y.js", "y");
    tree.write("p/src/node_modules/z.js", "z");
    tree.write("p/src/main.js", "m");
    Scan scan;
    auto result = scan.run({tree.text("p")}, "/srv", {"node_modules"});
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->ignored.size(), 2u);
    for (const auto& item : result->ignored) {
        EXPECT_EQ(item.item_name, "node_modules");
        EXPECT_TRUE(item.is_dir);
        EXPECT_EQ(item.matched_pattern, "node_modules");
    }
    EXPECT_EQ(remote_paths(*result), (std::vector<std::string>{"d /srv/p", "d /srv/p/src", "f /srv/p/src/main.js"}));
    const auto json = to_json(*result);
    EXPECT_EQ(json["ignored"][0].begin().key(), "local_path");
    // Compares the first two keys and the last one. Sorted keys would put "directories" first, so
    // this also shows that the JSON keeps the order in which keys were added.
    EXPECT_EQ(std::vector<std::string>({"files", "directories", "ignored"}),
              std::vector<std::string>({json.begin().key(), std::next(json.begin()).key(), std::prev(json.end()).key()}));
}

// A linked folder is not entered, so a link that leads back up the tree cannot make the scan run
// in circles.
TEST(LocalCrawlRules, linksBelowAFolderAreFilesOfTheirTargetAndLinkedFoldersAreIgnored) {
    TempTree tree;
    tree.write("s/real.bin", std::string(300, 'x'));
    tree.mkdir("elsewhere/inner");
    tree.link(tree.text("s/real.bin"), "s/to-file");
    tree.link(tree.text("elsewhere"), "s/to-folder");
    // The target does not exist. The link is still listed as a file, with size 0, and does not
    // fail the scan.
    tree.link(tree.text("missing"), "s/dangling");
    Scan scan;
    auto result = scan.run({tree.text("s")}, "/r");
    ASSERT_TRUE(result) << result.error();
    // Keyed by name because the order of the files is not fixed. The 300 for "to-file" is the size
    // of the target; the link's own size would be the length of the path it stores.
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& f : result->files) sizes[f.file_name] = f.size;
    EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{"real.bin", 300}, {"to-file", 300}, {"dangling", 0}}));
    ASSERT_EQ(result->ignored.size(), 1u);
    EXPECT_EQ(result->ignored[0].item_name, "to-folder");
    EXPECT_TRUE(result->ignored[0].is_dir);
    // There is no user pattern in this run, so the entry carries the fixed rule text in the
    // pattern field instead.
    EXPECT_EQ(result->ignored[0].matched_pattern, kLinkedFolderRule);
}

TEST(LocalCrawlRules, aBackslashInALocalNameStaysLiteralOnTheServer) {
    TempTree tree;
    // On a POSIX system a backslash is an ordinary character, so this creates one file with an odd
    // name. Turned into slashes, the server path would be "/srv/site/../../x", which is "/x" and
    // lies outside the target.
    tree.write("site/..\\..\\x", "x");
    Scan scan;
    auto result = scan.run({tree.text("site")}, "/srv");
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->files.size(), 1u);
    EXPECT_EQ(result->files[0].remote_path, "/srv/site/..\\..\\x");
}

// A selection can vanish between the choice and the scan; the crawl then succeeds with three empty
// lists.
TEST(LocalCrawlRules, aMissingSelectionGivesNothingAndNoError) {
    TempTree tree;
    Scan scan;
    auto result = scan.run({tree.text("nope")}, "/srv");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->files.empty() && result->directories.empty() && result->ignored.empty());
}

TEST(LocalCrawlRules, eventsComeAtLeastEveryTwentyRecords) {
    TempTree tree;
    // i % 10 spreads the files over ten folders of 100 each. With "big" itself that makes 11
    // directories and 1011 records.
    for (int i = 0; i < 1000; ++i) tree.write("big/d" + std::to_string(i % 10) + "/f" + std::to_string(i), "");
    Scan scan;
    auto result = scan.run({tree.text("big")}, "/srv");
    ASSERT_TRUE(result) << result.error();
    const auto counts = scan.counts();
    EXPECT_EQ(counts.back(), std::make_pair(std::uint64_t{1000}, std::uint64_t{11}));
    // Integer division: 1011 / 20 is 50, the smallest number of events that can cover the records
    // in steps of 20.
    EXPECT_GE(counts.size(), 1011u / 20);
    for (std::size_t i = 1; i < counts.size(); ++i) {
        const auto before = counts[i - 1].first + counts[i - 1].second;
        const auto now = counts[i].first + counts[i].second;
        // The counts are unsigned, so a total that went down would wrap to a huge difference and
        // fail here too.
        EXPECT_LE(now - before, 20u) << "event " << i;
    }
}

// Cancels all transfers when the scan reports for the third time.
class CancellingSink : public EventSink {
  public:
    explicit CancellingSink(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
    // Runs inside the crawl's own event call, which places the cancel in the middle of the scan
    // without a second thread. The test for equality makes it fire once.
    void deliver(std::string, std::string) override {
        if (++seen_ == 3) state_->cancel_all();
    }

  private:
    std::shared_ptr<AppState> state_;
    int seen_ = 0;
};

// The 201 records need at least ten events at one per 20 records, so the third one comes while
// most of the folder is still unread.
TEST(LocalCrawlRules, aCancelAllDuringTheScanFailsItWithNothingReturned) {
    TempTree tree;
    for (int i = 0; i < 200; ++i) tree.write("big/f" + std::to_string(i), "");
    auto state = std::make_shared<AppState>();
    Emitter events(std::make_shared<CancellingSink>(state));
    // Held by the test rather than by the Scan helper, so that it can be asked again after the
    // shared state has been reset.
    CrawlCancel cancel(state);
    auto result = crawl_local_paths(events, cancel, {tree.text("big")}, "/srv", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Upload crawl cancelled by user");
    // Reset by the page already: a scan that began before the cancel-all still stops.
    state->reset_cancel_all();
    EXPECT_TRUE(cancel.cancelled());
}

TEST(LocalCrawlRules, anUnreadableSubfolderIsListedWithoutItsContents) {
    // Root can read a folder whatever its mode, which would make the test pointless. When a result
    // comes back, the body has run in another process and only its outcome is reported here.
    if (auto run = testing::rerun_as_unprivileged()) {
        EXPECT_TRUE(run->passed) << run->output;
        return;
    }
    TempTree tree;
    tree.write("t/open/a", "a");
    tree.write("t/closed/b", "b");
    ::chmod(tree.text("t/closed").c_str(), 0);
    Scan scan;
    auto result = scan.run({tree.text("t")}, "/srv");
    ::chmod(tree.text("t/closed").c_str(), 0755);
    // The folder's mode is restored before this assertion, which leaves the test on failure. At
    // mode 0 an ordinary user could not empty the folder when the tree is cleared away.
    ASSERT_TRUE(result) << result.error();
    // "closed" keeps its directory record although its file "b" is missing, and the scan as a
    // whole succeeds.
    EXPECT_EQ(remote_paths(*result),
              (std::vector<std::string>{"d /srv/t", "d /srv/t/closed", "d /srv/t/open", "f /srv/t/open/a"}));
}

TEST(CrawlNames, onlyOnePlainComponentIsAName) {
    // The views are built with an explicit length where a NUL is inside; a plain literal would end
    // at it and test just "a".
    for (const std::string_view bad : std::vector<std::string_view>{"", ".", "..", "a/b", "/", std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(is_plain_name(bad)) << bad;
    }
    // Three dots and a leading dot are ordinary names, and "..\\evil" is one component because the
    // backslash does not separate anything here.
    for (const std::string_view good : std::vector<std::string_view>{"a", "..\\evil", "...", ".hidden", "a b"}) EXPECT_TRUE(is_plain_name(good)) << good;
}

}  // namespace
}  // namespace velmoxia::sftp
