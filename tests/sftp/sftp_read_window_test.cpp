/*
 * Drives a read window by hand, with plain byte counts in place of replies: the tests claim
 * ranges, answer them, and compare what is still out. Claims move forward through the file and an
 * answer is applied to the oldest range, so the order of the apply calls stands for the order of
 * the replies. The window ends at a fixed end offset or at a reported end of file; an expected
 * size merely shapes the ranges and adds a probe behind them.
 */
#include <gtest/gtest.h>

#include "sftp/read_window.h"

namespace velmoxia::sftp {
namespace {

using Range = ReadWindow::Range;

TEST(ReadWindow, keepsDepthRangesOutInFileOrder) {
    // Start 100, chunk 10, depth 3: the loop below stops at 130 because three ranges are out, not
    // because the file has ended.
    ReadWindow window(100, 10, 3);
    std::vector<Range> claimed;
    while (window.wants_more()) claimed.push_back(window.claim());
    EXPECT_EQ(claimed, (std::vector<Range>{{100, 10}, {110, 10}, {120, 10}}));
    EXPECT_FALSE(window.apply_data(10));
    EXPECT_EQ(window.position(), 110u);
    ASSERT_TRUE(window.wants_more()) << "an answered range makes room";
    EXPECT_EQ(window.claim(), (Range{130, 10}));
    EXPECT_EQ(window.oldest(), (Range{110, 10}));
}

TEST(ReadWindow, shortReplyReRequestsTheRestAsTheOldest) {
    ReadWindow window(0, 10, 2);
    window.claim();
    window.claim();
    // Only 4 of the 10 bytes came, so bytes 4 to 9 are asked for again. The rest takes the place
    // of its own range at the front, ahead of the one at 10, which is why two ranges stay
    // outstanding.
    const auto rest = window.apply_data(4);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, (Range{4, 6}));
    EXPECT_EQ(window.oldest(), (Range{4, 6}));
    EXPECT_EQ(window.position(), 4u);
    EXPECT_EQ(window.outstanding(), 2u);
    EXPECT_FALSE(window.apply_data(6));
    EXPECT_EQ(window.position(), 10u);
    EXPECT_EQ(window.oldest(), (Range{10, 10}));
}

TEST(ReadWindow, endOfFileStopsClaimsAndDropsTheRangesBeyond) {
    ReadWindow window(0, 10, 4);
    while (window.wants_more()) window.claim();
    EXPECT_FALSE(window.apply_data(10));
    // The end of file answers the range at 10, so the count covers just the ranges at 20 and 30
    // behind it.
    EXPECT_EQ(window.apply_eof(), 2u) << "two ranges were out past the end";
    EXPECT_FALSE(window.wants_more());
    EXPECT_TRUE(window.finished());
    EXPECT_EQ(window.position(), 10u);
}

TEST(ReadWindow, anEndOffsetShortensTheLastRangeAndFinishesThere) {
    // The end offset 28 is exclusive: 5 to 14, 15 to 24, then 28 - 25 = 3 bytes. The end stops the
    // claims here, well before the depth of 8.
    ReadWindow window(5, 10, 8, 28);
    std::vector<Range> claimed;
    while (window.wants_more()) claimed.push_back(window.claim());
    EXPECT_EQ(claimed, (std::vector<Range>{{5, 10}, {15, 10}, {25, 3}}));
    // With nothing left to claim the window is still not finished: the three ranges have to be
    // answered first.
    EXPECT_FALSE(window.finished());
    window.apply_data(10);
    window.apply_data(10);
    window.apply_data(3);
    EXPECT_TRUE(window.finished());
    EXPECT_EQ(window.position(), 28u);
}

TEST(ReadWindow, startingAtTheEndOffsetIsFinishedAtOnce) {
    ReadWindow window(7, 10, 2, 7);
    EXPECT_FALSE(window.wants_more());
    EXPECT_TRUE(window.finished());
}

TEST(ReadWindow, anExpectedEndCutsTheLastRangeAndProbesPastItOnce) {
    struct Case {
        std::uint64_t start;
        std::uint32_t chunk;
        std::uint64_t expected;
        std::vector<Range> first;  // what goes out before any reply
    };
    // 25'000 bytes make two full chunks, a rest of 5'000 and the probe at 25'000. 20'000 is an
    // exact multiple, so the probe follows the last full chunk with no short range between.
    const std::vector<Case> cases{
        {0, 10'000, 4'096, {{0, 4'096}, {4'096, ReadWindow::kEndProbe}}},
        {0, 10'000, 25'000, {{0, 10'000}, {10'000, 10'000}, {20'000, 5'000}, {25'000, 4'096}}},
        {0, 10'000, 20'000, {{0, 10'000}, {10'000, 10'000}, {20'000, 4'096}}},
        {7'000, 10'000, 9'000, {{7'000, 2'000}, {9'000, 4'096}}},
        {0, 100, 250, {{0, 100}, {100, 100}, {200, 50}, {250, 100}}},  // the probe is at most a chunk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ReadWindow window(c.start, c.chunk, 8, std::nullopt, c.expected);
        std::vector<Range> claimed;
        while (window.wants_more()) claimed.push_back(window.claim());
        EXPECT_EQ(claimed, c.first) << "nothing past the probe before it is answered";
    }
}

TEST(ReadWindow, theProbeFindsTheEndOrTheBytesOfAFileThatGrew) {
    ReadWindow same(0, 10'000, 8, std::nullopt, 4'096);
    same.claim();
    same.claim();
    EXPECT_FALSE(same.apply_data(4'096));
    EXPECT_FALSE(same.wants_more());
    EXPECT_EQ(same.apply_eof(), 0u);
    EXPECT_TRUE(same.finished());
    EXPECT_EQ(same.position(), 4'096u);

    ReadWindow grown(0, 10'000, 8, std::nullopt, 4'096);
    grown.claim();
    grown.claim();
    EXPECT_FALSE(grown.apply_data(4'096));
    // Data past the expected size proves the estimate wrong, so claims start again at 4'096 +
    // 4'096 = 8'192. Nothing is out at that point, which leaves room for the whole depth of 8.
    EXPECT_FALSE(grown.apply_data(4'096)) << "the probe came back full";
    std::vector<Range> claimed;
    while (grown.wants_more()) claimed.push_back(grown.claim());
    ASSERT_FALSE(claimed.empty());
    EXPECT_EQ(claimed.front(), (Range{8'192, 10'000})) << "full ranges from there on";
    EXPECT_EQ(claimed.size(), 8u);

    ReadWindow shrunk(0, 10'000, 8, std::nullopt, 25'000);
    while (shrunk.wants_more()) shrunk.claim();
    const auto rest = shrunk.apply_data(3'000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, (Range{3'000, 7'000}));
    // Four ranges were out. The end of file answers the re-requested rest at 3'000, and the three
    // behind it are dropped, the probe among them.
    EXPECT_EQ(shrunk.apply_eof(), 3u);
    EXPECT_TRUE(shrunk.finished());
    EXPECT_EQ(shrunk.position(), 3'000u);
}

}  // namespace
}  // namespace velmoxia::sftp
