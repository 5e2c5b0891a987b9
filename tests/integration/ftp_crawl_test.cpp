// The FTP download scan against the scripted server: tasks, local paths, events, cancellation and
// names that must never lead outside the chosen folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/ftp_harness.h"
#include "transfer/ftp_crawl.h"

namespace velmoxia::testing {
namespace {

using transfer::RemoteCrawlTask;

// Script for the fake server: "files" maps a path to its content and "listing" a folder to the
// lines it answers with. Three lines of /pub/docs carry names no crawl may use as a file or folder
// name: "../escape", "a/b" and "..". "/pub/docs " with a trailing blank is a separate folder with
// its own listing, so a trimmed path would return the wrong files.
Json docs_config() {
    Json config = Json::object();
    config["start_dir"] = "/home/u";
    config["files"] = Json::object({{"/pub/readme", "12345"}});
    config["listing"] = Json::object(
        {{"/pub/docs", Json::array({"-rw-r--r-- 1 u g 3 Jan 01 12:00 a.txt",
                                    "drwxr-xr-x 2 u g 4096 Jan 01 12:00 sub",
                                    "-rw-r--r-- 1 u g 1 Jan 01 12:00 ../escape",
                                    "-rw-r--r-- 1 u g 1 Jan 01 12:00 a/b",
                                    "drwxr-xr-x 2 u g 4096 Jan 01 12:00 ..",
                                    "-rw-r--r-- 1 u g 9 Jan 01 12:00 tmp"})},
         {"/pub/docs/sub", Json::array({"-rw-r--r-- 1 u g 5 Jan 01 12:00 b.txt"})},
         {"/pub/docs ", Json::array({"-rw-r--r-- 1 u g 2 Jan 01 12:00 c.txt "})}});
    return config;
}

// Gives a test a freshly scripted server and an open session on it. The session is declared after
// the server and the harness and is therefore released before them.
class FtpCrawl : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_FAKE_FTP();
        auto started = FakeFtpServer::start(docs_config());
        ASSERT_TRUE(started.ok()) << started.error();
        server_ = std::move(*started);
        session_ = open_session(settings_for(server_->port(), "u", "p", false));
        ASSERT_TRUE(session_);
    }

    // Runs the scan to its end and returns its result. It hands over the state's own cancel flag,
    // which is how cancel_all() on the harness reaches the scan.
    Result<std::vector<RemoteCrawlTask>> crawl(std::vector<std::string> paths, std::vector<std::string> patterns,
                                               std::string target) {
        return h.await(transfer::ftp_crawl_remote_paths(h.app, h.state->cancel_all_transfers, session_,
                                                        std::move(paths), std::move(patterns), std::move(target)));
    }

    FtpHarness h;
    std::unique_ptr<FakeFtpServer> server_;
    std::shared_ptr<ftp::FtpSession> session_;
};

TEST_F(FtpCrawl, aFolderGivesItsFilesBelowTheTargetAndNothingOutsideIt) {
    // The slashes at the end of the folder and the target must not double up or lose the folder's
    // name: "/pub/docs/" into "/home/u/dl/" gives "/home/u/dl/docs/a.txt".
    auto tasks = crawl({"/pub/docs/"}, {"docs/tmp"}, "/home/u/dl/");
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    EXPECT_EQ(*tasks, (std::vector<RemoteCrawlTask>{
                          // "tmp" is left out: the pattern is tested against the full path.
                          {"/pub/docs/a.txt", "/home/u/dl/docs/a.txt", "a.txt", 3},
                          {"/pub/docs/sub/b.txt", "/home/u/dl/docs/sub/b.txt", "b.txt", 5},
                      }));
    const auto events = h.payloads("sftp:crawl:progress");
    // How many events lie between the first and the last is left open. The final count of 2
    // directories is docs itself and sub.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), Json::parse(R"({"scan_type":"download","files":0,"directories":0})"));
    EXPECT_EQ(events.back(), Json::parse(R"({"scan_type":"download","files":2,"directories":2})"));
    // The working folder is put back where it was.
    const auto sent = server_->commands();
    EXPECT_EQ(sent.back(), "1 CWD /home/u");
}

TEST_F(FtpCrawl, namePatternsFilesAndTheRoot) {
    // "/" and "/pub/.." have no last name to create below the target and yield no task. The
    // pattern "sub" removes the folder together with its b.txt. A file selected directly lands
    // right under the target, with size 5 from its content "12345".
    auto tasks = crawl({"/pub/docs", "/pub/readme", "/", "/pub/.."}, {"tmp", "sub"}, "/dl");
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    EXPECT_EQ(*tasks, (std::vector<RemoteCrawlTask>{{"/pub/docs/a.txt", "/dl/docs/a.txt", "a.txt", 3},
                                                     {"/pub/readme", "/dl/readme", "readme", 5}}));
}

// "/pub/docs " and "/pub/docs" are two folders, and " c.txt " keeps its blanks; the target's blanks
// stay too (the downloads read a task's folder loosely, its final name never).
TEST_F(FtpCrawl, selectedPathsAndTheTargetAreUsedExactlyAsGiven) {
    auto tasks = crawl({"/pub/docs "}, {}, "/home/u/dl ");
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    EXPECT_EQ(*tasks, (std::vector<RemoteCrawlTask>{
                          {"/pub/docs /c.txt ", "/home/u/dl /docs /c.txt ", "c.txt ", 2}}));
    const auto sent = server_->commands();
    // The task's path alone could have been put together locally; the command log proves that the
    // blank reached the server.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "1 CWD /pub/docs "), sent.end());
}

TEST_F(FtpCrawl, aSelectedPathHoldingALineBreakRefusesTheScanBeforeAnythingIsSent) {
    const auto before = server_->commands().size();
    // The bad path comes second, so the check has to cover the whole selection before the first
    // folder is visited.
    auto tasks = crawl({"/pub/docs", "/pub/x\r\nDELE /pub/readme"}, {}, "/dl");
    ASSERT_FALSE(tasks.ok());
    EXPECT_EQ(tasks.error(), "Invalid path: contains control characters");
    EXPECT_EQ(server_->commands().size(), before);
    EXPECT_TRUE(h.payloads("sftp:crawl:progress").empty());
}

TEST_F(FtpCrawl, cancelAllEndsTheScanAfterPuttingTheFolderBack) {
    // The flag is already set when the scan starts, so it ends with the cancel error, yet it still
    // sends the closing CWD and reports two progress events.
    h.state->cancel_all();
    auto tasks = crawl({"/pub/docs"}, {}, "/dl");
    ASSERT_FALSE(tasks.ok());
    EXPECT_EQ(tasks.error(), "Download crawl cancelled by user");
    EXPECT_EQ(server_->commands().back(), "1 CWD /home/u");
    EXPECT_EQ(h.payloads("sftp:crawl:progress").size(), 2u);
    h.state->reset_cancel_all();
}

}  // namespace
}  // namespace velmoxia::testing
