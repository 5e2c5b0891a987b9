// The session commands on the shared state, without a server: an SshSession whose queue the test
// reads in place of the output pump, and the fake sessions for the listing and disconnect rules.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/ssh.h"
#include "lib/command_table.h"
#include "ssh/session.h"
#include "support/fake_sessions.h"
#include "support/ssh_harness.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;

class SessionCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        queue = std::make_shared<ssh::CommandQueue>(waker);
        session = std::make_shared<ssh::SshSession>("ssh-1", "example.org", 2222, "ana", queue, nullptr,
                                                    closed, history);
        run_on_workers(add(session));
    }

    asio::awaitable<bool> add(std::shared_ptr<ActiveSession> entry) {
        co_await state->add_session(std::move(entry));
        co_return true;
    }
    asio::awaitable<bool> add_ftp(std::shared_ptr<ActiveFtpSession> entry) {
        co_await state->add_ftp_session(std::move(entry));
        co_return true;
    }

    Result<Json> call(std::string_view name, TaskHandler handler, const Json& body) {
        const auto* command = find_command(name);
        auto args = read_args(command->name, command->args, body);
        if (!args) return std::move(args).take_error();
        return run_on_workers(handler(CommandContext{state, nullptr}, std::move(*args)));
    }

    static Json body(const std::string& id) {
        Json out = Json::object();
        out["sessionId"] = id;
        return out;
    }
    Result<Json> write(const std::string& id, const std::string& data) {
        Json args = body(id);
        args["data"] = data;
        return call("ssh_write_stdin", commands::ssh_write_stdin, args);
    }
    Result<Json> resize(const std::string& id, std::uint32_t cols, std::uint32_t rows) {
        Json args = body(id);
        args["cols"] = cols;
        args["rows"] = rows;
        return call("ssh_resize_pty", commands::ssh_resize_pty, args);
    }

    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<ssh::Waker> waker = std::make_shared<ssh::Waker>();
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ssh::ShellHistory> history = std::make_shared<ssh::ShellHistory>();
    std::shared_ptr<ssh::CommandQueue> queue;
    std::shared_ptr<ssh::SshSession> session;
};

TEST_F(SessionCommands, writesAndResizesAreQueuedUnchangedInOrder) {
    ASSERT_TRUE(write("ssh-1", ""));
    ASSERT_TRUE(write("ssh-1", "cd '/tmp/a b'\r\nü€"));
    ASSERT_TRUE(resize("ssh-1", 0, 30));
    auto first = queue->try_receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<ssh::SessionWrite>(*first).bytes, "");
    auto second = queue->try_receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<ssh::SessionWrite>(*second).bytes, "cd '/tmp/a b'\r\nü€");
    auto third = queue->try_receive();
    ASSERT_TRUE(third);
    EXPECT_EQ(std::get<ssh::SessionResize>(*third).cols, 0u);
    EXPECT_EQ(std::get<ssh::SessionResize>(*third).rows, 30u);
    EXPECT_FALSE(queue->try_receive());
}

TEST_F(SessionCommands, aFullQueueHoldsTheWriterUntilThePumpTakesOne) {
    for (std::size_t i = 0; i < ssh::CommandQueue::kCapacity; ++i) ASSERT_TRUE(write("ssh-1", "x"));
    auto pending = std::async(std::launch::async, [&] { return write("ssh-1", "last"); });
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout) << "the 101st write must wait";
    ASSERT_TRUE(queue->try_receive());
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(pending.get());
}

TEST_F(SessionCommands, anEndedPumpFailsWritesAndResizesButTheHistoryStaysReadable) {
    history->append("last words \xC3");
    queue->close();
    closed->store(true);
    const auto written = write("ssh-1", "ls\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to send STDIN: channel closed");
    const auto resized = resize("ssh-1", 80, 24);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), "Failed to resize PTY: channel closed");
    const auto replay = call("ssh_get_history", commands::ssh_get_history, body("ssh-1"));
    ASSERT_TRUE(replay) << replay.error();
    EXPECT_EQ(*replay, Json("last words \xEF\xBF\xBD"));
}

TEST_F(SessionCommands, commandsOnAnUnknownOrFtpIdAreNotFound) {
    run_on_workers(add_ftp(std::make_shared<FakeFtpSession>("ftp-1", "files.example.org", 21, "bo", false)));
    for (const std::string id : {"nobody", "ftp-1"}) {
        const std::string expected = "Session '" + id + "' not found";
        const auto written = write(id, "x");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), expected);
        const auto resized = resize(id, 80, 24);
        ASSERT_FALSE(resized);
        EXPECT_EQ(resized.error(), expected);
        const auto replay = call("ssh_get_history", commands::ssh_get_history, body(id));
        ASSERT_FALSE(replay);
        EXPECT_EQ(replay.error(), expected);
    }
}

TEST_F(SessionCommands, theListShowsOpenSshSessionsThenFtpSessions) {
    auto ended = std::make_shared<FakeSession>("ssh-2", "gone.example.org", 22, "cy");
    ended->mark_shell_ended();
    run_on_workers(add(ended));
    run_on_workers(add_ftp(std::make_shared<FakeFtpSession>("ftp-1", "files.example.org", 990, "bo", true)));
    const auto listed = call("ssh_list_sessions", commands::ssh_list_sessions, Json::object());
    ASSERT_TRUE(listed) << listed.error();
    const Json expected = Json::parse(R"([
        {"session_id":"ssh-1","host":"example.org","port":2222,"username":"ana","protocol":"sftp"},
        {"session_id":"ftp-1","host":"files.example.org","port":990,"username":"bo","protocol":"ftps"}])");
    EXPECT_EQ(*listed, expected);
}

TEST_F(SessionCommands, disconnectClosesTheSessionOfEitherKindAndAnswersNull) {
    auto ftp = std::make_shared<FakeFtpSession>("ftp-1", "files.example.org", 21, "bo", false);
    run_on_workers(add_ftp(ftp));

    const auto of_ftp = call("ssh_disconnect", commands::ssh_disconnect, body("ftp-1"));
    ASSERT_TRUE(of_ftp);
    EXPECT_TRUE(of_ftp->is_null());
    EXPECT_EQ(ftp->close_calls.load(), 1) << "QUIT sent";
    EXPECT_FALSE(session->is_closed()) << "the SSH registry is left alone";

    const auto of_ssh = call("ssh_disconnect", commands::ssh_disconnect, body("ssh-1"));
    ASSERT_TRUE(of_ssh);
    EXPECT_TRUE(of_ssh->is_null());
    EXPECT_TRUE(session->is_closed());
    auto close = queue->try_receive();
    ASSERT_TRUE(close);
    EXPECT_TRUE(std::holds_alternative<ssh::SessionClose>(*close)) << "the pump is told to close the shell";
    EXPECT_EQ(ftp->close_calls.load(), 1);
    EXPECT_TRUE(run_on_workers(state->list_sessions()).empty());

    const auto unknown = call("ssh_disconnect", commands::ssh_disconnect, body("ssh-1"));
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->is_null());
    const auto written = write("ssh-1", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Session 'ssh-1' not found");
}

TEST_F(SessionCommands, closeOfASessionWhosePumpHasEndedDoesNotWait) {
    queue->close();
    const auto of_ssh = call("ssh_disconnect", commands::ssh_disconnect, body("ssh-1"));
    ASSERT_TRUE(of_ssh);
    EXPECT_TRUE(session->is_closed());
}

}  // namespace
}  // namespace velmoxia::testing
