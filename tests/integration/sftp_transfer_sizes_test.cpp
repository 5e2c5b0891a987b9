// Files of every size that matters go up and come back byte for byte, each with the events its size
// calls for; the pacing of progress events on a large file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "integration/sftp_transfer_rig.h"

namespace velmoxia::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1ULL << 20;
constexpr std::uint64_t kRequest = 261'120;  // the test server's READ and WRITE size
constexpr std::uint64_t kChunk = 65'536;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

double seconds_since(Clock::time_point began) {
    return std::chrono::duration<double>(Clock::now() - began).count();
}

// The events of one finished transfer of `size` bytes: the start event only past 128 KiB, progress
// events in between that grow and never claim the end, one last event reporting every byte; no
// progress event at all for a single chunk that went in under 100 ms.
void expect_events(const std::vector<Json>& events, std::uint64_t size, const std::string& id,
                   std::string_view direction, std::string_view name, double seconds) {
    ASSERT_FALSE(events.empty());
    std::size_t at = 0;
    if (size > 131'072) {
        EXPECT_EQ(
            to_json_text(events[0]),
            fmt::format(R"({{"transfer_id":"{}","file_name":"{}","direction":"{}","bytes_transferred":0,)"
                        R"("total_bytes":{},"speed_bytes_per_sec":0,"is_complete":false,"error":null}})",
                        id, name, direction, size));
        at = 1;
    }
    std::uint64_t last = 0;
    std::size_t progress = 0;
    for (; at + 1 < events.size(); ++at, ++progress) {
        const auto& event = events[at];
        EXPECT_FALSE(event["is_complete"].get<bool>());
        EXPECT_TRUE(event["error"].is_null());
        EXPECT_EQ(event["total_bytes"], size);
        const auto bytes = event["bytes_transferred"].get<std::uint64_t>();
        EXPECT_GT(bytes, last);
        EXPECT_LE(bytes, size);
        // Chunks of 64 KiB, cut afresh at every request of 255 KiB; the last one ends with the file.
        if (bytes != size) {
            EXPECT_EQ(bytes % kRequest % kChunk, 0u) << bytes;
        }
        EXPECT_GT(event["speed_bytes_per_sec"].get<std::uint64_t>(), 0u);
        last = bytes;
    }
    if (size <= kChunk && seconds < 0.1) {
        EXPECT_EQ(progress, 0u);
    }
    EXPECT_EQ(to_json_text(events.back()),
              fmt::format(R"({{"transfer_id":"{}","file_name":"{}","direction":"{}","bytes_transferred":{},)"
                          R"("total_bytes":{},"speed_bytes_per_sec":0,"is_complete":true,"error":null}})",
                          id, name, direction, size, size));
}

class SftpTransferSizes : public TransferTest {};

TEST_F(SftpTransferSizes, everySizeGoesUpAndComesBackByteForByte) {
    const std::vector<std::uint64_t> sizes{0,      10,      4'096,   4'097,     65'535,
                                           65'536, 131'072, 131'073, 10 * kMiB, 1024 * kMiB};
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(fmt::format("{} bytes", size));
        if (size > 100 * kMiB && kSanitized) {
            std::printf("the 1 GiB case runs in the unsanitized build only\n");
            continue;
        }
        const auto source = local.path(fmt::format("source-{}.bin", size));
        write_pattern(source, size, size + 1);
        const std::string remote = tree->path(fmt::format("up-{}.bin", size));
        const auto back = local.path(fmt::format("back-{}.bin", size));

        TransferArgs up{fresh_id("ul"), source.string(), remote, nullptr, size};
        auto began = Clock::now();
        const auto uploaded = upload(up);
        const double up_seconds = seconds_since(began);
        ASSERT_TRUE(uploaded) << uploaded.error();
        EXPECT_TRUE(uploaded->is_null());
        ASSERT_TRUE(same_bytes(source, remote));
        expect_events(progress(up.transfer_id), size, up.transfer_id, "upload", source.filename().string(),
                      up_seconds);

        TransferArgs down{fresh_id("dl"), remote, back.string(), "overwrite", size};
        began = Clock::now();
        const auto downloaded = download(down);
        const double down_seconds = seconds_since(began);
        ASSERT_TRUE(downloaded) << downloaded.error();
        ASSERT_TRUE(same_bytes(source, back));
        expect_events(progress(down.transfer_id), size, down.transfer_id, "download",
                      fmt::format("up-{}.bin", size), down_seconds);

        if (size >= 1024 * kMiB) {
            std::printf("1 GiB through the commands: upload %.0f MB/s, download %.0f MB/s\n",
                        size / 1e6 / up_seconds, size / 1e6 / down_seconds);
        }
        std::filesystem::remove(source);
        std::filesystem::remove(back);
        std::filesystem::remove(remote);
    }
}

// A small file is read whole before the remote file is open and handed to the WRITEs from there: a
// server without limits@openssh.com (gesftpserver, 32 KiB requests; ctest runs this again with it)
// gets it in more than one WRITE. Every byte arrives, with the local modification time, whether the
// page gave the size or not.
TEST_F(SftpTransferSizes, smallFilesAroundOneRequestGoUpWholeWithTheirTime) {
    const std::vector<std::uint64_t> sizes{32'767, 32'768, 32'769, 50'000, 65'535};
    for (const std::uint64_t size : sizes) {
        for (const bool size_given : {true, false}) {
            SCOPED_TRACE(fmt::format("{} bytes, size given: {}", size, size_given));
            const auto source = local.path(fmt::format("around-{}.bin", size));
            write_pattern(source, size, size + 7);
            set_mtime(source, 1'100'000'000 + static_cast<std::int64_t>(size));
            const std::string remote = tree->path(fmt::format("around-{}.bin", size));
            TransferArgs up{fresh_id("ul"), source.string(), remote, nullptr,
                            size_given ? Json(size) : Json(nullptr)};
            const auto uploaded = upload(up);
            ASSERT_TRUE(uploaded) << uploaded.error();
            EXPECT_TRUE(same_bytes(source, remote));
            EXPECT_EQ(mtime_of(remote), 1'100'000'000 + static_cast<std::int64_t>(size));
            const auto events = progress(up.transfer_id);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back()["bytes_transferred"].get<std::uint64_t>(), size);
            EXPECT_TRUE(events.back()["is_complete"].get<bool>());
            std::filesystem::remove(remote);
        }
    }
}

TEST_F(SftpTransferSizes, unknownSizesAreFoundOrLeftAtZero) {
    // fileSize null or 0: the upload asks the local file, the download the server.
    const auto source = local.write("ten.txt", "0123456789");
    TransferArgs up{fresh_id("ul"), source.string(), tree->path("ten.txt"), nullptr, 0};
    ASSERT_TRUE(upload(up));
    const auto up_events = progress(up.transfer_id);
    ASSERT_EQ(up_events.size(), 1u) << "ten bytes: no start event, one success event";
    EXPECT_EQ(up_events[0]["bytes_transferred"], 10);
    EXPECT_EQ(up_events[0]["total_bytes"], 10);

    TransferArgs down{fresh_id("dl"), tree->path("ten.txt"), local.text("ten-back.txt"), nullptr, nullptr};
    ASSERT_TRUE(download(down));
    const auto down_events = progress(down.transfer_id);
    ASSERT_EQ(down_events.size(), 1u);
    EXPECT_EQ(down_events[0]["total_bytes"], 10);
    EXPECT_EQ(read_bytes(local.path("ten-back.txt")), "0123456789");

    // A size the page got wrong: events show it until the success event reports what really came.
    TransferArgs wrong{fresh_id("ul"), source.string(), tree->path("ten-again.txt"), nullptr, 500'000};
    ASSERT_TRUE(upload(wrong));
    const auto wrong_events = progress(wrong.transfer_id);
    ASSERT_GE(wrong_events.size(), 2u);
    EXPECT_EQ(wrong_events.front()["total_bytes"], 500'000) << "the start event believes the page";
    EXPECT_EQ(wrong_events.back()["bytes_transferred"], 10);
    EXPECT_EQ(wrong_events.back()["total_bytes"], 10);
}

TEST_F(SftpTransferSizes, aFileOfAnotherSizeThanThePageSaidMovesWhole) {
    // The page's size shapes the requests (the last one ends there, one more looks for the end);
    // a file that has grown or shrunk since it was listed still moves whole, its true size in the
    // success event, and keeps its modification time both ways.
    struct Case {
        std::uint64_t size;
        std::uint64_t said;
    };
    const std::vector<Case> cases{{300'000, 4'096},        {4'096, 300'000},   {4'097, 4'096},
                                  {2 * kRequest + 1, 2 * kRequest}, {2 * kRequest, 2 * kRequest + 1},
                                  {10, 11},                {0, 4'096},         {5 * kRequest + 7, 1}};
    for (const auto& [size, said] : cases) {
        SCOPED_TRACE(fmt::format("{} bytes, said {}", size, said));
        const auto source = local.path(fmt::format("said-{}-{}.bin", size, said));
        write_pattern(source, size, size + said);
        set_mtime(source, 1'300'000'000);
        const std::string remote = tree->path(fmt::format("said-{}-{}.bin", size, said));
        const auto back = local.path(fmt::format("said-back-{}-{}.bin", size, said));

        TransferArgs up{fresh_id("ul"), source.string(), remote, nullptr, said};
        const auto uploaded = upload(up);
        ASSERT_TRUE(uploaded) << uploaded.error();
        ASSERT_TRUE(same_bytes(source, remote));
        EXPECT_EQ(mtime_of(remote), 1'300'000'000);
        ASSERT_FALSE(progress(up.transfer_id).empty());
        EXPECT_EQ(progress(up.transfer_id).back()["bytes_transferred"], size);
        EXPECT_EQ(progress(up.transfer_id).back()["is_complete"], true);

        TransferArgs down{fresh_id("dl"), remote, back.string(), "overwrite", said};
        const auto downloaded = download(down);
        ASSERT_TRUE(downloaded) << downloaded.error();
        ASSERT_TRUE(same_bytes(source, back));
        EXPECT_EQ(mtime_of(back), 1'300'000'000);
        ASSERT_FALSE(progress(down.transfer_id).empty());
        EXPECT_EQ(progress(down.transfer_id).back()["bytes_transferred"], size);
        EXPECT_EQ(progress(down.transfer_id).back()["total_bytes"], size);
    }
}

// Events with the instant they arrived, for the pacing test.
class TimedSink : public EventSink {
  public:
    void deliver(std::string name, std::string payload_json) override {
        std::lock_guard lock(mu_);
        arrivals_.push_back({std::move(name), Json::parse(payload_json), Clock::now()});
    }
    struct Arrival {
        std::string name;
        Json payload;
        Clock::time_point when;
    };
    std::vector<Arrival> arrivals(const std::string& name) {
        std::lock_guard lock(mu_);
        std::vector<Arrival> out;
        for (const auto& a : arrivals_)
            if (a.name == name) out.push_back(a);
        return out;
    }

  private:
    std::mutex mu_;
    std::vector<Arrival> arrivals_;
};

TEST_F(SftpTransferSizes, progressEventsComeAtMostTenTimesASecond) {
    auto timed = std::make_shared<TimedSink>();
    harness.app->events = Emitter(timed);
    const auto source = local.path("big.bin");
    write_pattern(source, 200 * kMiB, 3);
    const std::string remote = tree->path("big.bin");

    const auto check = [&](const std::string& id, double seconds) {
        const auto events = timed->arrivals("sftp:progress:" + id);
        std::vector<std::uint64_t> progress_bytes;
        for (const auto& a : events) {
            if (!a.payload["is_complete"].get<bool>() && a.payload["speed_bytes_per_sec"] != 0)
                progress_bytes.push_back(a.payload["bytes_transferred"].get<std::uint64_t>());
        }
        // The pacing rule itself is checked with fed instants beside the reporter; here only what holds
        // however slowly the machine runs: no more than ten a second over the whole transfer, and each
        // one further on than the one before.
        EXPECT_LE(progress_bytes.size(), static_cast<std::size_t>(seconds * 10) + 1);
        for (std::size_t i = 1; i < progress_bytes.size(); ++i)
            EXPECT_GT(progress_bytes[i], progress_bytes[i - 1]) << i;
        return progress_bytes.size();
    };

    TransferArgs up{fresh_id("ul"), source.string(), remote, nullptr, 200 * kMiB};
    auto began = Clock::now();
    ASSERT_TRUE(upload(up));
    const auto up_count = check(up.transfer_id, seconds_since(began));
    TransferArgs down{fresh_id("dl"), remote, local.text("big-back.bin"), nullptr, 200 * kMiB};
    began = Clock::now();
    ASSERT_TRUE(download(down));
    const auto down_count = check(down.transfer_id, seconds_since(began));
    EXPECT_GT(up_count + down_count, 0u) << "200 MiB each way takes more than 100 ms";
}

}  // namespace
}  // namespace velmoxia::testing
