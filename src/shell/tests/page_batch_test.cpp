/*
 * Checks the text in which replies and events travel to the page together. Entries are JSON arrays
 * led by a number: 0 for a reply, 1 for a reply of bytes, 2 for an event. PageBatch joins them in
 * the order they were added, and taking the text empties it for the next round.
 */
#include "shell/page_batch.h"

#include <gtest/gtest.h>

#include <string>

#include "util/json.h"

namespace velmoxia::shell {
namespace {

TEST(PageBatch, aBatchIsOneJsonArrayOfItsEntriesInOrder) {
    // Quotes, a backslash, control characters and the line separators U+2028 and U+2029:
    // characters that break a text pasted unescaped into script.
    const std::string awkward = "it's a \\ back\"slash\nline\r\x01 and \xE2\x80\xA8 sep \xE2\x80\xA9 end";
    PageBatch batch;
    EXPECT_TRUE(batch.empty());
    // An empty batch gives an empty text, not "[]".
    EXPECT_EQ(batch.take_text(), "");
    batch.add(reply_entry(7, true, to_json_text(Json{{"name", awkward}, {"size", 3}})));
    batch.add(event_entry("ssh:stdout:a-1", to_json_text(Json(awkward))));
    batch.add(reply_entry(8, false, to_json_text(Json("No such file"))));
    // An empty payload must arrive as null, or the array would not be valid JSON.
    batch.add(reply_entry(9, true, ""));
    batch.add(bytes_reply_entry(10, std::string("\x00\xFF\x10", 3)));
    batch.add(event_entry("ssh:exit:a-1", ""));
    const std::string text = batch.take_text();
    EXPECT_TRUE(batch.empty());

    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text;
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
    EXPECT_EQ(batch.take_text(), R"([[2,"e",1]])");
}

TEST(PageBatch, bytesTravelAsPaddedBase64) {
    // Lengths of 1, 2 and 3 modulo 3 cover both paddings and none; the last case also needs "/"
    // from the standard alphabet.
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

}  // namespace
}  // namespace velmoxia::shell
