// Throughput of the SFTP engine beside OpenSSH's own sftp client on the same server and cipher
// (both sides' default, chacha20-poly1305). Not part of the normal run (1 GiB each way):
//   velmoxia_tests --gtest_also_run_disabled_tests --gtest_filter='SftpThroughput*'
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "remote/sftp_channel.h"
#include "sftp/client_stream.h"
#include "support/ssh_session_rig.h"
#include "util/ids.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;
namespace open_flag = sftp::open_flag;

// Times four transfers of the same size and fails if the engine drops below nine tenths of the
// speed of the sftp program. The engine goes first, through the download and upload coroutines on
// an already open session; the program then runs once per direction from a batch file. Both
// downloads read one source file made on the server beforehand, and both uploads write into the
// same folder there. The clock starts after the preparations, so making files and keys is not
// counted.
constexpr std::uint64_t kSize = 1ULL << 30;
constexpr std::size_t kPiece = 65'536;  // what a transfer hands over per chunk

double seconds_since(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Counts the bytes and drops them, so local disk speed plays no part. An empty chunk marks the end
// of the file. The parameters are taken by value because a coroutine can outlive the caller's
// temporaries, such as a path built in the call.
asio::awaitable<Result<std::uint64_t>> download(std::shared_ptr<sftp::SftpClient> sftp, std::string path) {
    auto file = co_await sftp->open(path, open_flag::kRead);
    if (!file) co_return std::move(file).take_error();
    sftp::FileReader reader(sftp, *file);
    std::uint64_t total = 0;
    while (true) {
        auto chunk = co_await reader.next();
        if (!chunk) co_return std::move(chunk).take_error();
        if (chunk->empty()) break;
        total += chunk->size();
    }
    co_return total;
}

asio::awaitable<Result<void>> upload(std::shared_ptr<sftp::SftpClient> sftp, std::string path) {
    auto file = co_await sftp->open(path, open_flag::kCreateTruncate);
    if (!file) co_return std::move(file).take_error();
    sftp::FileWriter writer(sftp, *file);
    const std::string piece(kPiece, 'u');
    // Sends whole pieces, so the total is exact because kSize is a multiple of kPiece: 16,384
    // pieces of 65,536 bytes. A size that is not a multiple would overshoot.
    for (std::uint64_t sent = 0; sent < kSize; sent += kPiece) {
        auto written = co_await writer.write(piece);
        if (!written) co_return written;
    }
    // The flush result is checked before the handle is closed, so an error it reports fails the
    // upload, and the wait for it is part of the measured time.
    auto flushed = co_await writer.flush();
    if (!flushed) co_return flushed;
    co_return co_await sftp->close(*file);
}

class SftpThroughput : public SessionTest {};

TEST_F(SftpThroughput, DISABLED_oneGibibyteEachWayBesideOpensshSftp) {
    open_session();
    auto opened = run_on_workers(remote::session_sftp(session));
    ASSERT_TRUE(opened) << opened.error();
    auto sftp = *opened;
    const std::string dir = fmt::format("/tmp/velmoxia-bench-{}", uuid_v4());
    ASSERT_TRUE(run_on_workers(sftp->mkdir(dir)));
    const std::string source = dir + "/source";
    ASSERT_TRUE(
        run_on_workers(session->run_command(fmt::format("head -c {} /dev/zero > {}", kSize, source), 120s)));

    auto began = std::chrono::steady_clock::now();
    const auto got = run_on_workers(download(sftp, source), 300s);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(*got, kSize);
    // Decimal megabytes per second: 1,073,741,824 bytes in 10 seconds is about 107 MB/s.
    const double ours_down = kSize / 1e6 / seconds_since(began);

    began = std::chrono::steady_clock::now();
    const auto put = run_on_workers(upload(sftp, dir + "/ours"), 300s);
    ASSERT_TRUE(put) << put.error();
    const double ours_up = kSize / 1e6 / seconds_since(began);

    // The sftp program makes its own connection, so it needs a key file on disk whose public half
    // the server accepts.
    TempDir keys;
    auto key = make_ssh_keygen_key(keys.path(), "bench", "ed25519");
    ASSERT_TRUE(key);
    server->authorize(key->public_line);
    const auto local = keys.path() / "local";
    {
        std::ofstream out(local, std::ios::binary);
        const std::string block(1 << 20, 'o');
        for (std::uint64_t i = 0; i < kSize / block.size(); ++i) out << block;
    }
    const auto openssh = [&](const std::string& batch) {
        // The temporary stream is closed at the end of this statement, so the batch file is
        // complete before sftp opens it.
        std::ofstream(keys.path() / "batch") << batch << "\n";
        const auto started = std::chrono::steady_clock::now();
        const auto run =
            run_program({"sftp", "-q", "-b", (keys.path() / "batch").string(), "-i", key->path.string(), "-o",
                         "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-P",
                         std::to_string(server->port()), server->user() + "@127.0.0.1"});
        // In batch mode sftp exits with a non-zero status when a get or put fails, so a failed
        // transfer cannot pass as a fast one.
        EXPECT_EQ(run.status, 0) << run.output;
        // The time covers the whole run of the program, including its start, connection and login.
        return kSize / 1e6 / seconds_since(started);
    };
    const double theirs_down = openssh(fmt::format("get {} /dev/null", source));
    const double theirs_up = openssh(fmt::format("put {} {}/theirs", local.string(), dir));
    // Deletes the server's folder through the local file system, which works because the server
    // runs on this machine.
    std::filesystem::remove_all(dir);

    std::printf("1 GiB download: engine %.0f MB/s, OpenSSH sftp %.0f MB/s\n", ours_down, theirs_down);
    std::printf("1 GiB upload:   engine %.0f MB/s, OpenSSH sftp %.0f MB/s\n", ours_up, theirs_up);
    // The margin allows for noise: against 500 MB/s the engine must reach 450.
    EXPECT_GE(ours_down, theirs_down * 0.9);
    EXPECT_GE(ours_up, theirs_up * 0.9);
}

}  // namespace
}  // namespace velmoxia::testing
