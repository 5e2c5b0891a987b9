/*
 * Checks the random id makers by form and by spread. One group matches ids against a strict
 * pattern; the other collects many draws in sets, so that a stuck digit or a repeated id shows as
 * a set that is too small. The draws are random, and the sample sizes make a chance failure
 * negligible.
 */
#include "util/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace velmoxia {
namespace {

TEST(UuidV4, isLowerCaseHyphenatedWithVersion4AndRfcVariant) {
    // The third group starts with the version digit 4. The fourth starts with 8, 9, a or b, the
    // hex digits whose top two bits are 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 1000; ++i) {
        const std::string id = uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        ASSERT_TRUE(std::regex_match(id, form)) << id;
    }
}

TEST(UuidV4, randomBitsVaryInEveryPosition) {
    // Over many ids every free hex position takes several values, and the variant digit all four.
    std::set<char> seen[36];
    // With 2000 draws, the chance that a free position misses a given digit is (15/16)^2000,
    // practically zero.
    for (int i = 0; i < 2000; ++i) {
        const std::string id = uuid_v4();
        for (std::size_t p = 0; p < id.size(); ++p) seen[p].insert(id[p]);
    }
    for (std::size_t p = 0; p < 36; ++p) {
        if (p == 8 || p == 13 || p == 18 || p == 23) {
            EXPECT_EQ(seen[p], std::set<char>{'-'});
        } else if (p == 14) {
            EXPECT_EQ(seen[p], std::set<char>{'4'});
        } else if (p == 19) {
            EXPECT_EQ(seen[p], (std::set<char>{'8', '9', 'a', 'b'}));
        } else {
            EXPECT_EQ(seen[p].size(), 16u) << "position " << p;
        }
    }
}

TEST(UuidV4, idsAreUnique) {
    std::set<std::string> ids;
    // The set drops repeats, so its size equals the number of draws only if no two ids were the
    // same.
    for (int i = 0; i < 20000; ++i) ids.insert(uuid_v4());
    EXPECT_EQ(ids.size(), 20000u);
}

TEST(ShortUuid8, isEightLowerCaseHexDigitsAndVaries) {
    const std::regex form("[0-9a-f]{8}");
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = short_uuid8();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ids.insert(id);
    }
    EXPECT_GT(ids.size(), 990u);  // 32 random bits: a repeat in 1000 draws is already rare
}

}  // namespace
}  // namespace velmoxia
