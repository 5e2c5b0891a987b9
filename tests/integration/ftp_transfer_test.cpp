// FTP uploads and downloads against real servers: progress events, skip, cancellation (also while
// waiting for the session), large files, and one transfer after another on one session.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "support/ftp_harness.h"
#include "support/temp_tree.h"
#include "transfer/ftp_transfer.h"
#include "util/ids.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;
using transfer::FtpTransferRequest;

// Runs single FTP uploads and downloads on one open TLS session and checks both the bytes on disk
// and the progress events, which are found by transfer id. The fixture's upload() and download()
// return when the transfer has ended. start_on_workers instead spawns the task and returns a
// future at once, which lets a test cancel a transfer or queue others while it runs. Transfers in
// a test share session_, so each needs its own id to keep events and cancellations apart.
template <class T>
std::future<T> start_on_workers(asio::awaitable<T> task) {
    // The promise is shared because this function returns while the task is still running; the
    // copy given to the task keeps it alive until the result is delivered.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    runtime::spawn(detail::deliver(std::move(task), promise));
    return future;
}

// A xorshift generator with a fixed start, so every run gets the same bytes and a lost, repeated
// or shifted block shows up in the comparison. The low 8 bits of each state are kept, which makes
// the first byte 0x63. The start must not be zero, because zero would stay zero for ever.
std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

class FtpTransfer : public ::testing::TestWithParam<FtpServerKind> {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_FTP(GetParam());
        auto made = TestCa::make(ca_dir_.path(), "transfer");
        ASSERT_TRUE(made.ok()) << made.error();
        env_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", made->ca_pem.string());
        auto started = FtpServer::start(GetParam(), *made);
        ASSERT_TRUE(started.ok()) << started.error();
        server_ = std::move(*started);
        auto work = server_->make_work_dir("ftp");
        ASSERT_TRUE(work.ok()) << work.error();
        work_ = *work;
        // The last argument asks for TLS on every server kind; this suite has no plain variant.
        session_ = open_session(settings_for(server_->port(), server_->user(), server_->password(), true));
        ASSERT_TRUE(session_);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!work_.empty()) fs::remove_all(work_, ignored);
    }

    // The cancel-all generation is read when the request is built, not when the transfer starts.
    // Without an action the request leaves open what to do with an existing target.
    FtpTransferRequest request(const std::string& id, const fs::path& local, const std::string& remote,
                               std::optional<std::string> action = std::nullopt) {
        return {id, local.string(), remote, std::move(action), h.state->cancel_all_generation()};
    }
    Result<void> upload(FtpTransferRequest r) {
        return h.await(transfer::ftp_upload_file(h.app, h.state, session_, std::move(r)));
    }
    Result<void> download(FtpTransferRequest r) {
        return h.await(transfer::ftp_download_file(h.app, h.state, session_, std::move(r)));
    }
    std::vector<Json> events(const std::string& id) { return h.payloads("sftp:progress:" + id); }
    [[nodiscard]] std::string remote(const std::string& name) const { return (work_ / name).string(); }

    FtpHarness h;
    TempDir ca_dir_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<FtpServer> server_;
    // Declared after server_, so the fixture lets go of the session before the server is
    // destroyed.
    std::shared_ptr<ftp::FtpSession> session_;
    fs::path work_;
    TempTree local_;
};

TEST_P(FtpTransfer, uploadAndDownloadReportStartAndSuccessAndCopyEveryByte) {
    // 3,145,745 bytes: the odd 17 make the last block a partial one for any power-of-two buffer
    // larger than one byte.
    const std::string bytes = pattern_bytes(3 * 1024 * 1024 + 17);
    const auto source = local_.write("source.bin", bytes);
    // The remote folders do not exist yet, nor does the local "down" further on, so both
    // directions have to create the parents of their target.
    ASSERT_TRUE(upload(request("ul-1", source, remote("in a/folder/up.bin"))).ok());
    EXPECT_EQ(read_file(work_ / "in a/folder/up.bin"), bytes);
    const auto up = events("ul-1");
    ASSERT_GE(up.size(), 2u);
    EXPECT_EQ(up.front()["bytes_transferred"], 0);
    EXPECT_EQ(up.front()["total_bytes"], bytes.size());
    EXPECT_EQ(up.back()["is_complete"], true);
    EXPECT_EQ(up.back()["bytes_transferred"], bytes.size());
    EXPECT_TRUE(up.back()["error"].is_null());

    const auto target = local_.path("down/copy.bin");
    ASSERT_TRUE(download(request("dl-1", target, remote("in a/folder/up.bin"))).ok());
    EXPECT_EQ(read_file(target), bytes);
    const auto down = events("dl-1");
    EXPECT_EQ(down.front()["total_bytes"], bytes.size());
    EXPECT_EQ(down.back()["bytes_transferred"], bytes.size());
    // The name reported for a download comes from the remote path, not from the local "copy.bin".
    EXPECT_EQ(down.back()["file_name"], "up.bin");
}

TEST_P(FtpTransfer, largeFilesRoundTripIdentically) {
    const std::string bytes = pattern_bytes(100 * 1024 * 1024);
    const auto source = local_.write("big.bin", bytes);
    ASSERT_TRUE(upload(request("ul-big", source, remote("big.bin"))).ok());
    EXPECT_EQ(fs::file_size(work_ / "big.bin"), bytes.size());
    const auto back = local_.path("big.back");
    ASSERT_TRUE(download(request("dl-big", back, remote("big.bin"))).ok());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print two 100 MiB strings on a
    // mismatch.
    EXPECT_TRUE(read_file(back) == bytes);
}

TEST_P(FtpTransfer, skipLeavesBothSidesAlone) {
    const auto source = local_.write("s.txt", "new");
    ASSERT_TRUE(upload(request("ul-a", source, remote("s.txt"))).ok());
    const auto other = local_.write("t.txt", "other content");
    ASSERT_TRUE(upload(request("ul-skip", other, remote("s.txt"), "skip")).ok());
    EXPECT_EQ(read_file(work_ / "s.txt"), "new");
    const auto skipped = events("ul-skip");
    // A skipped transfer sends a single event, without a start event before it. Its total is the
    // size of the local source, 13 bytes for "other content", not the 3 bytes already on the
    // server.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0]["error"], "Skipped (file exists)");
    EXPECT_EQ(skipped[0]["total_bytes"], 13);

    ASSERT_TRUE(download(request("dl-skip", other, remote("s.txt"), "skip")).ok());
    EXPECT_EQ(read_file(other), "other content");
    // The local file is longer (13 bytes) than the remote one (3), so there is nothing to continue
    // from; "resume" must end with the remote content alone and no old tail.
    ASSERT_TRUE(download(request("dl-resume", other, remote("s.txt"), "resume")).ok());
    EXPECT_EQ(read_file(other), "new");
}

TEST_P(FtpTransfer, cancellingMidwayKeepsAnOldLocalFileAndTheNextTransferWorks) {
    const std::string bytes = pattern_bytes(64 * 1024 * 1024);
    const auto source = local_.write("big.bin", bytes);
    ASSERT_TRUE(upload(request("ul-0", source, remote("big.bin"))).ok());

    const auto old_file = local_.write("old.bin", "old content");
    auto running = start_on_workers(transfer::ftp_download_file(h.app, h.state, session_,
                                                                 request("dl-cancel", old_file, remote("big.bin"))));
    // The first progress event shows that the download is under way, and 64 MiB leave time for the
    // cancellation to arrive before the end.
    ASSERT_TRUE(h.wait_for_event("sftp:progress:dl-cancel", 1).has_value());
    h.state->cancel_transfer("dl-cancel");
    // get() blocks until the transfer has wound up, so the checks on disk below do not race with
    // it.
    auto outcome = running.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "Transfer cancelled by user");
    EXPECT_EQ(read_file(old_file), "old content");
    EXPECT_EQ(events("dl-cancel").back()["error"], "Transfer cancelled by user");
    // The two entries are big.bin and old.bin; a third would be a leftover of the cancelled
    // download.
    EXPECT_EQ(std::distance(fs::directory_iterator(local_.root()), {}), 2) << "no temporary file left";

    // The same cancellation with no earlier file at the target: nothing may appear there, not even
    // a partial file.
    const auto fresh = local_.path("fresh.bin");
    auto fresh_run = start_on_workers(
        transfer::ftp_download_file(h.app, h.state, session_, request("dl-fresh", fresh, remote("big.bin"))));
    ASSERT_TRUE(h.wait_for_event("sftp:progress:dl-fresh", 1).has_value());
    h.state->cancel_transfer("dl-fresh");
    EXPECT_FALSE(fresh_run.get().ok());
    EXPECT_FALSE(fs::exists(fresh));

    // The session was reconnected after the cancellation: the next transfer works.
    const auto next = local_.path("next.txt");
    ASSERT_TRUE(upload(request("ul-next", local_.write("n.txt", "next"), remote("n.txt"))).ok());
    ASSERT_TRUE(download(request("dl-next", next, remote("n.txt"))).ok());
    EXPECT_EQ(read_file(next), "next");
}

TEST_P(FtpTransfer, transfersOfOneSessionRunOneAfterTheOther_andACancelWhileWaitingTouchesNothing) {
    const std::string bytes = pattern_bytes(32 * 1024 * 1024);
    ASSERT_TRUE(upload(request("ul-0", local_.write("big.bin", bytes), remote("big.bin"))).ok());
    const auto first_target = local_.path("first.bin");
    const auto second_target = local_.path("second.bin");
    const auto waiting_target = local_.path("waiting.bin");
    auto first = start_on_workers(
        transfer::ftp_download_file(h.app, h.state, session_, request("dl-first", first_target, remote("big.bin"))));
    // Waiting for this event makes sure that the first download has the session before the other
    // two are started.
    ASSERT_TRUE(h.wait_for_event("sftp:progress:dl-first", 1).has_value());
    auto waiting = start_on_workers(transfer::ftp_download_file(
        h.app, h.state, session_, request("dl-waiting", waiting_target, remote("big.bin"))));
    auto second = start_on_workers(transfer::ftp_download_file(
        h.app, h.state, session_, request("dl-second", second_target, remote("big.bin"))));
    h.state->cancel_transfer("dl-waiting");
    ASSERT_TRUE(first.get().ok());
    ASSERT_TRUE(second.get().ok());
    auto cancelled = waiting.get();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), "Transfer cancelled by user");
    EXPECT_FALSE(fs::exists(waiting_target));
    // Cancelled while queued, the transfer must not even report a start.
    EXPECT_TRUE(events("dl-waiting").empty());

    // The second started only after the first had finished.
    const auto all = h.sink->events();
    // first_done ends as the index of the first download's last completion event, second_start as
    // that of the second's earliest event. Zero can stand for "not seen yet" because an event of
    // the first download was recorded before the second was started. If the second never reports,
    // the comparison below fails.
    std::size_t first_done = 0;
    std::size_t second_start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == "sftp:progress:dl-first" && Json::parse(all[i].payload)["is_complete"] == true)
            first_done = i;
        if (all[i].name == "sftp:progress:dl-second" && second_start == 0) second_start = i;
    }
    EXPECT_LT(first_done, second_start);
    EXPECT_EQ(read_file(second_target), bytes);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTransfer,
                         ::testing::Values(FtpServerKind::Vsftpd, FtpServerKind::Proftpd, FtpServerKind::PureFtpd),
                         [](const auto& info) {
                             std::string name(ftp_server_name(info.param));
                             // googletest accepts letters, digits and underscores in these names,
                             // so a hyphen has to go: "pure-ftpd" would become "pureftpd".
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace velmoxia::testing
