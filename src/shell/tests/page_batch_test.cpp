#include "shell/page_batch.h"

#include <gtest/gtest.h>

#include <string>

#include "util/json.h"

namespace velmoxia::shell {
namespace {

// Reads the single-quoted string of a batch script back as JavaScript would, for the escapes the
// batch may use.
std::string string_of_script(const std::string& script) {
    const std::string start = "window.__VELMOXIA_IPC__.deliver('";
    const std::string end = "');void 0;";
    EXPECT_EQ(script.rfind(start, 0), 0u) << script;
    EXPECT_TRUE(script.ends_with(end)) << script;
    const std::string body = script.substr(start.size(), script.size() - start.size() - end.size());
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        EXPECT_NE(c, '\'') << "an unescaped apostrophe ends the string early";
        EXPECT_NE(c, '\n');
        EXPECT_NE(c, '\r');
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        const char next = body.at(++i);
        if (next == 'n') {
            text.push_back('\n');
        } else if (next == 'r') {
            text.push_back('\r');
        } else if (next == 'u') {
            const std::string hex = body.substr(i + 1, 4);
            EXPECT_TRUE(hex == "2028" || hex == "2029") << hex;
            text += hex == "2028" ? "\xE2\x80\xA8" : "\xE2\x80\xA9";
            i += 4;
        } else {
            text.push_back(next);
        }
    }
    return text;
}

TEST(PageBatch, aBatchIsOneJsonArrayOfItsEntriesInOrderInsideOneString) {
    const std::string awkward = "it's a \\ back\"slash\nline\r\x01 and \xE2\x80\xA8 sep \xE2\x80\xA9 end";
    PageBatch batch;
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.take_script(), "");
    batch.add(reply_entry(7, true, to_json_text(Json{{"name", awkward}, {"size", 3}})));
    batch.add(event_entry("ssh:stdout:a-1", to_json_text(Json(awkward))));
    batch.add(reply_entry(8, false, to_json_text(Json("No such file"))));
    batch.add(reply_entry(9, true, ""));
    batch.add(bytes_reply_entry(10, std::string("\x00\xFF\x10", 3)));
    batch.add(event_entry("ssh:exit:a-1", ""));
    const std::string script = batch.take_script();
    EXPECT_TRUE(batch.empty());

    const auto parsed = parse_json(string_of_script(script));
    ASSERT_TRUE(parsed.has_value()) << script;
    const Json expected = Json::array({
        Json::array({0, 7, true, Json{{"name", awkward}, {"size", 3}}}),
        Json::array({2, "ssh:stdout:a-1", awkward}),
        Json::array({0, 8, false, "No such file"}),
        Json::array({0, 9, true, nullptr}),
        Json::array({1, 10, "AP8Q"}),
        Json::array({2, "ssh:exit:a-1", nullptr}),
    });
    EXPECT_EQ(*parsed, expected);

    // The next batch starts over.
    batch.add(event_entry("e", "1"));
    EXPECT_EQ(*parse_json(string_of_script(batch.take_script())), Json::array({Json::array({2, "e", 1})}));
}

TEST(PageBatch, bytesTravelAsPaddedBase64) {
    const struct {
        std::string bytes;
        std::string base64;
    } cases[] = {
        {"", ""},
        {std::string(1, '\0'), "AA=="},
        {std::string("\0\x01", 2), "AAE="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD\x80", "//79gA=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_reply_entry(3, c.bytes), "[1,3,\"" + c.base64 + "\"]") << c.base64;
    }
}

TEST(PageBatch, escapingLeavesEverythingElseAsItIs) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"", ""},
        {"plain ascii {\"k\":[1,2]}", "plain ascii {\"k\":[1,2]}"},
        {"'", "\\'"},
        {"\\\\", "\\\\\\\\"},
        {"a\nb\rc", "a\\nb\\rc"},
        {"\xE2\x80\xA8", "\\u2028"},
        {"\xE2\x80\xA9x", "\\u2029x"},
        {"\xE2\x80\xAA \xE2\x82\xAC", "\xE2\x80\xAA \xE2\x82\xAC"},  // other characters with the same lead
        {"\xE2\x80", "\xE2\x80"},                                      // cut short at the end
    };
    for (const auto& c : cases) {
        std::string out = ">";
        append_for_js_string(out, c.text);
        EXPECT_EQ(out, ">" + c.escaped) << c.text;
    }
}

}  // namespace
}  // namespace velmoxia::shell
