// The download folder scan over the real sshd: target paths, what is skipped, links, names that
// must not climb out of the target, pacing and cancellation.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "integration/sftp_transfer_rig.h"

namespace velmoxia::testing {
namespace {

// Runs the folder scan over small trees and checks the download tasks it returns and the counts it
// reports on the way; no file is fetched. Tests call scan, which leaves the session id to run, and
// compare its tasks through pairs, whose sorting makes them independent of the order of the walk.
// counts turns the recorded crawl events into pairs of files and folders, and a test that scans
// several times looks at the last pair.
class RemoteCrawl : public TransferTest {
  protected:
    Result<Json> scan(const std::vector<std::string>& paths, const std::string& target, Json patterns = nullptr) {
        return run("sftp_crawl_remote_paths", commands::sftp_crawl_remote_paths,
                   Json{{"paths", paths}, {"targetLocalDir", target}, {"ignorePatterns", patterns}});
    }
    // "<remote> -> <local>" of every task, sorted.
    static std::vector<std::string> pairs(const Json& tasks) {
        std::vector<std::string> out;
        for (const auto& t : tasks) out.push_back(t["remote_path"].get<std::string>() + " -> " + t["local_path"].get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts() {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& p : harness.payloads("sftp:crawl:progress")) {
            EXPECT_EQ(p["scan_type"], "download");
            out.emplace_back(p["files"].get<std::uint64_t>(), p["directories"].get<std::uint64_t>());
        }
        return out;
    }
};

// The scanned folder's own name is kept below the target, even when the remote path ends in a
// slash. So "/" gives "/site/a/b.txt", and an empty target gives the relative "site/a/b.txt".
TEST_F(RemoteCrawl, placesFilesBelowTheTargetForEveryFormOfTarget) {
    tree->mkdir("site");
    tree->mkdir("site/a");
    tree->write("site/a/b.txt", "bbb");
    const std::string site = tree->path("site");
    for (const auto& [target, base] : std::vector<std::pair<std::string, std::string>>{
             {"/home/u/Downloads/", "/home/u/Downloads/"}, {"/", "/"}, {"", ""}}) {
        auto tasks = scan({site + "/"}, target);
        ASSERT_TRUE(tasks) << tasks.error();
        EXPECT_EQ(pairs(*tasks), std::vector<std::string>{site + "/a/b.txt -> " + base + "site/a/b.txt"}) << target;
        EXPECT_EQ((*tasks)[0]["file_name"], "b.txt");
        EXPECT_EQ((*tasks)[0]["size"], 3);
        // A task has exactly four fields: remote_path, local_path, file_name and size.
        EXPECT_EQ((*tasks)[0].size(), 4u);
    }
    // One file and two folders: the scanned folder itself counts along with the one inside it.
    EXPECT_EQ(counts().back(), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
}

TEST_F(RemoteCrawl, theRootIsSkippedAnEmptyFolderCountsAndAMissingPathIsAFile) {
    tree->mkdir("empty");
    auto root = scan({"/"}, "/dl");
    ASSERT_TRUE(root) << root.error();
    EXPECT_TRUE(root->empty());
    // Even a scan with nothing to do sends two events, both with zero counts.
    EXPECT_EQ(counts(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 0}}));

    auto empty = scan({tree->path("empty")}, "/dl");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(counts().back(), std::make_pair(std::uint64_t{0}, std::uint64_t{1}));

    auto missing = scan({tree->path("gone.txt")}, "/dl");
    ASSERT_TRUE(missing) << missing.error();
    // A path that does not exist becomes a file task of size 0 instead of failing the scan.
    ASSERT_EQ(missing->size(), 1u);
    EXPECT_EQ((*missing)[0]["local_path"], "/dl/gone.txt");
    EXPECT_EQ((*missing)[0]["size"], 0);
}

TEST_F(RemoteCrawl, linksAreFilesIgnoredItemsAreLeftOutAndBackslashNamesStayInside) {
    tree->mkdir("s");
    tree->mkdir("s/node_modules");
    tree->write("s/node_modules/x.js", "x");
    // On the server "..\evil" is one plain name and not a step up, so its task has to stay below
    // /dl/s.
    tree->write("s/..\\evil", "e");
    tree->mkdir("s/sub");
    tree->link(tree->path("s/sub"), "s/to-sub");
    auto tasks = scan({tree->path("s")}, "/dl", Json::array({"node_modules"}));
    ASSERT_TRUE(tasks) << tasks.error();
    const std::string s = tree->path("s");
    EXPECT_EQ(pairs(*tasks), (std::vector<std::string>{s + "/..\\evil -> /dl/s/..\\evil", s + "/to-sub -> /dl/s/to-sub"}));
    for (const auto& t : *tasks) {
        if (t["file_name"] == "to-sub") {
            // The size of a link is the length of the path it holds, so this shows that the link
            // itself was looked at and not the folder behind it.
            EXPECT_EQ(t["size"], tree->path("s/sub").size());
        }
    }
}

TEST_F(RemoteCrawl, eventsComeAtLeastEveryTwentyRecords) {
    tree->mkdir("many");
    for (int d = 0; d < 4; ++d) {
        tree->mkdir(fmt::format("many/d{}", d));
        for (int i = 0; i < 250; ++i) tree->write(fmt::format("many/d{}/f{}", d, i), "");
    }
    auto tasks = scan({tree->path("many")}, "/dl");
    ASSERT_TRUE(tasks) << tasks.error();
    EXPECT_EQ(tasks->size(), 1000u);
    const auto c = counts();
    EXPECT_EQ(c.back(), std::make_pair(std::uint64_t{1000}, std::uint64_t{5}));
    // 1000 files and 5 folders (many and d0 to d3) make 1005 records; at most 20 to an event, that
    // needs at least 1005 / 20 = 50 events in whole numbers.
    EXPECT_GE(c.size(), 1005u / 20);
    // Files and folders count together as records. The numbers are unsigned, so a total that went
    // down would wrap to a huge value and fail here as well.
    for (std::size_t i = 1; i < c.size(); ++i) EXPECT_LE(c[i].first + c[i].second - c[i - 1].first - c[i - 1].second, 20u);
}

TEST_F(RemoteCrawl, aCancelAllStopsTheScan) {
    tree->mkdir("c");
    tree->write("c/f", "");
    harness.state->cancel_all();
    auto tasks = scan({tree->path("c")}, "/dl");
    // Reset before the assertions, since a failed ASSERT leaves the test at once and would skip
    // it.
    harness.state->reset_cancel_all();
    ASSERT_FALSE(tasks);
    EXPECT_EQ(tasks.error(), "Download crawl cancelled by user");
}

TEST_F(RemoteCrawl, anUnknownSessionIsNotFound) {
    // scan always goes with the test's own session, so the command is called directly here. With
    // no paths given, the error can only come from the session lookup.
    auto tasks = invoke_command(harness, "sftp_crawl_remote_paths", commands::sftp_crawl_remote_paths,
                                Json{{"sessionId", "nope"}, {"paths", Json::array()}, {"targetLocalDir", "/dl"}});
    ASSERT_FALSE(tasks);
    EXPECT_EQ(tasks.error(), "Session 'nope' not found");
}

}  // namespace
}  // namespace velmoxia::testing
