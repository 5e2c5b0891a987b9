// JSON as the program speaks it. `Json` keeps keys in insertion order, so a record written field by
// field comes out in the order its type declares; that order is part of what the page and the data
// files see.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmoxia {

using Json = nlohmann::ordered_json;

// Bytes answered to the page as a JSON array of numbers. Held as one binary value, so a 25 MB file
// is never a tree of 26 million numbers; to_json_text writes it straight out as "[1,2,...]".
[[nodiscard]] Json bytes_as_json(std::string_view bytes);

// A value already written as compact JSON text, carried in a `Json` untouched: to_json_text writes
// the text as it is, alone or inside a tree. For answers too large to build as a tree first (a
// folder of 20,000 entries is 200,000 values to allocate, write and free).
[[nodiscard]] Json prewritten_json(std::string text);

// The text of a prewritten value; nothing for any other value.
[[nodiscard]] std::optional<std::string_view> prewritten_text(const Json& value);

// A value written in a form only the page's bridge reads (a listing with its entries packed), carried
// like a prewritten one. The dispatcher hands its text to CommandRequest::reply_packed; nothing else
// writes it out.
[[nodiscard]] Json packed_json(std::string text);
[[nodiscard]] std::optional<std::string_view> packed_text(const Json& value);

// A string as to_json_text writes it (quotes, escapes, invalid UTF-8 replaced), appended to `out`.
void append_json_string(std::string& out, std::string_view text);

// A number as to_json_text writes it, appended to `out`.
void append_json_number(std::string& out, std::int64_t number);
void append_json_number(std::string& out, std::uint64_t number);

// Compact text for replies and events; invalid UTF-8 inside strings is replaced, never thrown on.
[[nodiscard]] std::string to_json_text(const Json& value);

// Pretty text for data files: 2-space indent, trailing line feed not added.
[[nodiscard]] std::string to_pretty_json_text(const Json& value);

// The value in `text`, or nothing when it is not exactly one JSON value (white space around it is
// allowed). Never throws. A key given twice keeps its first position and its last value.
[[nodiscard]] std::optional<Json> parse_json(std::string_view text);

// How an argument reader names an offending value in its error texts: "null", "boolean `true`",
// "integer `-1`", "floating point `80.5`" (always with a decimal point: 1e3 is "floating point
// `1000.0`"), "string \"abc\"" (quotes, backslashes, control and invisible characters escaped as
// \n, \t, \r, \0, \" , \\ or \u{hex}), "sequence" for an array, "map" for an object.
[[nodiscard]] std::string describe_json_value(const Json& value);

// The kind of a value alone, as describe_json_value names it ("null", "boolean", "integer",
// "floating point", "string", "sequence", "map"): for secrets, whose value must not be echoed.
[[nodiscard]] std::string_view describe_json_kind(const Json& value);

}  // namespace velmoxia
