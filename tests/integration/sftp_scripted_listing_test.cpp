// Folder listings against a scripted SFTP server behind the test sshd: answers in small batches, an
// error part-way through, and the READDIRs still on the wire when the listing ends.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integration/sftp_remote_rig.h"
#include "remote/listing.h"

namespace velmoxia::testing {
namespace {

// Replaces the server's SFTP subsystem with a script, then lists made-up folders whose path says
// what to serve: "/names/250/7" is 250 names in batches of 7, and "/fail/3" makes the third
// READDIR fail. SetUp must install the script before it reconnects, so that the session under test
// is served by it. The script gets the path of a log, which served() reads back to show which
// requests reached the server. The tests reuse one client after each listing or error, so an
// answer left over from an earlier request would spoil a later check.
class SftpScriptedListing : public RemoteTest {
  protected:
    void SetUp() override {
        RemoteTest::SetUp();
        // A skip or fatal failure in the base SetUp ends that function but not this one, so it has
        // to be checked before server and tree are used.
        if (IsSkipped() || HasFatalFailure()) return;
        const auto source = std::filesystem::path(VELMOXIA_TEST_ASSETS).parent_path() / "support" /
                            "scripted_sftp_server.py";
        std::ifstream in(source, std::ios::binary);
        const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(script.empty()) << source;
        const std::string copy = tree->write("scripted_sftp_server.py", script, 0755);
        log = tree->write("served.log", "", 0644);
        auto changed = set_sftp_subsystem(*server, "/usr/bin/python3 " + copy + " " + log);
        ASSERT_TRUE(changed) << changed.error();
        reconnect();
    }

    // Reads the log afresh on each call, so it can be polled while the server is still writing. A
    // log that cannot be opened gives an empty list.
    [[nodiscard]] std::vector<std::string> served() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Names are numbered from zero and padded to five digits: a count of 3 gives name-00000,
    // name-00001, name-00002.
    static std::vector<std::string> expected_names(int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(fmt::format("name-{:05}", i));
        return out;
    }

    std::string log;
};

TEST_F(SftpScriptedListing, batchesOfAnySizeComeWholeInTheServersOrder) {
    auto sftp = this->sftp();
    struct Case {
        int count;
        int batch;
    };
    // The pairs cover an empty folder, a batch larger than the folder, single names, a short last
    // batch (250 by 7 is 35 full batches and one of 5) and folders that end exactly on a batch
    // (1000 by 100, 64 by 64).
    for (const Case c : {Case{0, 5}, Case{1, 100}, Case{3, 1}, Case{250, 7}, Case{1000, 100}, Case{64, 64}}) {
        const auto listed = run_on_workers(sftp->read_dir(fmt::format("/names/{}/{}", c.count, c.batch)));
        ASSERT_TRUE(listed) << listed.error();
        std::vector<std::string> names;
        for (const auto& entry : *listed) names.push_back(entry.filename);
        EXPECT_EQ(names, expected_names(c.count)) << c.count << " names in batches of " << c.batch;
        // back() on an empty vector is undefined, and the folder of 0 names gets here. Elsewhere
        // the last size is the last index, 999 for 1000 names.
        if (!listed->empty()) {
            EXPECT_EQ(listed->back().attrs.size, static_cast<std::uint64_t>(c.count - 1));
            EXPECT_TRUE(listed->back().attrs.is_regular());
        }
    }
    // Every READDIR left on the wire at an end was answered and dropped: the session still pairs
    // each answer with its own request.
    const auto again = run_on_workers(sftp->read_dir("/names/10/3"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->size(), 10u);
    const auto real = run_on_workers(sftp->realpath("/some/where"));
    ASSERT_TRUE(real) << real.error();
    EXPECT_EQ(*real, "/some/where");
}

TEST_F(SftpScriptedListing, anErrorPartWayFailsTheListingWithTheServersText) {
    auto sftp = this->sftp();
    // With batches of 10, a failure at READDIR 5 comes after 40 good names, and the listing must
    // still be an error, not a short success.
    for (const int fail_at : {1, 2, 5}) {
        const auto listed = run_on_workers(sftp->read_dir(fmt::format("/names/400/10/fail/{}", fail_at)));
        ASSERT_FALSE(listed) << "failing READDIR " << fail_at;
        EXPECT_EQ(listed.error(), "Failure: scripted failure");
    }
    const auto text = run("sftp_list_remote", commands::sftp_list_remote, {{"path", "/names/400/10/fail/3"}});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Failed to read remote directory '/names/400/10/fail/3': Failure: scripted failure");

    const auto after = run_on_workers(sftp->read_dir("/names/25/10"));
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->size(), 25u);
}

TEST_F(SftpScriptedListing, aListingAsksForLittleMoreThanItNeeds) {
    auto sftp = this->sftp();
    const auto listed = run_on_workers(sftp->read_dir("/names/3/100"));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 3u);
    // The listing can return before the server has logged the close, so the log is polled until
    // its last line is "close".
    ASSERT_TRUE(eventually([&] {
        const auto lines = served();
        return !lines.empty() && lines.back() == "close";
    }));
    // The one batch, then end-of-folder for every READDIR still in flight, then the handle closed.
    const auto lines = served();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "h1 3");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], "h1 eof") << i;
    // One line for the batch, one for the close, and at most a full window of end-of-folder
    // answers between them.
    EXPECT_LE(lines.size(), 2u + sftp::SftpClient::kReaddirWindow);
}

}  // namespace
}  // namespace velmoxia::testing
