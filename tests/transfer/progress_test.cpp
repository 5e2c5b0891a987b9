/*
 * Checks the parts behind a transfer's progress events and its data stream: the JSON form, the
 * average speed, the pacing, buffer sizes, the number of requests in flight and the chunk loop
 * with its cancel checks. The reporter tests join several of them: a TransferReporter sends
 * through an Emitter into a recording sink, and the fixture parses the events back. The pacer is
 * given its time points by the test, while the reporter reads the real clock, so its tests allow
 * for some slack.
 */
#include "transfer/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>

#include "transfer/stream.h"
#include "support/recording_sink.h"

namespace velmoxia::sftp {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressPacer::Clock;

// The whole text is compared because parsing it back would hide a change in key order. The error
// key is present as null even when there is no error.
TEST(TransferProgress, jsonHasAllEightKeysInOrderWithNullError) {
    const TransferProgress progress{"ul-1", "a.txt", "upload", 5, 10, 7, false, std::nullopt};
    EXPECT_EQ(to_json_text(to_json(progress)),
              R"({"transfer_id":"ul-1","file_name":"a.txt","direction":"upload","bytes_transferred":5,)"
              R"("total_bytes":10,"speed_bytes_per_sec":7,"is_complete":false,"error":null})");
    const TransferProgress done{"dl", "b", "download", 0, 0, 0, true, "Transfer cancelled by user"};
    EXPECT_EQ(to_json(done)["error"], "Transfer cancelled by user");
    EXPECT_EQ(progress_event_name("ul-17-ab3-1"), "sftp:progress:ul-17-ab3-1");
}

// Zero or negative elapsed time gives 0 instead of a division by zero or a wrapped value.
TEST(TransferProgress, averageSpeedTruncatesAndGuardsItsEdges) {
    EXPECT_EQ(average_speed(1'000'000, 250ms), 4'000'000u);
    EXPECT_EQ(average_speed(10, 3s), 3u) << "3.33 truncated toward zero";
    EXPECT_EQ(average_speed(1'500, 1500ms), 1'000u) << "fractions of a second count";
    EXPECT_EQ(average_speed(1'000, 0ns), 0u);
    EXPECT_EQ(average_speed(1'000, -5ms), 0u);
    // The true rate would be a billion times the largest value, so the result is capped and does
    // not overflow.
    EXPECT_EQ(average_speed(std::numeric_limits<std::uint64_t>::max(), 1ns),
              std::numeric_limits<std::uint64_t>::max());
}

// due is not a plain question: when it answers true it also moves the time of the last event.
// After the hit at 100 ms, 150 ms is only 50 ms later and 200 ms is due again.
TEST(ProgressPacer, dueAfterOneHundredWholeMillisecondsSinceTheLastEvent) {
    const auto start = Clock::now();
    ProgressPacer pacer(start);
    EXPECT_FALSE(pacer.due(start));
    EXPECT_FALSE(pacer.due(start + 99ms));
    EXPECT_FALSE(pacer.due(start + 99'999us)) << "99.999 ms is 99 whole milliseconds";
    EXPECT_TRUE(pacer.due(start + 100ms));
    EXPECT_FALSE(pacer.due(start + 150ms)) << "the interval counts from the last event";
    EXPECT_TRUE(pacer.due(start + 200ms));
    // 1,000,000 bytes in 250 ms make 4,000,000 per second; measured from the last event at 200 ms
    // it would be 20,000,000.
    EXPECT_EQ(pacer.speed(1'000'000, start + 250ms), 4'000'000u) << "speed counts from the start";
}

// Totals between 4,096 and 65,536 get a buffer of exactly their size, smaller and larger ones are
// held at these limits, and a total of 0 gets the full 65,536.
TEST(TransferBuffer, sizeFollowsTheTotal) {
    struct Case {
        std::uint64_t total;
        std::size_t buffer;
    };
    for (const auto& c :
         {Case{0, 65'536}, Case{1, 4'096}, Case{10, 4'096}, Case{4'096, 4'096}, Case{4'097, 4'097},
          Case{65'535, 65'535}, Case{65'536, 65'536}, Case{131'073, 65'536}, Case{1ULL << 40, 65'536}}) {
        EXPECT_EQ(transfer_buffer_size(c.total), c.buffer) << c.total;
    }
}

// The counts are rounded up. 128 requests of 32,768 bytes make 4,194,304; 16 requests of 261,120
// make 4,177,920 and fall just short of that, so 17 are needed.
TEST(TransferStream, depthKeepsTheWantedBytesInFlight) {
    EXPECT_EQ(transfer_depth(261'120, kReadAheadBytes), 33u);
    EXPECT_EQ(transfer_depth(261'120, kWriteAheadBytes), 17u);
    EXPECT_EQ(transfer_depth(32'768, kWriteAheadBytes), 128u);
    EXPECT_EQ(transfer_depth(1'048'576, kWriteAheadBytes), 16u) << "never fewer than 16";
    // A request size of 0 gets the minimum and must not lead to a division by zero.
    EXPECT_EQ(transfer_depth(0, kReadAheadBytes), 16u);
}

TEST(TransferStream, clearChunksChecksBeforeEveryChunkButTheFirst) {
    int checks = 0;
    const auto never = [&checks] {
        ++checks;
        return false;
    };
    // 261,120 bytes are three chunks of 65,536 and one of 64,512, so there are three gaps between
    // chunks in which to check.
    const auto all = clear_chunks(261'120, 65'536, never);
    EXPECT_EQ(all.bytes, 261'120u);
    EXPECT_FALSE(all.cancelled);
    EXPECT_EQ(checks, 3) << "four chunks (the last one short), the first cleared by the caller";

    checks = 0;
    // The first check, before chunk two, lets it pass; the second, before chunk three, stops. Two
    // chunks are cleared: 2 x 65,536 = 131,072.
    const auto second_says_stop = [&checks] { return ++checks == 2; };
    const auto some = clear_chunks(261'120, 65'536, second_says_stop);
    EXPECT_EQ(some.bytes, 131'072u) << "the chunks before the refusing check go on";
    EXPECT_TRUE(some.cancelled);

    // The callback would refuse at once, but it is not asked, so even a cancelled transfer gets
    // its first chunk from here.
    const auto one = clear_chunks(10, 4'096, [] { return true; });
    EXPECT_EQ(one.bytes, 10u) << "one chunk: nothing left to check";
    EXPECT_FALSE(one.cancelled);

    std::vector<std::size_t> pieces;
    // The last piece is the remainder: 140,000 less 131,072 leaves 8,928.
    for_each_chunk(140'000, 65'536, [&pieces](std::size_t n) { pieces.push_back(n); });
    EXPECT_EQ(pieces, (std::vector<std::size_t>{65'536, 65'536, 8'928}));
}

TEST(TransferStream, fileNameIsTheLastComponentOrFile) {
    EXPECT_EQ(transfer_file_name("/home/me/report.pdf"), "report.pdf");
    EXPECT_EQ(transfer_file_name("notes.txt"), "notes.txt");
    EXPECT_EQ(transfer_file_name("/"), "file");
    EXPECT_EQ(transfer_file_name(""), "file");
    // ".." is a last component but no usable file name, so the fallback is used.
    EXPECT_EQ(transfer_file_name("/srv/.."), "file");
    // The byte E9 alone is not valid UTF-8 and is replaced, which keeps the name fit for the JSON
    // event.
    EXPECT_EQ(transfer_file_name("/srv/caf\xE9"), "caf\uFFFD");
}

// Text is put in quotes and numbers are not, so a value such as "4096" stays distinguishable from
// the number.
TEST(TransferStream, optionalArgumentsInDebugForm) {
    EXPECT_EQ(debug_option(std::optional<std::string>("skip")), "Some(\"skip\")");
    EXPECT_EQ(debug_option(std::optional<std::string>()), "None");
    EXPECT_EQ(debug_option(std::optional<std::uint64_t>(4096)), "Some(4096)");
    EXPECT_EQ(debug_option(std::optional<std::uint64_t>()), "None");
}

class TransferReporterTest : public ::testing::Test {
  protected:
    // Parses the payloads in the order they were sent and checks that each went out under the name
    // of transfer t-1.
    [[nodiscard]] std::vector<Json> sent() const {
        std::vector<Json> out;
        for (const auto& event : sink->events()) {
            EXPECT_EQ(event.name, "sftp:progress:t-1");
            out.push_back(Json::parse(event.payload));
        }
        return out;
    }

    std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
    // Built from the sink above it, so the order of these two members matters.
    Emitter events{sink};
};

// The closing calls are made one after another on a single reporter, which a real transfer would
// not do, to compare their counts side by side. Seven calls after the constructor give six events
// because the chunk stays silent.
TEST_F(TransferReporterTest, lastEventsCarryTheirOwnCounts) {
    TransferReporter report(events, "t-1", "f.bin", kDirectionDownload, 1'000);
    report.begin(300, true);
    report.add_chunk(200);  // within 100 ms of the start: no progress event
    report.cancelled();
    report.skipped();
    report.already_complete();
    // The count passed in replaces the running one: the event shows 400 although 300 + 200 = 500
    // bytes were counted.
    report.failed(400, "Write error during download: disk full");
    report.success();
    const auto got = sent();
    ASSERT_EQ(got.size(), 6u);
    const auto expect = [&](std::size_t at, std::uint64_t bytes, std::uint64_t total, bool complete,
                            const Json& error) {
        EXPECT_EQ(got[at]["bytes_transferred"], bytes) << at;
        EXPECT_EQ(got[at]["total_bytes"], total) << at;
        EXPECT_EQ(got[at]["speed_bytes_per_sec"], 0) << at;
        EXPECT_EQ(got[at]["is_complete"], complete) << at;
        EXPECT_EQ(got[at]["error"], error) << at;
        EXPECT_EQ(got[at]["direction"], "download") << at;
        EXPECT_EQ(got[at]["file_name"], "f.bin") << at;
    };
    expect(0, 300, 1'000, false, nullptr);  // start: the bytes already there
    expect(1, 500, 1'000, true, "Transfer cancelled by user");
    // Skipped and already complete both report the full total of 1,000 rather than the 500 bytes
    // counted so far.
    expect(2, 1'000, 1'000, true, "Skipped (file exists)");
    expect(3, 1'000, 1'000, true, nullptr);
    expect(4, 400, 1'000, true, "Write error during download: disk full");
    expect(5, 500, 500, true, nullptr);  // success: the byte count is the total
}

// With false as second argument begin sends no start event, so what arrives are progress events
// alone; a start event would fail the speed check below.
TEST_F(TransferReporterTest, progressEventsArePacedAndCarryTheAverageSpeed) {
    TransferReporter report(events, "t-1", "f", kDirectionUpload, 0);
    report.begin(0, false);
    const auto began = Clock::now();
    while (Clock::now() - began < 350ms) report.add_chunk(1'000);
    const auto got = sent();
    // In 350 ms events can fall due at about 100, 200 and 300 ms. The lower bound is 2, so that
    // one late event on a busy machine does not fail the test.
    ASSERT_GE(got.size(), 2u);
    EXPECT_LE(got.size(), 3u) << "at most one progress event per 100 ms";
    for (const auto& event : got) {
        EXPECT_FALSE(event["is_complete"]);
        EXPECT_EQ(event["total_bytes"], 0) << "an unknown total stays 0";
        EXPECT_GT(event["speed_bytes_per_sec"].get<std::uint64_t>(), 0u);
        // Each chunk adds 1,000 bytes, so a count that is not a multiple of it would mean that an
        // event was sent with a chunk half counted.
        EXPECT_EQ(event["bytes_transferred"].get<std::uint64_t>() % 1'000, 0u);
    }
}

}  // namespace
}  // namespace velmoxia::sftp
