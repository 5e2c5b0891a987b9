/*
 * Tests the text side of the FTP control connection: cutting the server's bytes into replies,
 * building command lines, hiding the password in traces, reading the passive-mode port, and
 * telling a lost connection from other errors. The reader tests mostly go through read_all, which
 * feeds bytes in small pieces the way a socket may deliver them. The remaining tests call plain
 * functions, mostly with tables of inputs and exact results. Error texts are compared literally,
 * because is_connection_error decides by the text alone.
 */
#include "ftp/reply.h"

#include <gtest/gtest.h>

#include <string>

#include "ftp/command.h"
#include "ftp/errors.h"
#include "ftp/pasv.h"

namespace velmoxia::ftp {
namespace {

// Feeds the bytes in pieces of `step` and collects every reply.
std::vector<Reply> read_all(std::string_view bytes, std::size_t step, std::string* error = nullptr) {
    ReplyReader reader;
    std::vector<Reply> replies;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        reader.feed(bytes.substr(at, step));
        // One piece can complete several replies, so the reader is emptied before the next feed.
        for (;;) {
            auto next = reader.next();
            // The first error ends the reading; replies finished before it are still returned.
            if (!next) {
                if (error != nullptr) *error = next.error();
                return replies;
            }
            // No error but no reply either: the reader needs more bytes.
            if (!*next) break;
            replies.push_back(std::move(**next));
        }
    }
    return replies;
}

TEST(FtpReplyReader, singleAndMultiLineRepliesInAnySplit) {
    // The 211 reply closes at its third line, because the code is followed by a space there,
    // whatever the text says. In the 230 reply neither "230-Line two" nor the line with code 123
    // closes it, so it has four lines. The 257 line ends in a bare line feed, which is accepted
    // too.
    const std::string wire =
        "220 Welcome\r\n"
        "211-Features:\r\n"
        " SIZE\r\n"
        "211 but not yet: this line has the code and a dash? no, a space\r\n"
        "257 \"/home/u\" is current\n"
        "230-Line one\r\n"
        "230-Line two\r\n"
        "123 an unrelated code inside stays inside\r\n"
        "230 Done\r\n";
    // Step 1 parts every carriage return from its line feed, and 1000 delivers everything at once;
    // the replies must not depend on the split.
    for (std::size_t step : {1u, 2u, 7u, 1000u}) {
        const auto replies = read_all(wire, step);
        ASSERT_EQ(replies.size(), 4u) << step;
        EXPECT_EQ(replies[0].code, 220);
        EXPECT_EQ(replies[0].last_line, "220 Welcome");
        EXPECT_EQ(replies[1].code, 211);
        EXPECT_EQ(replies[1].lines.size(), 3u);
        EXPECT_EQ(replies[2].last_line, "257 \"/home/u\" is current");
        EXPECT_EQ(replies[3].code, 230);
        EXPECT_EQ(replies[3].last_line, "230 Done");
        EXPECT_EQ(replies[3].lines.size(), 4u);
    }
}

TEST(FtpReplyReader, aBareCodeClosesAReply) {
    // "226" with nothing after it closes the reply opened by "226-x". Pieces of three bytes also
    // part the code from its line end.
    const auto replies = read_all("200\r\n226-x\r\n226\r\n", 3);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].code, 200);
    EXPECT_EQ(replies[1].code, 226);
}

TEST(FtpReplyReader, malformedLinesAreInvalidSyntax) {
    // In turn: no digits, only two digits, a letter inside the code, a fourth character that is
    // neither space nor dash, and an empty line.
    for (std::string bad : {"hello\r\n", "22\r\n", "2a0 x\r\n", "220xWelcome\r\n", "\r\n"}) {
        std::string error;
        const auto replies = read_all(bad, 100, &error);
        EXPECT_TRUE(replies.empty()) << bad;
        EXPECT_EQ(error, "Response contains an invalid syntax") << bad;
    }
}

TEST(FtpReplyReader, endlessLinesAreRefusedNotBuffered) {
    std::string error;
    // The line has no end at all, so the refusal must come from its length alone and not wait for
    // a line feed.
    read_all("220 " + std::string(kMaxReplyLine + 10, 'a'), 4096, &error);
    EXPECT_EQ(error, "Response contains an invalid syntax");
    // Each line here is short, so only the limit on the whole reply can stop it; the closing 211
    // line never comes.
    std::string many = "211-start\r\n";
    while (many.size() < 2 * kMaxReplyBytes) many += " feature line\r\n";
    // Cleared so that the next check cannot pass on the text left by the first one.
    error.clear();
    read_all(many, 4096, &error);
    EXPECT_EQ(error, "Response contains an invalid syntax");
}

TEST(FtpReplyReader, bytesAfterAReplyStayBuffered) {
    ReplyReader reader;
    reader.feed("234 Go ahead\r\n\x16\x03");
    auto next = reader.next();
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(next->has_value());
    // The two bytes after the line end belong to no reply; the caller can see that they are there.
    EXPECT_TRUE(reader.has_buffered());
}

TEST(FtpCommandLine, wordSpaceArgumentCrLfAndControlBytesRefused) {
    EXPECT_EQ(*command_line("PWD"), "PWD\r\n");
    EXPECT_EQ(*command_line("CWD", "/a b/c"), "CWD /a b/c\r\n");
    // An empty argument still gets its space, unlike no argument at all, as with PWD above.
    EXPECT_EQ(*command_line("PASS", ""), "PASS \r\n");
    // A line end inside an argument would split it in two and send "DELE x" as a command of its
    // own. The last string gives its length so that the zero byte stays in it.
    for (std::string bad : {std::string("a\r\nDELE x"), std::string("a\nb"), std::string("a\rb"),
                            std::string("a\0b", 3)}) {
        auto line = command_line("RETR", bad);
        ASSERT_FALSE(line.ok());
        EXPECT_EQ(line.error(), "Invalid path: contains control characters");
    }
}

// The word PASS is matched in any letter case, and everything after it is cut. PASSX is a
// different word, so its argument stays.
TEST(FtpCommandLine, thePasswordNeverReachesTheTrace) {
    EXPECT_EQ(trace_form("PASS s3cret\r\n"), "PASS");
    EXPECT_EQ(trace_form("pass s3cret\r\n"), "pass");
    EXPECT_EQ(trace_form("USER bob\r\n"), "USER bob");
    EXPECT_EQ(trace_form("PASSX y\r\n"), "PASSX y");
}

TEST(FtpPasv, portFromTheReplyWithOrWithoutParentheses) {
    struct Case {
        std::string line;
        int port;  // -1: refused
    };
    // The port is the fifth number times 256 plus the sixth: 195 * 256 + 80 = 50000. In the fourth
    // case 300 is no valid byte, so the first group is passed over and the second gives 4 * 256 +
    // 2 = 1026. Port 0, a number above 255 and fewer than six numbers are refused.
    const Case cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", 195 * 256 + 80},
        {"227 Entering Passive Mode 10,1,2,3,4,1", 4 * 256 + 1},
        {"227 =192,168,0,9,0,21", 21},
        {"227 Passive (300,0,0,1,4,1) then (127,0,0,1,4,2)", 4 * 256 + 2},
        {"227 Entering Passive Mode (127,0,0,1,0,0)", -1},
        {"227 Entering Passive Mode (127,0,0,1,256,1)", -1},
        {"227 Entering Passive Mode", -1},
        {"227 (1,2,3,4,5)", -1},
    };
    for (const auto& c : cases) {
        auto port = parse_pasv_port(c.line);
        if (c.port < 0) {
            ASSERT_FALSE(port.ok()) << c.line;
            EXPECT_EQ(port.error(), "Invalid address: " + c.line);
        } else {
            ASSERT_TRUE(port.ok()) << c.line;
            EXPECT_EQ(*port, c.port) << c.line;
        }
    }
}

TEST(FtpErrors, connectionErrorsByTheirText) {
    struct Case {
        std::string text;
        bool dropped;
    };
    // Reply code 421 counts as a lost connection while 550 does not, unless its text happens to
    // contain one of the searched words, as the file name in the sixth case does.
    const Case cases[] = {
        {"Invalid response: [550] 550 Failed to open file.", false},
        {"Connection error: Broken pipe (os error 32)", true},
        {"Invalid response: [421] 421 Timeout.", true},
        {"Connection error: waiting for the server's reply timed out", true},
        {"Response contains an invalid syntax", false},
        {"Invalid response: [550] 550 /pub/CLOSED.txt: No such file", true},  // plain substring test
        {"Secure error: certificate verify failed", false},
        {"os error 10054", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_connection_error(c.text), c.dropped) << c.text;
}

}  // namespace
}  // namespace velmoxia::ftp
