// Cancelling transfers against a real server: mid-stream (what each direction leaves behind), an id
// marked before its transfer starts, and a cancel-all that the page resets 350 ms later while a
// transfer over a slow link has not made its first check yet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "integration/sftp_transfer_rig.h"
#include "support/delay_relay.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLarge = 512ULL << 20;  // long enough to be caught mid-stream on loopback

// kLarge bytes that begin with 1 MiB of a pattern and go on as a hole: made in no time.
void write_large(const std::filesystem::path& path, std::uint64_t seed) {
    write_pattern(path, 1 << 20, seed);
    std::filesystem::resize_file(path, kLarge);
}

class SftpTransferCancel : public TransferTest {
  protected:
    // Waits for the start event and the first progress event, then marks the transfer cancelled.
    void cancel_mid_stream(const std::string& id) {
        ASSERT_TRUE(harness.wait_for_event("sftp:progress:" + id, 2)) << "no progress event";
        harness.state->cancel_transfer(id);
    }

    // The command failed as cancelled, its last event says so, and that event's byte count.
    std::uint64_t expect_cancelled(std::future<Result<Json>>& running, const std::string& id) {
        const auto outcome = running.get();
        EXPECT_FALSE(outcome);
        if (outcome) return 0;
        EXPECT_EQ(outcome.error(), "Transfer cancelled by user");
        const auto events = progress(id);
        EXPECT_FALSE(events.empty());
        if (events.empty()) return 0;
        const Json& last = events.back();
        EXPECT_TRUE(last["is_complete"].get<bool>());
        EXPECT_EQ(last["error"], "Transfer cancelled by user");
        EXPECT_EQ(last["speed_bytes_per_sec"], 0);
        return last["bytes_transferred"].get<std::uint64_t>();
    }

    [[nodiscard]] std::vector<std::string> local_names(const std::filesystem::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SftpTransferCancel, aCancelledUploadLeavesTheRemoteFileAsFarAsItGot) {
    const auto source = local.path("large.bin");
    write_large(source, 5);
    const std::string remote = tree->write("existing.bin", "an older, complete file");
    TransferArgs args{fresh_id("ul"), source.string(), remote, "overwrite", kLarge};
    auto running = start_upload(args);
    cancel_mid_stream(args.transfer_id);
    const std::uint64_t sent = expect_cancelled(running, args.transfer_id);

    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, kLarge);
    ASSERT_EQ(std::filesystem::file_size(remote), sent) << "the remote file holds what the event reports";
    std::ifstream in(source, std::ios::binary);
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(sent, 1 << 20)), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(read_bytes(remote).substr(0, head.size()), head);
}

TEST_F(SftpTransferCancel, aCancelledFreshDownloadLeavesNoLocalFile) {
    const std::string remote = tree->sized("large.bin", static_cast<off_t>(kLarge));
    const auto folder = local.mkdir("downloads");
    TransferArgs args{fresh_id("dl"), remote, (folder / "large.bin").string(), nullptr, kLarge};
    auto running = start_download(args);
    cancel_mid_stream(args.transfer_id);
    const std::uint64_t got = expect_cancelled(running, args.transfer_id);
    EXPECT_LT(got, kLarge);
    EXPECT_TRUE(local_names(folder).empty()) << "neither the file nor a temporary copy";
}

TEST_F(SftpTransferCancel, aCancelledOverwriteKeepsTheOldLocalFileWhole) {
    const std::string remote = tree->sized("large.bin", static_cast<off_t>(kLarge));
    const auto folder = local.mkdir("keep");
    const auto old = local.write("keep/large.bin", "the only copy of something precious");
    ::chmod(old.c_str(), 0604);
    set_mtime(old, 1'234'567'890);
    TransferArgs args{fresh_id("dl"), remote, old.string(), "overwrite", kLarge};
    auto running = start_download(args);
    cancel_mid_stream(args.transfer_id);
    expect_cancelled(running, args.transfer_id);
    EXPECT_EQ(read_bytes(old), "the only copy of something precious");
    EXPECT_EQ(mtime_of(old), 1'234'567'890);
    struct stat st {};
    ASSERT_EQ(::stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(local_names(folder), std::vector<std::string>{"large.bin"});
}

TEST_F(SftpTransferCancel, aCancelledResumeKeepsTheOldBytesAndTheNewOnes) {
    const std::string remote = tree->path("large.bin");
    write_large(remote, 9);
    tree->own(remote);
    const auto partial = local.path("large.bin");
    {
        std::ifstream in(remote, std::ios::binary);
        std::string head(100'000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(partial, std::ios::binary) << head;
    }
    TransferArgs args{fresh_id("dl"), remote, partial.string(), "resume", kLarge};
    auto running = start_download(args);
    ASSERT_TRUE(wait_for_progress(args.transfer_id));
    EXPECT_EQ(progress(args.transfer_id).front()["bytes_transferred"], 100'000) << "the start event";
    cancel_mid_stream(args.transfer_id);
    const std::uint64_t count = expect_cancelled(running, args.transfer_id);
    EXPECT_GT(count, 100'000u);
    ASSERT_EQ(std::filesystem::file_size(partial), count) << "the byte count includes the old bytes";
    std::ifstream in(remote, std::ios::binary);
    std::string expected(static_cast<std::size_t>(count), '\0');
    in.read(expected.data(), static_cast<std::streamsize>(expected.size()));
    EXPECT_TRUE(read_bytes(partial) == expected);
}

TEST_F(SftpTransferCancel, anIdCancelledBeforehandStopsAtTheFirstChunkUntilTheReset) {
    const auto source = local.write("small.txt", "0123456789");
    const std::string remote = tree->write("small.txt", "old remote");
    const std::string id = fresh_id("ul");
    harness.state->cancel_transfer(id);

    TransferArgs up{id, source.string(), remote, nullptr, 10};
    auto outcome = upload(up);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Transfer cancelled by user");
    auto events = progress(id);
    ASSERT_EQ(events.size(), 1u) << "ten bytes: no start event, just the cancelled one";
    EXPECT_EQ(events[0]["bytes_transferred"], 0);
    EXPECT_EQ(events[0]["total_bytes"], 10);
    EXPECT_EQ(read_bytes(remote), "") << "an overwrite empties the remote file before its first chunk";

    TransferArgs down{id, tree->write("other.txt", "abc"), local.text("other.txt"), nullptr, nullptr};
    outcome = download(down);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Transfer cancelled by user");
    EXPECT_FALSE(std::filesystem::exists(local.path("other.txt")));
    EXPECT_EQ(local_names(local.root()), std::vector<std::string>{"small.txt"});

    harness.state->reset_cancel_all();
    ASSERT_TRUE(upload(up)) << "after the reset the id can be used again";
    EXPECT_EQ(read_bytes(remote), "0123456789");
}

// A cancel-all reaches even a transfer that has not made its first check before the page clears the
// flag again. Over a 300 ms round trip a transfer spends far longer than 350 ms before its first
// chunk (opening the SFTP channel, STAT, OPEN), so without the cancel-all count it would miss it.
TEST_F(SftpTransferCancel, aCancelAllResetAfter350msStillStopsASlowTransfer) {
    DelayRelay relay(server->port(), 150ms);
    ASSERT_NE(relay.port(), 0);
    const std::string slow = connect_through(relay.port());

    const auto source = local.write("slow.txt", "will not arrive");
    const std::string remote_source = tree->write("remote.txt", "will not arrive either");
    TransferArgs up{fresh_id("ul"), source.string(), tree->path("slow.txt"), nullptr, nullptr};
    TransferArgs down{fresh_id("dl"), remote_source, local.text("slow-back.txt"), nullptr, nullptr};

    const TransferLog lines;
    for (const bool uploading : {true, false}) {
        SCOPED_TRACE(uploading ? "upload" : "download");
        auto running = uploading ? start_upload(up, slow) : start_download(down, slow);
        // The command's first line comes after it noted the count of cancel-alls.
        const std::string begun =
            fmt::format("Command sftp_{}: session='{}', transfer_id='{}'", uploading ? "upload" : "download",
                        slow, uploading ? up.transfer_id : down.transfer_id);
        ASSERT_TRUE(eventually([&] { return lines.mentions(begun); }));
        harness.state->cancel_all();
        std::this_thread::sleep_for(350ms);
        harness.state->reset_cancel_all();
        const std::string& id = uploading ? up.transfer_id : down.transfer_id;
        ASSERT_TRUE(progress(id).empty()) << "the transfer checked before the reset: the test proves nothing";
        expect_cancelled(running, id);
    }
    EXPECT_FALSE(std::filesystem::exists(local.path("slow-back.txt")));

    // Work started after the reset runs normally.
    TransferArgs again{fresh_id("ul"), source.string(), tree->path("slow.txt"), nullptr, nullptr};
    ASSERT_TRUE(start_upload(again, slow).get());
    EXPECT_EQ(read_bytes(tree->path("slow.txt")), "will not arrive");
}

}  // namespace
}  // namespace velmoxia::testing
