// Text as it arrives from the outside world: terminal output, command output, file names. Bytes are
// not trusted to be UTF-8, so everything here either decodes strictly (and says so) or lossily, the
// way the Unicode standard recommends ("substitution of maximal subparts"): each maximal invalid
// subsequence — a stray continuation byte, an overlong or surrogate form, a value above U+10FFFF, a
// sequence cut short — becomes one U+FFFD and decoding resumes at the next byte that could start a
// character. Valid input passes through unchanged.
//
// Case mapping and white space follow the Unicode character properties, not the C locale, so the
// results do not depend on the user's environment.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmoxia {

// The Unicode replacement character that stands in for invalid input.
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Valid UTF-8 with every maximal invalid subsequence of `bytes` replaced by one U+FFFD. Runs on every
// chunk of terminal output: runs of ASCII are scanned a word at a time and valid text is copied in
// one go.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// The code points of `bytes`, or nothing when it is not well-formed UTF-8 (as above: no overlongs,
// surrogates, values past U+10FFFF or truncated sequences).
[[nodiscard]] std::optional<std::u32string> decode_utf8_strict(std::string_view bytes);

// Appends the UTF-8 form of `c`; a surrogate or a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The first index >= `index` that starts a character (is not a continuation byte), or text.size()
// when there is none. Used to cut text without splitting a character.
[[nodiscard]] std::size_t utf8_char_boundary_at_or_after(std::string_view text, std::size_t index);

// A value as an error or log text quotes it: at most `max_chars` characters (code points, counted
// by their lead bytes), then "…" when there was more. A path of a megabyte must not become an error
// of a megabyte.
inline constexpr std::size_t kQuotedValueLimit = 256;
[[nodiscard]] std::string bounded(std::string_view value, std::size_t max_chars = kQuotedValueLimit);

// `text` cut to at most `max_bytes` bytes without splitting a character, "…" (three bytes, within
// the limit) marking a cut.
[[nodiscard]] std::string cut_to_bytes(std::string_view text, std::size_t max_bytes);

// `text` without leading and trailing White_Space characters: ASCII tab, line feed, vertical tab,
// form feed, carriage return and space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. Bytes that are not valid UTF-8 are not white space and are kept as
// they are.
[[nodiscard]] std::string unicode_trim(std::string_view text);

// Full Unicode lower-casing, independent of the locale: "İ" becomes "i̇" (i + U+0307), and a capital
// sigma becomes the final "ς" when it ends a word (a cased letter before it and none after it,
// case-ignorable characters such as apostrophes and combining marks skipped), "σ" otherwise. Invalid
// input is decoded lossily first.
[[nodiscard]] std::string unicode_lower(std::string_view text);

// True for characters with the Unicode Alphabetic property (letters of any script, letter numbers
// and the marks that count as letters) or a Numeric general category (Nd, Nl, No).
[[nodiscard]] bool is_unicode_alphanumeric(char32_t c);

}  // namespace velmoxia
