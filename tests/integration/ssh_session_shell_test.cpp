// The shell of an open session against a real OpenSSH server: output events and history, input,
// window changes, the end of the shell, and the session commands around them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "remote/sftp_channel.h"
#include "ssh/output_credit.h"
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

    // The output text received so far, and its length as the page counts it.
    std::string streamed_output() {
        std::string text;
        for (const auto& event : harness.sink->events()) {
            if (event.name == "ssh:stdout:" + id) text += Json::parse(event.payload).get<std::string>();
        }
        return text;
    }
    std::uint64_t received_units() { return ssh::utf16_length(streamed_output()); }

    Result<Json> ack(std::uint64_t length) {
        Json body = id_body();
        body["length"] = length;
        return call("ssh_ack_output", commands::ssh_ack_output, body);
    }

    // Acknowledges what has come, as the page does once its terminal has written it, until `done`.
    template <class Predicate>
    bool acknowledge_until(Predicate done, std::chrono::milliseconds limit) {
        std::uint64_t acked = 0;
        return eventually(
            [&] {
                const auto units = received_units();
                if (units > acked && ack(units - acked)) acked = units;
                return done();
            },
            limit);
    }

    // Lines of `base64` of zero bytes: full lines of 76 "A"s and the shorter last one.
    static std::size_t lines_of_a(const std::string& text, std::size_t width) {
        // A line starts after a line end or (the first) after the shell's own control sequence.
        const std::string line = std::string(width, 'A') + "\r\n";
        std::size_t count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
            if (at > 0 && text[at - 1] != 'A') ++count;
        }
        return count;
    }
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

TEST_F(SshSessionShell, outputWaitsForThePageToCatchUpWhileTheSessionsOtherChannelsGoOn) {
    // 12,000,000 "A"s in lines of 76: far more than the page may leave unacknowledged.
    ASSERT_TRUE(write("head -c 9000000 /dev/zero | base64; echo flood-done-$((6*7))\n"));
    ASSERT_TRUE(eventually([&] { return received_units() > ssh::OutputCredit::kHighWater; }, 60s));
    // The pump stops reading past the high mark; what libssh then buffers is bounded by its window.
    std::this_thread::sleep_for(1s);
    const auto held = received_units();
    EXPECT_LE(held, ssh::OutputCredit::kHighWater + (3U << 20));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(received_units(), held) << "nothing more is read without acknowledgement";
    EXPECT_EQ(history_text().find("flood-done-42"), std::string::npos);

    // Only the shell channel waits: an exec channel and the SFTP channel of the session work.
    const auto exec = run_on_workers(session->run_command("echo exec-$((20+1))", 10s));
    ASSERT_TRUE(exec) << exec.error();
    EXPECT_NE(exec->output.find("exec-21"), std::string::npos) << exec->output;
    const auto sftp = run_on_workers(remote::session_sftp(session));
    ASSERT_TRUE(sftp) << sftp.error();

    // Acknowledged as written, the rest comes, whole and in order, and the history follows it.
    ASSERT_TRUE(acknowledge_until([&] { return history_text().find("flood-done-42") != std::string::npos; }, 120s));
    const std::string text = streamed_output();
    EXPECT_EQ(lines_of_a(text, 76), 12'000'000U / 76);
    EXPECT_NE(text.find(std::string(56, 'A') + "\r\nflood-done-42"), std::string::npos);
    EXPECT_TRUE(text.ends_with(history_text()));
}

TEST_F(SshSessionShell, theEndOfTheShellIsReportedAfterTheOutputHeldBackBeforeIt) {
    // About 5.3 MB: more than the page may leave unacknowledged, less than that and the channel's
    // window together, so the shell can end while output still waits in the channel.
    ASSERT_TRUE(write("head -c 3900000 /dev/zero | base64; echo last-$((6*7)); exit\n"));
    ASSERT_TRUE(eventually([&] { return received_units() > ssh::OutputCredit::kHighWater; }, 60s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(harness.payloads("ssh:exit:" + id).empty()) << "the end waits for the output before it";
    EXPECT_EQ(streamed_output().find("last-42"), std::string::npos);

    ASSERT_TRUE(acknowledge_until([&] { return !harness.payloads("ssh:exit:" + id).empty(); }, 60s));
    const auto events = harness.sink->events();
    std::size_t last_output = 0;
    std::size_t exit_at = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].name == "ssh:stdout:" + id) last_output = i;
        if (events[i].name == "ssh:exit:" + id) exit_at = i;
    }
    EXPECT_LT(last_output, exit_at);
    const std::string text = streamed_output();
    EXPECT_EQ(lines_of_a(text, 76), 5'200'000U / 76);
    EXPECT_NE(text.find(std::string(5'200'000 % 76, 'A') + "\r\nlast-42"), std::string::npos);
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
