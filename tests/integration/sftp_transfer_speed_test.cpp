// One large file each way through "sftp_upload" and "sftp_download" beside OpenSSH's sftp client
// with the same files, server and cipher, on loopback and over a 20 ms round trip. Not part of the
// normal run (several GiB moved):
//   velmoxia_tests --gtest_also_run_disabled_tests --gtest_filter='SftpTransferSpeed*'
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "remote/sftp_channel.h"
#include "integration/sftp_transfer_rig.h"
#include "sftp/client_stream.h"
#include "support/delay_relay.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Exactly 1 GiB (1,073,741,824 bytes). The same constant sizes the source file, goes into both
// transfer requests and feeds rate(), so changing it keeps the figures consistent.
constexpr std::uint64_t kSize = 1ULL << 30;

// Divides the full kSize by the time since began, in units of 10^6 bytes: 1073.74 MB in 2 s gives
// about 537 MB/s. It must be called right after a complete transfer, because the clock is read
// here and the bytes really moved are not looked at.
double rate(Clock::time_point began) {
    return kSize / 1e6 / std::chrono::duration<double>(Clock::now() - began).count();
}

// The engine's pipelined reader alone, discarding what it reads: what the link and the channel allow.
asio::awaitable<Result<std::uint64_t>> read_through(std::shared_ptr<sftp::SftpClient> client,
                                                    std::string path) {
    auto opening = client->open(path, sftp::open_flag::kRead);
    auto file = co_await std::move(opening);
    if (!file) co_return std::move(file).take_error();
    sftp::FileReader reader(client, *file, 0, sftp::StreamOptions{32});
    std::uint64_t total = 0;
    while (true) {
        auto reading = reader.next();
        auto chunk = co_await std::move(reading);
        if (!chunk) co_return std::move(chunk).take_error();
        // An empty chunk marks the end of the file and is the one way out that returns a total; a
        // failed open or read returns its error instead.
        if (chunk->empty()) break;
        total += chunk->size();
    }
    co_return total;
}

class SftpTransferSpeed : public TransferTest {
  protected:
    struct Rates {
        double ours_up = 0, ours_down = 0, theirs_up = 0, theirs_down = 0, engine_down = 0;
    };

    // The session id and the port must lead to the same server over the same link: our transfers
    // use the session, while OpenSSH dials the port. The upload leaves the remote file that both
    // the download and the bare reader then read, so it is removed after the reader has finished.
    Rates measure(const std::string& session_id, std::uint16_t port) {
        Rates r;
        const auto source = local.path("source.bin");
        // Written before any clock starts, and kept for the second call in the same test.
        if (!std::filesystem::exists(source)) write_pattern(source, kSize, 1);
        const std::string remote = tree->path("ours.bin");
        const auto back = local.path("ours-back.bin");
        std::filesystem::remove(back);
        std::filesystem::remove(remote);

        auto began = Clock::now();
        EXPECT_TRUE(
            start_upload({fresh_id("ul"), source.string(), remote, nullptr, kSize}, session_id).get());
        r.ours_up = rate(began);
        began = Clock::now();
        EXPECT_TRUE(
            start_download({fresh_id("dl"), remote, back.string(), nullptr, kSize}, session_id).get());
        r.ours_down = rate(began);
        // Compared after the rate was taken, so reading both files back does not count as transfer
        // time.
        EXPECT_TRUE(same_bytes(source, back));
        std::filesystem::remove(back);

        // The session and its SFTP client are fetched before the clock restarts, so engine_down
        // covers opening the remote file and reading it to the end.
        auto found = ssh::as_ssh_session(run_on_workers(harness.state->get_session(session_id)));
        auto client = run_on_workers(remote::session_sftp(found));
        began = Clock::now();
        const auto read = run_on_workers(read_through(*client, remote), std::chrono::seconds(300));
        EXPECT_TRUE(read && *read == kSize);
        r.engine_down = rate(began);
        std::filesystem::remove(remote);

        const std::string theirs = tree->path("theirs.bin");
        const auto theirs_back = local.path("theirs-back.bin");
        // Each call starts a new sftp process, so its time includes connecting and logging in,
        // while our transfers run on a session that is already open.
        const auto openssh = [&](const std::string& batch) {
            // The temporary stream closes at the end of this statement, so the command is on disk
            // before sftp reads it. Opening it again truncates the file, which lets "get" replace
            // the earlier "put".
            std::ofstream(keys.path() / "batch") << batch << "\n";
            const auto started = Clock::now();
            const auto run =
                run_program({"sftp", "-q", "-b", (keys.path() / "batch").string(), "-i", key.path.string(),
                             "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-P",
                             std::to_string(port), server->user() + "@127.0.0.1"});
            EXPECT_EQ(run.status, 0) << run.output;
            return rate(started);
        };
        r.theirs_up = openssh(fmt::format("put {} {}", source.string(), theirs));
        r.theirs_down = openssh(fmt::format("get {} {}", theirs, theirs_back.string()));
        std::filesystem::remove(theirs);
        std::filesystem::remove(theirs_back);
        return r;
    }

    void SetUp() override {
        TransferTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked here before server is used.
        if (IsSkipped() || HasFatalFailure()) return;
        auto made = make_ssh_keygen_key(keys.path(), "bench", "ed25519");
        ASSERT_TRUE(made) << made.error();
        key = *made;
        server->authorize(key.public_line);
    }

    TempDir keys;
    TestKey key;
};

TEST_F(SftpTransferSpeed, DISABLED_oneGibibyteEachWayBesideOpensshSftp) {
    const auto print = [](const char* link, const Rates& r) {
        std::printf(
            "%s: upload %.0f MB/s (OpenSSH %.0f, x%.2f), download %.0f MB/s (OpenSSH %.0f, x%.2f; "
            "the engine's reader alone %.0f)\n",
            link, r.ours_up, r.theirs_up, r.ours_up / r.theirs_up, r.ours_down, r.theirs_down,
            r.ours_down / r.theirs_down, r.engine_down);
    };
    const Rates loopback = measure(id, server->port());
    print("loopback", loopback);

    // The 10 ms delay makes a 20 ms round trip because it is met once in each direction.
    DelayRelay relay(server->port(), 10ms);
    ASSERT_NE(relay.port(), 0);
    const std::string slow = connect_through(relay.port());
    // OpenSSH gets the relay's port too, so both clients cross the same slow link.
    const Rates delayed = measure(slow, relay.port());
    print("20 ms round trip", delayed);

    // Ours may be up to a tenth slower: against 500 MB/s, 450 passes and 449 fails. The bare
    // reader's rate is printed but not checked.
    EXPECT_GE(loopback.ours_up, loopback.theirs_up * 0.9);
    EXPECT_GE(loopback.ours_down, loopback.theirs_down * 0.9);
    EXPECT_GE(delayed.ours_up, delayed.theirs_up * 0.9);
    EXPECT_GE(delayed.ours_down, delayed.theirs_down * 0.9);
}

}  // namespace
}  // namespace velmoxia::testing
