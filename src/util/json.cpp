/*
 * Writes `Json` values as text, reads text back into them and words them for error messages.
 * to_json_text first handles binary values, which carry either finished text or raw bytes, and
 * gives everything else to a CompactWriter that walks the tree into one string. A subtype number
 * on the binary value tells finished JSON and packed text from plain bytes, so the builders and
 * the readers of such values must agree on it. Pretty printing and parsing go straight to
 * nlohmann's own functions.
 */
#include "util/json.h"

#include <fmt/format.h>
#include <glib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>

#include "util/text.h"

namespace velmoxia {
namespace {

template <class Number>
void append_digits(std::string& out, Number number) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so to_chars cannot run out of room and its error code is not looked at. It
    // writes no terminator; the length comes from the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// Shortest digits that read back as `value`, laid out without an exponent (1e21 is
// "1000000000000000000000", 1e-7 is "0.0000001"), with ".0" added when there is no decimal point.
std::string float_text(double value) {
    // NaN and the infinities must leave here: their to_chars text has no exponent part, and the
    // splitting below relies on finding an 'e'.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));  // "-1.25e+02"
    const std::size_t e = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (const char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    const std::string_view exponent_text = scientific.substr(e + 1);
    // from_chars accepts a leading '-' but not a '+', so the plus sign of "e+02" is stepped over.
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);

    // The decimal point goes after `point` digits.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    std::string out = negative ? "-" : "";
    // Three layouts, by where the point falls. 1e-7 has digits "1" and point -6, giving "0." then
    // six zeros then "1". 125 is "1.25e+02", digits "125" and point 3, so no zeros are added and
    // ".0" follows. 80.5 is "8.05e+01", digits "805" and point 2, split into "80" and "5". Zero is
    // "0e+00" and comes out as "0.0".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

// Characters shown as \u{hex} inside a quoted description: controls, format characters, private use,
// unassigned code points, separators other than the ASCII space, and combining marks that would
// otherwise attach to the quote or a neighbour.
bool needs_hex_escape(char32_t c) {
    // The ASCII space is itself a space separator, so it has to be let through before the category
    // test.
    if (c == U' ') return false;
    switch (g_unichar_type(c)) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_UNASSIGNED:
        case G_UNICODE_PRIVATE_USE:
        case G_UNICODE_SURROGATE:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
        case G_UNICODE_SPACE_SEPARATOR:
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
            return true;
        default:
            return false;
    }
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    // utf8_lossy has already replaced invalid bytes with U+FFFD, so the strict decoder gets valid
    // input and the empty fallback is only a formality.
    const std::u32string chars = decode_utf8_strict(utf8_lossy(text)).value_or(std::u32string{});
    for (const char32_t c : chars) {
        switch (c) {
            case U'\0':
                out += "\\0";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            default:
                if (needs_hex_escape(c)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out += '"';
    return out;
}

// The two tags must stay different from each other. Parsed JSON text never yields a binary value,
// so a tagged one can only have been built in code.
constexpr std::uint64_t kPrewrittenSubtype = 0x4A;  // 'J'
constexpr std::uint64_t kPackedSubtype = 0x50;       // 'P'

// The view points into the bytes held by `value`, so it is valid only while that value lives
// unchanged. Binary values with no subtype, or with another one, give nothing.
std::optional<std::string_view> text_of_subtype(const Json& value, std::uint64_t subtype) {
    if (!value.is_binary()) return std::nullopt;
    const auto& data = value.get_binary();
    if (!data.has_subtype() || data.subtype() != subtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// Strings with nothing to escape: printable ASCII other than the quote and the backslash.
bool plain(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') return false;
    }
    return true;
}

// The compact text of one value exactly as nlohmann's dump writes it, into one buffer reserved
// beforehand (dump grows its string by doubling and runs every byte through its UTF-8 decoder).
// Strings with nothing to escape (printable ASCII other than the quote and the backslash, the usual
// file name) are copied as they are; every other string, floating point numbers and whatever is not
// plain JSON are written by dump itself, so the text is the same byte for byte.
class CompactWriter {
  public:
    std::string write(const Json& value) {
        // The estimate only saves reallocations; when it is too low the string grows as usual and
        // the text is still right. The buffer is moved out at the end, so a writer serves one
        // value.
        out_.reserve(room(value));
        append(value);
        return std::move(out_);
    }

  private:
    // An upper bound on the text of `value` where it is cheap to know, a guess where dump writes it.
    static std::size_t room(const Json& value) {
        switch (value.type()) {
            case Json::value_t::null:
            case Json::value_t::boolean:
                return 5;
            case Json::value_t::number_integer:
            case Json::value_t::number_unsigned:
            case Json::value_t::number_float:
                return 24;
            case Json::value_t::string:
                // Two more for the quotes; escapes are not counted, so a string that needs them
                // may outgrow this.
                return value.get_ref<const std::string&>().size() + 2;
            case Json::value_t::array: {
                std::size_t total = 2;
                for (const auto& item : value) total += room(item) + 1;
                return total;
            }
            case Json::value_t::object: {
                std::size_t total = 2;
                // The 4 covers the key's two quotes, the colon and a comma. {"a":1} is counted as
                // 2 + 1 + 4 + 24 = 31 for 7 characters of text.
                for (const auto& [key, item] : value.get_ref<const Json::object_t&>())
                    total += key.size() + 4 + room(item);
                return total;
            }
            case Json::value_t::binary:
                if (const auto text = prewritten_text(value)) return text->size();
                return 16;
            default:
                return 16;
        }
    }

    void append_string(const std::string& text) { append_json_string(out_, text); }

    void append(const Json& value) {
        switch (value.type()) {
            case Json::value_t::null:
                out_.append("null");
                break;
            case Json::value_t::boolean:
                out_.append(value.get<bool>() ? "true" : "false");
                break;
            case Json::value_t::number_integer:
                append_json_number(out_, value.get<std::int64_t>());
                break;
            // Kept apart from the signed case because values above the largest int64_t are held
            // only as unsigned; reading them as signed would change the number.
            case Json::value_t::number_unsigned:
                append_json_number(out_, value.get<std::uint64_t>());
                break;
            case Json::value_t::string:
                append_string(value.get_ref<const std::string&>());
                break;
            case Json::value_t::array: {
                out_.push_back('[');
                bool first = true;
                for (const auto& item : value) {
                    if (!first) out_.push_back(',');
                    first = false;
                    append(item);
                }
                out_.push_back(']');
                break;
            }
            case Json::value_t::object: {
                out_.push_back('{');
                bool first = true;
                for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                    if (!first) out_.push_back(',');
                    first = false;
                    append_string(key);
                    out_.push_back(':');
                    append(item);
                }
                out_.push_back('}');
                break;
            }
            case Json::value_t::binary:
                // Prewritten text goes in without quotes or checks, so it must be a complete JSON
                // value or the whole document is broken. Other binary values inside a tree are
                // left to dump, which writes an object with "bytes" and "subtype" members, not the
                // array to_json_text gives for bytes standing alone.
                if (const auto text = prewritten_text(value)) {
                    out_.append(*text);
                } else {
                    out_.append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
                }
                break;
            default:  // floating point, discarded
                // dump writes NaN and the infinities as null. The replace handler matters wherever
                // strings are dumped: the default one throws on invalid UTF-8.
                out_.append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }

    std::string out_;
};

}  // namespace

void append_json_number(std::string& out, std::int64_t number) { append_digits(out, number); }
void append_json_number(std::string& out, std::uint64_t number) { append_digits(out, number); }

void append_json_string(std::string& out, std::string_view text) {
    // Bytes of 0x80 and above are never plain, so invalid UTF-8 always reaches dump and its
    // replacement. An empty string is plain and gives just the two quotes.
    if (plain(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
    } else {
        out.append(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

Json prewritten_json(std::string text) {
    Json::binary_t::container_type data(text.begin(), text.end());
    return Json::binary(std::move(data), kPrewrittenSubtype);
}

std::optional<std::string_view> prewritten_text(const Json& value) {
    return text_of_subtype(value, kPrewrittenSubtype);
}

// Differs from prewritten_json in the subtype alone, which keeps prewritten_text from matching it.
Json packed_json(std::string text) {
    Json::binary_t::container_type data(text.begin(), text.end());
    return Json::binary(std::move(data), kPackedSubtype);
}

std::optional<std::string_view> packed_text(const Json& value) { return text_of_subtype(value, kPackedSubtype); }

Json bytes_as_json(std::string_view bytes) {
    Json::binary_t::container_type data(bytes.begin(), bytes.end());
    // Leaving the subtype unset is what marks these as plain bytes.
    return Json::binary(std::move(data));
}

std::string to_json_text(const Json& value) {
    // Has to come before the binary test, since prewritten text is binary too and would otherwise
    // be listed as numbers.
    if (const auto text = prewritten_text(value)) return std::string(*text);
    if (value.is_binary()) {
        const auto& data = value.get_binary();
        std::string text;
        // A byte takes at most three digits and a comma, and the brackets take two, so the loop
        // never reallocates.
        text.reserve(data.size() * 4 + 2);
        text.push_back('[');
        char digits[4];
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i != 0) text.push_back(',');
            unsigned v = data[i];
            std::size_t n = 0;
            // Digits come out lowest first and are then read back in reverse: 205 is stored as
            // '5', '0', '2' and appended as "205". Testing after the first pass lets a zero byte
            // still give "0".
            do {
                digits[n++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v != 0);
            while (n != 0) text.push_back(digits[--n]);
        }
        text.push_back(']');
        return text;
    }
    return CompactWriter().write(value);
}

std::string to_pretty_json_text(const Json& value) {
    // Does not look for prewritten text: such a value would appear as dump's object of byte
    // numbers, so data files need trees of ordinary JSON values.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view text) {
    try {
        Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        // Failure is told by the discarded state, not by null: the text "null" is a successful
        // parse that returns a null value.
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const std::exception&) {  // allocation failure; parse errors are reported as discarded
        return std::nullopt;
    }
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string:
            // The whole string is included, however long, while arrays and objects are named by
            // kind alone.
            return "string " + quoted(value.get_ref<const std::string&>());
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
    }
    return "null";
}

std::string_view describe_json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        // Binary and discarded values end here, where describe_json_value says "byte array" and
        // "null". Each result is a string literal, so the view outlives `value`.
        default: return "value";
    }
}

}  // namespace velmoxia
