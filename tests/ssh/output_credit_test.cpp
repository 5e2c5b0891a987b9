#include "ssh/output_credit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmoxia::ssh {
namespace {

constexpr auto kHigh = OutputCredit::kHighWater;
constexpr auto kLow = OutputCredit::kLowWater;

TEST(OutputCredit, holdsAboveTheHighMarkUntilAcknowledgementsReachTheLowMark) {
    OutputCredit credit;
    credit.sent(kHigh);
    EXPECT_FALSE(credit.holding()) << "exactly the high mark outstanding is still allowed";
    credit.sent(1);
    EXPECT_TRUE(credit.holding());
    credit.acknowledge(kHigh - kLow);
    EXPECT_TRUE(credit.holding()) << "one unit above the low mark";
    credit.acknowledge(1);
    EXPECT_FALSE(credit.holding());
    credit.sent(kHigh - kLow);
    EXPECT_FALSE(credit.holding()) << "below the high mark again: no hold";
    EXPECT_EQ(credit.outstanding(), kHigh);
}

TEST(OutputCredit, anAcknowledgementNeverCountsForMoreThanWasSentAndForgivingClearsTheRest) {
    OutputCredit credit;
    credit.acknowledge(100);  // nothing sent yet: a stale acknowledgement of an earlier page
    credit.sent(50);
    EXPECT_EQ(credit.outstanding(), 50U);
    credit.acknowledge(80);
    EXPECT_EQ(credit.outstanding(), 0U);
    credit.sent(kHigh * 2);
    EXPECT_TRUE(credit.holding());
    credit.forgive();
    EXPECT_EQ(credit.outstanding(), 0U);
    EXPECT_FALSE(credit.holding());
    credit.acknowledge(~0ULL);  // no overflow
    EXPECT_EQ(credit.outstanding(), 0U);
}

TEST(OutputCredit, acknowledgementsFromManyThreadsAddUp) {
    OutputCredit credit;
    credit.sent(8 * 10'000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10'000; ++i) credit.acknowledge(1);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(credit.outstanding(), 0U);
}

TEST(OutputCredit, lengthIsCountedAsThePageCountsAString) {
    const struct {
        std::string text;
        std::uint64_t units;
    } cases[] = {
        {"", 0},
        {"plain\r\n", 7},
        {"\xC3\xA9", 1},               // é
        {"\xE2\x82\xAC", 1},           // €
        {"\xF0\x9F\x98\x80", 2},       // an emoji: a surrogate pair
        {"a\xEF\xBF\xBD" "b", 3},      // a replacement character
    };
    for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

}  // namespace
}  // namespace velmoxia::ssh
