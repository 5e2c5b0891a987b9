#include "util/text.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/unicode_properties.h"

namespace velmoxia {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One step of decoding at the start of `p` (n >= 1 bytes). A valid character gives its code point and
// length; otherwise `length` is the size of the maximal invalid subpart: the bytes up to, not
// including, the first one that cannot continue the sequence (at least one).
struct DecodeStep {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

DecodeStep decode_step(const unsigned char* p, std::size_t n) {
    const unsigned lead = p[0];
    if (lead < 0x80) return {lead, 1, true};

    // Well-formed sequences (Unicode Table 3-7): the second byte's range depends on the lead byte,
    // which rules out overlongs (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    std::size_t continuation_bytes = 0;
    char32_t code_point = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_bytes = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation_bytes = 2;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation_bytes = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 1, false};  // C0, C1, F5..FF or a stray continuation byte
    }

    for (std::size_t k = 1; k <= continuation_bytes; ++k) {
        if (k >= n) return {0, k, false};
        const unsigned byte = p[k];
        if (byte < low || byte > high) return {0, k, false};
        low = 0x80;
        high = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {code_point, continuation_bytes + 1, true};
}

// Lossy decoding into code points, for the helpers that work per character.
std::u32string decode_lossy(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const DecodeStep step = decode_step(p + i, bytes.size() - i);
        out.push_back(step.valid ? step.code_point : kReplacementCharacter);
        i += step.length;
    }
    return out;
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the White_Space character that starts `text` at `i`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    const std::size_t n = text.size() - i;
    if (is_ascii_white_space(p[0])) return 1;
    if (p[0] < 0x80) return 0;
    const DecodeStep step = decode_step(p, n);
    if (!step.valid) return 0;
    const char32_t c = step.code_point;
    const bool space = c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                       c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    return space ? step.length : 0;
}

// Length of the White_Space character that ends `text` at `end`, or 0. A character starts at most
// three continuation bytes before the end; it counts only if it is valid and ends exactly there.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    std::size_t start = end;
    do {
        --start;
    } while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
    const std::size_t length = white_space_at(text.substr(0, end), start);
    return start + length == end ? length : 0;
}

// Simple lower-case mapping. GLib maps letters only (categories Lu and Lt); the Roman numerals (Nl)
// and circled letters (So) are the only other characters with a lower-case form.
char32_t to_lower(char32_t c) {
    if (c >= 0x2160 && c <= 0x216F) return c + 0x10;  // Ⅰ..Ⅿ → ⅰ..ⅿ
    if (c >= 0x24B6 && c <= 0x24CF) return c + 0x1A;  // Ⓐ..Ⓩ → ⓐ..ⓩ
    return g_unichar_tolower(c);
}

bool is_word_final_sigma(const std::u32string& text, std::size_t i) {
    std::size_t before = i;
    while (before > 0 && unicode::is_case_ignorable(text[before - 1])) --before;
    const bool cased_before = before > 0 && unicode::is_cased(text[before - 1]);
    if (!cased_before) return false;
    std::size_t after = i + 1;
    while (after < text.size() && unicode::is_case_ignorable(text[after])) ++after;
    return !(after < text.size() && unicode::is_cased(text[after]));
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    std::size_t copied = 0;  // bytes[copied, i) are valid and not yet appended
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const DecodeStep step = decode_step(p + i, n - i);
        if (!step.valid) {
            if (out.empty()) out.reserve(n + 16);
            out.append(bytes.substr(copied, i - copied));
            out.append(kReplacementUtf8);
            copied = i + step.length;
        }
        i += step.length;
    }
    if (copied == 0) return std::string(bytes);
    out.append(bytes.substr(copied));
    return out;
}

std::optional<std::u32string> decode_utf8_strict(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const DecodeStep step = decode_step(p + i, bytes.size() - i);
        if (!step.valid) return std::nullopt;
        out.push_back(step.code_point);
        i += step.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t utf8_char_boundary_at_or_after(std::string_view text, std::size_t index) {
    while (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) ++index;
    return index < text.size() ? index : text.size();
}

std::string bounded(std::string_view value, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) return std::string(value.substr(0, i)) + "\u2026";
        ++chars;
    }
    return std::string(value);
}

std::string cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    constexpr std::string_view kEllipsis = "\u2026";
    std::size_t end = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string out(text.substr(0, end));
    if (max_bytes >= kEllipsis.size()) out.append(kEllipsis);
    return out;
}

std::string unicode_trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = white_space_at(text, begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = white_space_before(text, end);
        if (length == 0) break;
        end -= length;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string unicode_lower(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    std::string out;
    out.reserve(text.size());
    if (ascii) {
        for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return out;
    }
    const std::u32string chars = decode_lossy(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == 0x0130) {  // the one unconditional lower-case mapping to more than one character
            append_utf8(out, U'i');
            append_utf8(out, 0x0307);
        } else if (c == 0x03A3) {
            append_utf8(out, is_word_final_sigma(chars, i) ? 0x03C2 : 0x03C3);
        } else {
            append_utf8(out, to_lower(c));
        }
    }
    return out;
}

bool is_unicode_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return unicode::is_alphabetic_or_numeric(c);
}

}  // namespace velmoxia
