/*
 * Checks the offsets of a write window: claim hands out the start of the next write and moves on
 * by its length, acknowledge counts the oldest write as done.
 */
#include <gtest/gtest.h>

#include "sftp/write_window.h"

namespace velmoxia::sftp {
namespace {

TEST(WriteWindow, writesGoOutBackToBackUpToTheDepth) {
    WriteWindow window(1000, 2);
    EXPECT_EQ(window.claim(100), 1000u);
    EXPECT_TRUE(window.has_room());
    EXPECT_EQ(window.claim(50), 1100u);
    EXPECT_FALSE(window.has_room());
    EXPECT_EQ(window.position(), 1150u);
    // Claims move position ahead at once; acknowledged stays at the start offset until a write is
    // confirmed.
    EXPECT_EQ(window.acknowledged(), 1000u);
}

TEST(WriteWindow, acknowledgementsAdvanceInOrder) {
    WriteWindow window(0, 3);
    window.claim(10);
    window.claim(20);
    window.acknowledge();
    EXPECT_EQ(window.acknowledged(), 10u);
    EXPECT_TRUE(window.has_room());
    window.acknowledge();
    EXPECT_EQ(window.acknowledged(), 30u);
    EXPECT_TRUE(window.idle());
    window.acknowledge();  // nothing out: no change
    EXPECT_EQ(window.acknowledged(), 30u);
}

}  // namespace
}  // namespace velmoxia::sftp
