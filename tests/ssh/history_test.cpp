#include "ssh/history.h"

#include <gtest/gtest.h>

#include <string>

namespace velmoxia::ssh {
namespace {

struct TrimCase {
    const char* name;
    std::string buffer;
    std::size_t kept;         // bytes left after the trim
    std::string kept_prefix;  // what the kept part starts with
};

std::string filled(std::size_t size, char c = 'a') { return std::string(size, c); }

// `size` bytes of 'a' with `piece` written at `at`.
std::string with_piece(std::size_t size, std::size_t at, const std::string& piece) {
    std::string out = filled(size);
    out.replace(at, piece.size(), piece);
    return out;
}

TEST(HistoryTrim, keepsTheLimitAndCutsAtACharacterStartPastTheMinimum) {
    const TrimCase cases[] = {
        {"exactly the limit is kept whole", filled(327'680), 327'680, "aaa"},
        {"one byte more drops the minimum", filled(327'680) + "b", 327'681 - 65'536, "aaa"},
        {"a two-byte character across the cut moves it past the character",
         with_piece(327'681, 65'535,
                    "\xC3\xA9"
                    "b"),
         327'681 - 65'537, "b"},
        {"a four-byte character across the cut",
         with_piece(327'700, 65'534,
                    "\xF0\x9F\x98\x80"
                    "c"),
         327'700 - 65'538, "c"},
        {"a character starting right at the cut is kept", with_piece(327'681, 65'536, "\xC3\xA9"),
         327'681 - 65'536, "\xC3\xA9"},
        {"only continuation bytes from the cut on empties it",
         filled(65'536) + std::string(327'681 - 65'536, '\x80'), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.buffer;
        trim_history(buffer);
        EXPECT_EQ(buffer.size(), c.kept);
        EXPECT_EQ(buffer.substr(0, c.kept_prefix.size()), c.kept_prefix);
        if (c.kept > 0) {
            EXPECT_EQ(buffer.back(), c.buffer.back()) << "the newest bytes are kept";
        }
    }
}

TEST(ShellHistory, appendsOfWholeChunksStayWithinTheLimitAndKeepTheNewestBytes) {
    ShellHistory history;
    std::string last;
    for (int i = 0; i < 40; ++i) {
        last = std::string(32'768, static_cast<char>('a' + i % 26));
        history.append(last);
        EXPECT_LE(history.bytes().size(), kHistoryLimit);
    }
    const std::string kept = history.bytes();
    EXPECT_EQ(kept.substr(kept.size() - last.size()), last);
}

TEST(ShellHistory, textReplacesInvalidSequencesButTheBytesStayRaw) {
    ShellHistory history;
    history.append("ok \xC3");  // a character cut at a chunk edge...
    EXPECT_EQ(history.text(), "ok \xEF\xBF\xBD");
    history.append("\xA9!");  // ...is whole again once its rest arrives
    EXPECT_EQ(history.text(), "ok \xC3\xA9!");
    EXPECT_EQ(history.bytes(), "ok \xC3\xA9!");
}

}  // namespace
}  // namespace velmoxia::ssh
