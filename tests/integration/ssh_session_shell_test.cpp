// The shell of an open session against a real OpenSSH server: output events and history, input,
// window changes, the end of the shell, and the session commands around them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/ssh_session_rig.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;

class SshSessionShell : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (IsSkipped()) return;
        open_session();
    }

    Result<Json> write(const std::string& data) {
        Json body = id_body();
        body["data"] = data;
        return call("ssh_write_stdin", commands::ssh_write_stdin, body);
    }

    Result<Json> resize(std::uint32_t cols, std::uint32_t rows) {
        Json body = id_body();
        body["cols"] = cols;
        body["rows"] = rows;
        return call("ssh_resize_pty", commands::ssh_resize_pty, body);
    }

    Result<Json> history() { return call("ssh_get_history", commands::ssh_get_history, id_body()); }

    std::string history_text() {
        auto text = history();
        return text && text->is_string() ? text->get<std::string>() : std::string();
    }

    // Waits until the history holds `needle`.
    bool history_shows(const std::string& needle, std::chrono::milliseconds limit = 10s) {
        return eventually([&] { return history_text().find(needle) != std::string::npos; }, limit);
    }

    std::vector<std::string> output_events() {
        std::vector<std::string> chunks;
        for (const auto& payload : harness.payloads("ssh:stdout:" + id))
            chunks.push_back(payload.get<std::string>());
        return chunks;
    }

    std::vector<SessionInfo> listed() { return run_on_workers(harness.state->list_sessions()); }
};

TEST_F(SshSessionShell, echoComesBackAsOutputEventsAndInTheHistory) {
    ASSERT_TRUE(write("echo hi-$((40+2))\n"));
    ASSERT_TRUE(history_shows("hi-42\r\n")) << history_text();
    std::string streamed;
    for (const auto& chunk : output_events()) streamed += chunk;
    // Plain ASCII output: the events, one after the other, are exactly the history.
    EXPECT_EQ(streamed, history_text());
    EXPECT_NE(streamed.find("hi-42"), std::string::npos);
}

TEST_F(SshSessionShell, resizeReachesTheTerminal) {
    ASSERT_TRUE(resize(100, 30));
    ASSERT_TRUE(write("stty size\n"));
    EXPECT_TRUE(history_shows("30 100")) << history_text();
}

TEST_F(SshSessionShell, inputBytesPassUnchanged) {
    ASSERT_TRUE(write(""));  // an empty write is queued and harmless
    ASSERT_TRUE(write("printf '%s|%s\\n' 'ü€' \"$(printf 'x\\ry' | od -An -c | tr -s ' ')\"\r"));
    EXPECT_TRUE(history_shows("ü€| x \\r y")) << history_text();
}

TEST_F(SshSessionShell, longOutputComesInChunksOfAtMost32KiBAndTheHistoryKeepsCharactersWhole) {
    // 400,000 bytes of a two-byte character: past the history limit, with chunk edges inside
    // characters.
    ASSERT_TRUE(write("yes é | head -n 200000 | tr -d '\\n'; echo; echo done-$((6*7))\n"));
    ASSERT_TRUE(history_shows("done-42", 20s));
    std::size_t total = 0;
    for (const auto& chunk : output_events()) {
        total += chunk.size();
        // Each event is at most 32 KiB of output; a character cut at an edge may add replacements.
        EXPECT_LE(chunk.size(), 32'768u + 6);
    }
    EXPECT_GT(total, 400'000u);
    const std::string text = history_text();
    EXPECT_LE(text.size(), 327'680u);
    EXPECT_GT(text.size(), 327'680u - 65'536u - 32'768u);
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "the history must keep characters whole";
}

TEST_F(SshSessionShell, shellEndOnTheServerEmitsOneExitAndHidesTheSession) {
    ASSERT_TRUE(write("echo bye-$((1+1)); exit\n"));
    const auto exit = harness.wait_for_event("ssh:exit:" + id, 1, 10s);
    ASSERT_TRUE(exit) << "no exit event";
    EXPECT_TRUE(exit->is_null());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(harness.payloads("ssh:exit:" + id).size(), 1u);

    EXPECT_TRUE(session->is_closed());
    EXPECT_TRUE(listed().empty());
    EXPECT_NE(history_text().find("bye-2"), std::string::npos) << "the history stays readable";

    const auto written = write("ls\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to send STDIN: channel closed");
    const auto resized = resize(80, 24);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), "Failed to resize PTY: channel closed");
}

TEST_F(SshSessionShell, disconnectClosesQuietlyAndForgetsTheId) {
    Json unknown = Json::object();
    unknown["sessionId"] = "no-such-session";
    const auto nothing = call("ssh_disconnect", commands::ssh_disconnect, unknown);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->is_null());

    ASSERT_EQ(listed().size(), 1u);
    const auto done = call("ssh_disconnect", commands::ssh_disconnect, id_body());
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->is_null());
    EXPECT_TRUE(listed().empty());

    const std::string not_found = fmt::format("Session '{}' not found", id);
    const auto written = write("ls\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), not_found);
    const auto resized = resize(80, 24);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), not_found);
    const auto replay = history();
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error(), not_found);
    const auto again = call("ssh_disconnect", commands::ssh_disconnect, id_body());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->is_null());

    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(harness.payloads("ssh:exit:" + id).empty()) << "a requested close emits no exit event";
    EXPECT_TRUE(session->is_closed());
}

}  // namespace
}  // namespace velmoxia::testing
