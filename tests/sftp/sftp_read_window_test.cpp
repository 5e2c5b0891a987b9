#include <gtest/gtest.h>

#include "sftp/read_window.h"

namespace velmoxia::sftp {
namespace {

using Range = ReadWindow::Range;

TEST(ReadWindow, keepsDepthRangesOutInFileOrder) {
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
    EXPECT_EQ(window.apply_eof(), 2u) << "two ranges were out past the end";
    EXPECT_FALSE(window.wants_more());
    EXPECT_TRUE(window.finished());
    EXPECT_EQ(window.position(), 10u);
}

TEST(ReadWindow, anEndOffsetShortensTheLastRangeAndFinishesThere) {
    ReadWindow window(5, 10, 8, 28);
    std::vector<Range> claimed;
    while (window.wants_more()) claimed.push_back(window.claim());
    EXPECT_EQ(claimed, (std::vector<Range>{{5, 10}, {15, 10}, {25, 3}}));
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

}  // namespace
}  // namespace velmoxia::sftp
