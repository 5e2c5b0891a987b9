/*
 * Checks base64 and the length-prefixed wire format against fixed byte vectors, running each
 * vector in both directions so that encoder and decoder cannot drift apart together. Integers go
 * through a writer, and a reader over the same bytes must give the magnitude back. A last case
 * pins how the reader behaves when a length promises more than the input holds.
 */
#include "ssh/wire.h"

#include <gtest/gtest.h>

#include <string>

namespace velmoxia::ssh {
namespace {

TEST(Base64, encodesTheRfc4648VectorsWithAndWithoutPadding) {
    struct Case {
        std::string plain, padded, unpadded;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A", "//4A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.plain), c.padded);
        EXPECT_EQ(base64_encode(c.plain, false), c.unpadded);
        EXPECT_EQ(base64_decode(c.padded), c.plain);
        EXPECT_EQ(base64_decode(c.unpadded), c.plain);
    }
}

TEST(Base64, decodeSkipsLineBreaksAndRefusesForeignCharacters) {
    EXPECT_EQ(base64_decode("Zm9v\r\nYmFy\n"), "foobar");
    EXPECT_FALSE(base64_decode("Zm9v!"));
    EXPECT_FALSE(base64_decode("Zg==Zg"));  // data after padding
    EXPECT_FALSE(base64_decode("Z"));       // a lone character is not a byte
}

TEST(WireWriter, writesMpintsWithoutLeadingZerosAndWithASignByteWhenNeeded) {
    struct Case {
        std::string magnitude, encoded;
    };
    // A first byte of 0x80 or above would read as negative, so a zero goes in front: 80 becomes
    // length 2, then 00 80. Zero has length 0 and no bytes.
    const Case cases[] = {
        {"", std::string("\0\0\0\0", 4)},
        {std::string("\0\0", 2), std::string("\0\0\0\0", 4)},
        {"\x7f", std::string("\0\0\0\x01\x7f", 5)},
        {"\x80", std::string("\0\0\0\x02\x00\x80", 6)},
        {std::string("\0\x80\x01", 3), std::string("\0\0\0\x03\x00\x80\x01", 7)},
    };
    for (const auto& c : cases) {
        WireWriter out;
        out.mpint(c.magnitude);
        EXPECT_EQ(out.bytes(), c.encoded);
        WireReader in(out.bytes());
        auto back = in.mpint();
        ASSERT_TRUE(back);
        // The reader gives back the bare magnitude, so 00 80 01 has to be compared as 80 01.
        std::string_view expected = c.magnitude;
        while (!expected.empty() && expected.front() == '\0') expected.remove_prefix(1);
        EXPECT_EQ(*back, expected);
    }
}

TEST(WireReader, shortInputAnswersNothingAndLeavesTheRestUnread) {
    // The literal is split because a, b and c are hex digits that would join the \x05 escape.
    const std::string bytes(
        "\0\0\0\x05"
        "abc",
        7);
    WireReader in(bytes);
    // Five bytes are promised and three follow. The failed read must not consume the length, which
    // the u32 below still finds.
    EXPECT_FALSE(in.string());
    EXPECT_EQ(in.rest().size(), 7u);
    EXPECT_EQ(in.u32(), 5u);
    EXPECT_FALSE(in.u32());
}

}  // namespace
}  // namespace velmoxia::ssh
