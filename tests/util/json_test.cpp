/*
 * Checks how JSON values are parsed, written and described. Most tests build a value or parse a
 * text, pass it through one function and compare the result byte for byte with a literal. Where a
 * literal would prove too little, the expected text comes from a second route: the library's own
 * dump, utf8_lossy, or to_json_text for the string appender. Parsing failures and invalid UTF-8
 * are expected to give an empty result or replacement characters, not exceptions. The last group
 * covers values that carry ready-made JSON text or raw bytes inside an ordinary tree.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "util/text.h"

namespace velmoxia {
namespace {

struct DescribeCase {
    const char* json;
    const char* expected;
};

// Shares its suite name with the plain TEST cases further down. The instantiated cases are
// registered under the prefix "Table", so the two do not collide.
class DescribeJsonValue : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeJsonValue, namesTheValueAsArgumentErrorsShowIt) {
    const auto value = parse_json(GetParam().json);
    // A typing slip in the table stops here with the offending text, before the empty optional
    // would be dereferenced.
    ASSERT_TRUE(value.has_value()) << GetParam().json;
    EXPECT_EQ(describe_json_value(*value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DescribeJsonValue,
    ::testing::Values(
        DescribeCase{"null", "null"}, DescribeCase{"true", "boolean `true`"},
        DescribeCase{"false", "boolean `false`"}, DescribeCase{"5", "integer `5`"},
        DescribeCase{"0", "integer `0`"}, DescribeCase{"-1", "integer `-1`"},
        DescribeCase{"18446744073709551615", "integer `18446744073709551615`"},
        DescribeCase{"-9223372036854775808", "integer `-9223372036854775808`"},
        DescribeCase{"80.5", "floating point `80.5`"}, DescribeCase{"1e3", "floating point `1000.0`"},
        DescribeCase{"2.0", "floating point `2.0`"}, DescribeCase{"-0.0", "floating point `-0.0`"},
        DescribeCase{"0.1", "floating point `0.1`"}, DescribeCase{"-2.5e-3", "floating point `-0.0025`"},
        DescribeCase{"1e-7", "floating point `0.0000001`"},
        DescribeCase{"1e21", "floating point `1000000000000000000000.0`"},
        DescribeCase{"1e23", "floating point `100000000000000000000000.0`"},
        DescribeCase{"123456.789e3", "floating point `123456789.0`"},
        DescribeCase{"18446744073709551616", "floating point `18446744073709552000.0`"},
        DescribeCase{R"("abc")", R"(string "abc")"}, DescribeCase{R"("")", R"(string "")"},
        DescribeCase{R"("22")", R"(string "22")"},
        DescribeCase{R"("a\"b\\c\n\t\r'")", R"(string "a\"b\\c\n\t\r'")"},
        DescribeCase{R"("\u0000\u0007\u007f")", R"(string "\0\u{7}\u{7f}")"},
        DescribeCase{"\"caf\xC3\xA9 \xE2\x82\xAC\"", "string \"caf\xC3\xA9 \xE2\x82\xAC\""},
        DescribeCase{R"("\u00a0\u200b\u0301")", R"(string "\u{a0}\u{200b}\u{301}")"},
        DescribeCase{"[1]", "sequence"}, DescribeCase{"[]", "sequence"}, DescribeCase{"{}", "map"},
        DescribeCase{R"({"a":1})", "map"}));

// JSON text has no spelling for these numbers, so the values are built directly instead of going
// through parse_json.
TEST(DescribeJsonValue, showsNonFiniteFloatsWithoutADecimalPoint) {
    EXPECT_EQ(describe_json_value(Json(std::numeric_limits<double>::infinity())), "floating point `inf`");
    EXPECT_EQ(describe_json_value(Json(-std::numeric_limits<double>::infinity())), "floating point `-inf`");
    EXPECT_EQ(describe_json_value(Json(std::numeric_limits<double>::quiet_NaN())), "floating point `NaN`");
}

TEST(DescribeJsonValue, stringWithInvalidUtf8IsShownLossily) {
    EXPECT_EQ(describe_json_value(Json(std::string("a\xFF"))), "string \"a\xEF\xBF\xBD\"");
}

TEST(ToJsonText, isCompactAndKeepsInsertionOrder) {
    Json value = Json::object();
    // The keys are added out of alphabetical order on purpose: an object type that sorts its keys
    // would write "alpha" first.
    value["zeta"] = 1;
    value["alpha"] = Json::array({true, nullptr, 2.5, "x"});
    value["mid"] = Json::object();
    EXPECT_EQ(to_json_text(value), R"({"zeta":1,"alpha":[true,null,2.5,"x"],"mid":{}})");
}

TEST(ToJsonText, writesNonAsciiAsIsAndEscapesControlCharacters) {
    EXPECT_EQ(to_json_text(Json("caf\xC3\xA9\n\x1F\"\\")), "\"caf\xC3\xA9\\n\\u001f\\\"\\\\\"");
}

TEST(ToJsonText, replacesInvalidUtf8InsteadOfThrowing) {
    // A mix of cut-off sequences and stray continuation bytes, ending in an unfinished three-byte
    // character. Comparing with utf8_lossy ties both functions to the same number of replacement
    // characters for each bad run.
    const std::string bytes = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64\xE2\x82";
    Json value = Json::object();
    value["k\xFF"] = bytes;
    EXPECT_EQ(to_json_text(value), "{\"k" + utf8_lossy("\xFF") + "\":\"" + utf8_lossy(bytes) + "\"}");
}

// Replies are written without the library's serializer on the common path; the page must still get
// the text the library writes, byte for byte, whatever the names hold.
TEST(ToJsonText, writesAwkwardTreesExactlyAsTheLibrarySerializerDoes) {
    // Two of these names are used by index at the end of the test, so new ones belong at the end
    // of the list.
    const std::string names[] = {
        "plain name.txt",
        "",
        "it's \"quoted\"",
        "back\\slash\\",
        "line\nfeed\rreturn\ttab\b\f",
        std::string("nul\0inside", 10),
        "\x01\x1F\x7F",
        "caf\xC3\xA9 \xE2\x80\xA8 \xE2\x80\xA9 \xF0\x9F\x98\x80",
        "bad \xFF byte",
        "cut \xE2\x82",
        "\xC0\xAF overlong, \xED\xA0\x80 surrogate",
        "</script>",
    };
    Json entries = Json::array();
    for (const auto& name : names) {
        Json entry = Json::object();
        // Uses the name as a key and as a value, because both go through string escaping.
        entry[name] = name;
        entry["path"] = "/folder/" + name;
        entry["is_dir"] = name.empty();
        entry["target"] = nullptr;
        // The extreme 64-bit values catch a writer that passes integers through a narrower or a
        // signed type.
        entry["size"] = std::numeric_limits<std::uint64_t>::max();
        entry["offset"] = std::numeric_limits<std::int64_t>::min();
        entry["ratio"] = 0.1;
        entry["nested"] = Json::array({Json::array(), Json::object(), -1, 1e300, name});
        entries.push_back(std::move(entry));
    }
    // The binary value is only in this outer tree, so the loop below also compares entries from
    // trees that hold none.
    const Json value = Json::array({"/folder", entries, Json::binary({1, 2, 3})});
    EXPECT_EQ(to_json_text(value), value.dump(-1, ' ', false, Json::error_handler_t::replace));
    for (const auto& entry : entries) {
        EXPECT_EQ(to_json_text(entry), entry.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    // Fixed literals for two names, so that the test does not rest on the library alone. U+2028
    // and U+2029 are written as they are, not escaped.
    EXPECT_EQ(to_json_text(Json(names[2])), R"("it's \"quoted\"")");
    EXPECT_EQ(to_json_text(Json(names[7])), "\"caf\xC3\xA9 \xE2\x80\xA8 \xE2\x80\xA9 \xF0\x9F\x98\x80\"");
}

TEST(ToPrettyJsonText, indentsByTwoSpacesWithoutTrailingNewline) {
    Json value = Json::object();
    value["a"] = 1;
    value["b"] = Json::array();
    // The explicit array and object calls matter: a bare braced list of string-first pairs would
    // be taken for an object.
    value["c"] = Json::array({Json::object({{"d", "e"}})});
    EXPECT_EQ(to_pretty_json_text(value),
              "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": [\n    {\n      \"d\": \"e\"\n    }\n  ]\n}");
    EXPECT_EQ(to_pretty_json_text(Json::array()), "[]");
    EXPECT_EQ(to_pretty_json_text(Json("\xFF")), "\"\xEF\xBF\xBD\"");
}

TEST(ParseJson, readsOneValueWithSurroundingWhiteSpace) {
    const auto value = parse_json(" \n[1, \"two\", {\"three\": 3.5}]\t\r\n");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(to_json_text(*value), R"([1,"two",{"three":3.5}])");
}

TEST(ParseJson, givesNothingForMalformedInputWithoutThrowing) {
    // Covers empty input, cut-off values, text after a complete value, comments, leading zeros and
    // invalid UTF-8 inside a string. The last of these is refused here, whereas the writers
    // replace it.
    for (const std::string bad : {"", "   ", "{", "[1,]", "1 2", "{\"a\":1}x", "nul", "'a'", "{a:1}",
                                  "[1] // c", "\"\xFF\"", "01", "NaN"}) {
        EXPECT_FALSE(parse_json(bad).has_value()) << ::testing::PrintToString(bad);
    }
}

TEST(ParseJson, duplicateKeyKeepsFirstPositionAndLastValue) {
    // The second "a" overwrites the value in the slot made by the first, so the result is a:3 and
    // then b:2.
    const auto value = parse_json(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(to_json_text(*value), R"({"a":3,"b":2})");
}

TEST(ParseJson, keepsKeyOrderOfTheText) {
    const auto value = parse_json(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(to_json_text(*value), R"({"z":1,"a":2,"m":3})");
}

}  // namespace
}  // namespace velmoxia

namespace velmoxia {
namespace {

// Ready-made text goes into the output without quotes or further escaping, so the caller must
// supply valid JSON. prewritten_text recognises only such values: byte values, binary with another
// subtype and ordinary strings give nothing.
TEST(PrewrittenJson, isWrittenAsItsTextAloneAndInsideATree) {
    const std::string text = R"({"name":"a \"b\"","size":1})";
    const Json value = prewritten_json(text);
    EXPECT_EQ(to_json_text(value), text);
    ASSERT_TRUE(prewritten_text(value));
    EXPECT_EQ(*prewritten_text(value), text);
    EXPECT_EQ(to_json_text(Json::array({1, prewritten_json("[]"), value})), "[1,[]," + text + "]");
    EXPECT_EQ(to_json_text(Json{{"x", prewritten_json("null")}}), R"({"x":null})");
    // Bytes and plain binary values are not prewritten text.
    EXPECT_FALSE(prewritten_text(bytes_as_json("[]")));
    // The same two characters as bytes come out as their numbers, 91 for "[" and 93 for "]".
    EXPECT_EQ(to_json_text(bytes_as_json("[]")), "[91,93]");
    EXPECT_FALSE(prewritten_text(Json::binary({1, 2}, 7)));
    EXPECT_FALSE(prewritten_text(Json("[]")));
}

TEST(AppendJsonString, writesWhatToJsonTextWritesForTheString) {
    const std::string texts[] = {"", "plain", "it's \"quoted\"", "back\\slash", std::string("nul\0in", 6),
                                 "caf\xC3\xA9 \xE2\x80\xA8", "bad \xFF byte", "\x01\x7F"};
    for (const auto& text : texts) {
        // Starting from a non-empty string shows that the function appends and leaves earlier
        // output alone.
        std::string out = "x";
        append_json_string(out, text);
        EXPECT_EQ(out, "x" + to_json_text(Json(text))) << text;
    }
}

TEST(BytesAsJson, isWrittenAsAnArrayOfNumbers) {
    EXPECT_EQ(to_json_text(bytes_as_json("")), "[]");
    // The explicit length keeps the leading NUL byte. The values sit on both sides of the steps
    // from one to two digits (9, 10) and from two to three (99, 100).
    EXPECT_EQ(to_json_text(bytes_as_json(std::string("\x00\x09\x0a\x63\x64\xff", 6))), "[0,9,10,99,100,255]");
    const std::string big(300, '\x80');
    const Json parsed = Json::parse(to_json_text(bytes_as_json(big)));
    ASSERT_EQ(parsed.size(), 300U);
    // 0x80 must read back as 128; a signed char taken as a number would give -128.
    EXPECT_EQ(parsed[299], 128);
}

}  // namespace
}  // namespace velmoxia
