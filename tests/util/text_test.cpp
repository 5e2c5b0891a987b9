/*
 * Checks the UTF-8 and Unicode text helpers: repair, strict decoding, encoding, character
 * boundaries, trimming, lower-casing, shortening and character classes. Inputs are mostly spelled
 * as raw byte escapes, so the exact bytes under test do not depend on how the source is read.
 * Tables feed the parameterized suites, and a seeded random test compares the lossy repair with
 * the strict decoder. Expected results are exact bytes, because the number of replacement
 * characters and the place of each cut are part of what is checked.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace velmoxia {
namespace {

// Joins with neighbouring string literals. Keep a space between R and a following quote, or the
// compiler reads the start of a raw string instead of the macro.
#define R "\xEF\xBF\xBD"  // U+FFFD in UTF-8

struct LossyCase {
    // Becomes the suffix of the test's name, so it has to be unique within the table and made of
    // characters valid in an identifier.
    const char* name;
    std::string input;
    std::string expected;
};

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, replacesEachMaximalInvalidSubpartWithOneReplacementCharacter) {
    EXPECT_EQ(utf8_lossy(GetParam().input), GetParam().expected);
}

// An unfinished sequence counts as one error for as long as its bytes could still begin a valid
// character. In the standard example F1 80 80, E1 80 and C2 each become one replacement, which
// gives three between "a" and "b". In E0 80 AF the byte 80 may not follow E0, so nothing joins up
// and all three bytes are replaced singly. The ASCII cases put the bad byte right after eight
// plain bytes, within a longer run, or let a character cross the eighth byte.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Lossy,
    ::testing::Values(LossyCase{"empty", "", ""}, LossyCase{"ascii", "plain text\r\n", "plain text\r\n"},
                      LossyCase{"validMultiByte", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E",
                                "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E"},
                      LossyCase{"unicodeStandardExample",
                                "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                                "a" R R R "b" R "c" R R "d"},
                      LossyCase{"overlongTwoByte",
                                "\xC0\xAF"
                                "x\xC1\xBF",
                                R R "x" R R},
                      LossyCase{"overlongThreeByte", "\xE0\x80\xAF", R R R},
                      LossyCase{"overlongFourByte", "\xF0\x8F\xBF\xBF", R R R R},
                      LossyCase{"surrogates", "\xED\xA0\x80|\xED\xBF\xBF", R R R "|" R R R},
                      LossyCase{"lastBeforeSurrogatesIsValid", "\xED\x9F\xBF", "\xED\x9F\xBF"},
                      LossyCase{"maximumCodePointIsValid", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      LossyCase{"aboveMaximumCodePoint", "\xF4\x90\x80\x80", R R R R},
                      LossyCase{"leadBytesThatNeverAppear", "\xF5\x80|\xF8|\xFE\xFF", R R "|" R "|" R R},
                      LossyCase{"strayContinuationBytes",
                                "\x80\xBF"
                                "a",
                                R R "a"},
                      LossyCase{"truncatedAtEndTwoByte", "x\xC3", "x" R},
                      LossyCase{"truncatedAtEndThreeByte", "ab\xE2\x82", "ab" R},
                      LossyCase{"truncatedAtEndFourByte", "\xF0\x9F\x98", R},
                      LossyCase{"truncatedBeforeAscii", "\xE2\x82x\xF0\x9F\x98y", R "x" R "y"},
                      LossyCase{"truncatedBeforeAnotherLead", "\xE2\xC3\xA9", R "\xC3\xA9"},
                      LossyCase{"invalidAfterFullAsciiWord", "12345678\xFF", "12345678" R},
                      LossyCase{"invalidInsideLongAsciiRun", "abcdefghij\x80klmnopqrstuvwxyz0123",
                                "abcdefghij" R "klmnopqrstuvwxyz0123"},
                      LossyCase{"characterAcrossAsciiWordBoundary", "1234567\xC3\xA9xyz12345678",
                                "1234567\xC3\xA9xyz12345678"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Lossy, randomBytesAlwaysComeOutValidAndStable) {
    // The fixed seed gives the same inputs on every run, so the round number in a failure is
    // enough to reproduce it.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 5000; ++round) {
        std::string input;
        const int n = length(random);
        for (int i = 0; i < n; ++i) {
            // Mostly bytes near the interesting ranges, so multi-byte forms show up often.
            input.push_back(static_cast<char>(round % 2 ? byte(random) : 0x7F + byte(random) % 0x80));
        }
        const std::string once = utf8_lossy(input);
        // Three properties for each input: the output decodes strictly, repairing it again changes
        // nothing, and input that was already valid comes back untouched.
        ASSERT_TRUE(decode_utf8_strict(once).has_value()) << "input round " << round;
        ASSERT_EQ(utf8_lossy(once), once);
        if (decode_utf8_strict(input)) {
            ASSERT_EQ(once, input);
        }
    }
}

TEST(DecodeUtf8Strict, givesTheCodePointsOfWellFormedText) {
    EXPECT_EQ(decode_utf8_strict("a\xE2\x82\xAC\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF"),
              std::u32string(U"a\u20AC\U0001D11E\U0010FFFF"));
    EXPECT_EQ(decode_utf8_strict(""), std::u32string());
}

TEST(DecodeUtf8Strict, refusesAnyIllFormedSequence) {
    // Among these are overlong forms, an encoded surrogate, a value above U+10FFFF, a cut-off
    // character, a lone continuation byte, and a lead byte followed by "(" instead of a
    // continuation.
    for (const std::string bad : {"\xC0\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "ab\xE2\x82", "\x80", "\xFF", "a\xC3(b"}) {
        EXPECT_FALSE(decode_utf8_strict(bad).has_value()) << ::testing::PrintToString(bad);
    }
}

TEST(AppendUtf8, writesEachLengthAndReplacesWhatIsNotACharacter) {
    std::string out;
    // The four characters need one, two, three and four bytes in turn.
    for (const char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, c);
    // A surrogate and the first value past U+10FFFF have no UTF-8 form, so each is written as
    // U+FFFD.
    append_utf8(out, 0xD800);
    append_utf8(out, 0x110000);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" R R);
}

TEST(Utf8CharBoundary, movesForwardPastContinuationBytesOnly) {
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xAC escape.
    const std::string text =
        "a\xE2\x82\xAC"
        "b";  // a, € (3 bytes), b
    // Offsets 1 to 3 belong to the euro sign. Offset 1 is its lead byte and stays, while 2 and 3
    // move on to 4. An offset past the end, such as 99, gives the size, 5.
    EXPECT_EQ(utf8_char_boundary_at_or_after(text, 0), 0u);
    EXPECT_EQ(utf8_char_boundary_at_or_after(text, 1), 1u);
    EXPECT_EQ(utf8_char_boundary_at_or_after(text, 2), 4u);
    EXPECT_EQ(utf8_char_boundary_at_or_after(text, 3), 4u);
    EXPECT_EQ(utf8_char_boundary_at_or_after(text, 4), 4u);
    EXPECT_EQ(utf8_char_boundary_at_or_after(text, 5), 5u);
    EXPECT_EQ(utf8_char_boundary_at_or_after(text, 99), 5u);
    EXPECT_EQ(utf8_char_boundary_at_or_after("ab\xE2\x82", 3), 4u);  // only continuation bytes left
}

struct TextCase {
    std::string input;
    std::string expected;
};

// The cases have no name function, so a failing one is identified by its index and printed value.
class UnicodeTrim : public ::testing::TestWithParam<TextCase> {};

TEST_P(UnicodeTrim, removesWhiteSpaceCharactersAtBothEndsOnly) {
    EXPECT_EQ(unicode_trim(GetParam().input), GetParam().expected);
}

// Trimming goes by the White_Space property, not by how a character looks. A byte that is not part
// of a valid character stops the trim, so in the last case the space after the two stray bytes
// stays.
INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeTrim,
    ::testing::Values(
        TextCase{"", ""}, TextCase{" \t\n\v\f\r", ""}, TextCase{"  a b \t\n", "a b"},
        TextCase{"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x"},                  // U+00A0 U+3000 U+2028
        TextCase{"\xC2\x85x\xE2\x81\x9F", "x"},                              // U+0085 U+205F
        TextCase{"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xAF", "x"},  // U+1680 U+2000 U+200A U+202F
        TextCase{"\xE2\x80\xA9 x \xE2\x80\xA9", "x"},                        // U+2029
        TextCase{"a\xE2\x80\x80"
                 "b",
                 "a\xE2\x80\x80"
                 "b"},                                                       // inner space kept
        TextCase{"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is no White_Space
        TextCase{"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},                          // nor is U+180E
        TextCase{"\x1Fx\x1C", "\x1Fx\x1C"},                                  // nor the ASCII separators
        TextCase{" \xFF x \xFF ", "\xFF x \xFF"},                            // invalid bytes are kept
        TextCase{"a \xE3\x80", "a \xE3\x80"},                                // a cut-off U+3000 is no space
        TextCase{"\x80\x80 a", "\x80\x80 a"}));

class UnicodeLower : public ::testing::TestWithParam<TextCase> {};

TEST_P(UnicodeLower, mapsToFullLowerCaseIndependentOfLocale) {
    EXPECT_EQ(unicode_lower(GetParam().input), GetParam().expected);
}

// Capital sigma depends on its neighbours: it becomes the final form ς when a cased letter comes
// before it and none follows, and σ otherwise. Combining marks and the apostrophe are skipped in
// that search, so the sigma in ΑΣ'Α still sees the second alpha. The byte length may change either
// way: İ grows from two bytes to three, and ẞ shrinks from three to two.
INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeLower,
    ::testing::Values(
        TextCase{"", ""}, TextCase{"HeLLo World_42", "hello world_42"},
        TextCase{"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},  // ÀÉÎ
        TextCase{"\xC4\xB0", "i\xCC\x87"},                                 // İ → i + U+0307
        TextCase{"\xC4\xB0STANBUL", "i\xCC\x87stanbul"}, TextCase{"I", "i"},
        TextCase{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ → οδος
        TextCase{"\xCE\xA3", "\xCF\x83"},                                                  // lone Σ → σ
        TextCase{"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ → σα
        TextCase{"\xCE\x91\xCE\xA3 \xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82 \xCE\xB1\xCF\x82."},  // ΑΣ ΑΣ.
        TextCase{"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},  // ΑΣ'Α: not final
        TextCase{"\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},    // mark after Σ
        TextCase{"\xCE\x91\xCC\x81\xCE\xA3", "\xCE\xB1\xCC\x81\xCF\x82"},    // mark before Σ
        TextCase{"\xC7\x85", "\xC7\x86"},                                    // ǅ → ǆ
        TextCase{"\xE1\xBA\x9E", "\xC3\x9F"},                                // ẞ → ß
        TextCase{"\xE2\x84\xAA", "k"},                                       // Kelvin sign
        TextCase{"\xE2\x85\xAB", "\xE2\x85\xBB"},                            // Ⅻ → ⅻ
        TextCase{"\xE2\x92\xB6\xE2\x93\x8F", "\xE2\x93\x90\xE2\x93\xA9"},    // Ⓐ Ⓩ → ⓐ ⓩ
        TextCase{"A\xFF"
                 "B\xCE",
                 "a" R "b" R}));  // lossy first

TEST(Bounded, keepsAtMost256CharactersThenAnEllipsis) {
    EXPECT_EQ(bounded(""), "");
    EXPECT_EQ(bounded(std::string(256, 'a')), std::string(256, 'a'));
    // The ellipsis comes on top of the limit, so a shortened text holds 257 characters.
    EXPECT_EQ(bounded(std::string(257, 'a')), std::string(256, 'a') + "\u2026");
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\u00e9";
    // 300 accented letters take 600 bytes; 256 of them are the first 512 bytes.
    EXPECT_EQ(bounded(accents), accents.substr(0, 512) + "\u2026") << "characters, not bytes";
    EXPECT_EQ(bounded("abcdef", 3), "abc\u2026");
}

TEST(CutToBytes, neverSplitsACharacter) {
    EXPECT_EQ(cut_to_bytes("short", 16), "short");
    // Here the ellipsis counts towards the limit. It takes three of the seven bytes, which leaves
    // four for the text.
    EXPECT_EQ(cut_to_bytes("abcdefgh", 7), "abcd\u2026");
    // Eight bytes exceed six, and the ellipsis leaves room for three. One é takes two, and the odd
    // byte goes unused, so the result is five bytes long.
    EXPECT_EQ(cut_to_bytes("\u00e9\u00e9\u00e9\u00e9", 6), "\u00e9\u2026");  // not half an é
}

TEST(IsUnicodeAlphanumeric, acceptsLettersAndNumbersOfAnyScript) {
    // Alphabetic is wider than the letter categories: the combining mark U+0345 and the vowel sign
    // count because they have the Alphabetic property.
    for (const char32_t c :
         {U'a', U'Z', U'0', U'9', U'\u00E9', U'\u0436', U'\u4E2D', U'\u0663' /* Arabic-Indic 3 */,
          U'\u00B2' /* superscript 2, No */, U'\u216B' /* roman numeral, Nl */,
          U'\u093E' /* Devanagari vowel sign, Other_Alphabetic */, U'\u0345', U'\u00AA',
          U'\U00010400' /* Deseret */}) {
        EXPECT_TRUE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(IsUnicodeAlphanumeric, refusesPunctuationSymbolsMarksAndSpace) {
    // U+0301 is a combining mark like U+0345 above, but it lacks the Alphabetic property and is
    // refused.
    for (const char32_t c : {U'_', U'-', U'/', U':', U' ', U'\0', U'\u00B7', U'\u0301' /* combining acute */,
                             U'\u20AC', U'\U0001F600', U'\uFFFD', U'\u00A0', U'\U0010FFFF'}) {
        EXPECT_FALSE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace velmoxia
