// run_command against a real OpenSSH server: outcomes, merged output, time limits, runs in
// parallel with each other and beside the shell and SFTP, and channels given back.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libssh/callbacks.h>
#include <sys/stat.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "remote/sftp_channel.h"
#include "runtime/deadline.h"
#include "ssh/exec.h"
#include "support/ssh_session_rig.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;
using ssh::ExecOutcome;
using ssh::ExecResult;

class SshSessionExec : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (IsSkipped()) return;
        open_session();
    }

    Result<ExecResult> run(std::string command, std::chrono::milliseconds limit = 10s) {
        return run_on_workers(session->run_command(std::move(command), limit));
    }
};

struct ExecCase {
    const char* name;
    const char* command;
    ExecOutcome outcome;
    const char* output;
};

TEST_F(SshSessionExec, outcomesAndMergedOutput) {
    const ExecCase cases[] = {
        {"silent success", "true", ExecOutcome::exited(0), ""},
        {"exit status", "echo out; exit 3", ExecOutcome::exited(3), "out\n"},
        // Paced so the three chunks reach the client in this order over two streams.
        {"stdout and stderr in arrival order", "printf a; sleep 0.2; printf b >&2; sleep 0.2; printf c",
         ExecOutcome::exited(0), "abc"},
        {"stderr only", "echo oops >&2; exit 1", ExecOutcome::exited(1), "oops\n"},
        {"invalid UTF-8 replaced", "printf '\\351'", ExecOutcome::exited(0), "\xEF\xBF\xBD"},
        {"killed by a signal", "printf partial; kill -9 $$", ExecOutcome::no_status(), "partial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(c.command);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(debug_text(result->outcome), debug_text(c.outcome));
        EXPECT_EQ(result->output, c.output);
    }
}

TEST_F(SshSessionExec, deadlineEndsARunningCommandWithItsPartialOutput) {
    const auto started = std::chrono::steady_clock::now();
    const auto result = run("echo begun; sleep 60", 1s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->outcome, ExecOutcome::timed_out());
    EXPECT_EQ(result->output, "begun\n");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 40s);  // not waited out (the command sleeps 60 s)
}

TEST_F(SshSessionExec, outputPastTheCapIsCutAndTheRunEnds) {
    ssh::ExecOptions options;
    options.limit = 60s;
    options.output_cap = 1 << 20;
    // Endless output: only the cap ends this run.
    const auto result = run_on_workers(ssh::run_command(session->io(), "yes velmoxia", options));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output.size(), std::size_t{1} << 20);
    EXPECT_EQ(result->output.substr(0, 18), "velmoxia\nvelmoxia\n");
    EXPECT_NE(result->outcome, ExecOutcome::timed_out());
}

TEST_F(SshSessionExec, standardOutputOnlyAndTheEndOfTheDataEndTheRunWhenAsked) {
    ssh::ExecOptions options;
    options.limit = 20s;
    options.stdout_only = true;
    options.end_at_eof = true;
    // Standard output closed early while the command goes on: the end of the data ends the run.
    const auto result =
        run_on_workers(ssh::run_command(session->io(), "echo out; echo err >&2; exec >&- 2>&-; sleep 10", options));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output, "out\n");
    EXPECT_NE(result->outcome, ExecOutcome::timed_out());

    ssh::ExecOptions stopping;
    stopping.limit = 20s;
    stopping.should_stop = [](std::string_view output) { return output.find("two") != std::string_view::npos; };
    const auto stopped =
        run_on_workers(ssh::run_command(session->io(), "echo one; sleep 0.2; echo two; sleep 10", stopping));
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->output, "one\ntwo\n");
}

// Each run marks that it has started and then waits for the other's mark: only runs that overlap
// both finish (one after the other, the first would wait out its limit).
asio::awaitable<std::pair<Result<ExecResult>, Result<ExecResult>>> run_two(ssh::SshSession& session,
                                                                           std::string marks) {
    using namespace asio::experimental::awaitable_operators;
    const auto waiting = [&marks](const char* own, const char* other, const char* out) {
        return fmt::format("touch {0}/{1}; n=0; while [ ! -e {0}/{2} ] && [ $n -lt 200 ]; do sleep 0.05; "
                           "n=$((n+1)); done; [ -e {0}/{2} ] || exit 9; for i in 1 2 3 4 5; do echo {3}$i{4}; done",
                           marks, own, other, out[0], out[1] == 'e' ? " >&2" : "");
    };
    auto first = session.run_command(waiting("a", "b", "A-"), 20s);
    auto second = session.run_command(waiting("b", "a", "Be"), 20s);
    auto [a, b] = co_await (std::move(first) && std::move(second));
    co_return std::pair{std::move(a), std::move(b)};
}

TEST_F(SshSessionExec, parallelRunsSeeOnlyTheirOwnOutputBesideShellAndSftp) {
    auto sftp = run_on_workers(remote::session_sftp(session));
    ASSERT_TRUE(sftp) << sftp.error();
    TempDir marks;
    ::chmod(marks.path().c_str(), 0777);  // the test account writes its marks here
    const auto [a, b] = run_on_workers(run_two(*session, marks.path().string()));
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_TRUE(a->outcome.succeeded()) << "the two runs did not overlap";
    EXPECT_TRUE(b->outcome.succeeded()) << "the two runs did not overlap";
    EXPECT_EQ(a->output, "A1\nA2\nA3\nA4\nA5\n");
    EXPECT_EQ(b->output, "B1\nB2\nB3\nB4\nB5\n");
    // The shell and the SFTP channel still work.
    auto home = run_on_workers((*sftp)->realpath("."));
    EXPECT_TRUE(home) << home.error();
    EXPECT_FALSE(session->is_closed());
}

TEST_F(SshSessionExec, finishedRunsGiveTheirChannelsBack) {
    // sshd serves ten channels per connection (the shell holds one): a run that left its channel
    // behind would make a later open fail.
    for (int i = 0; i < 14; ++i) {
        const auto result = run(fmt::format("echo {}", i));
        ASSERT_TRUE(result) << "run " << i << ": " << result.error();
        EXPECT_EQ(result->output, fmt::format("{}\n", i));
    }
}

asio::awaitable<bool> abandon(ssh::SshSession& session) {
    // `cat` ends when its channel is closed.
    auto run = session.run_command("cat", 60s);
    const auto finished = co_await runtime::with_timeout(std::move(run), 200ms);
    co_return finished.has_value();
}

TEST_F(SshSessionExec, abandonedRunsCloseTheirChannels) {
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(run_on_workers(abandon(*session))) << "run " << i << " was not abandoned";
    }
    const auto result = run("echo still-room");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output, "still-room\n");
}

TEST_F(SshSessionExec, aLostConnectionEndsARunWithoutStatusKeepingItsOutput) {
    auto pending = std::make_shared<std::promise<Result<ExecResult>>>();
    auto future = pending->get_future();
    runtime::spawn(detail::deliver(session->run_command("echo before; sleep 30", 60s), pending));
    std::this_thread::sleep_for(500ms);
    session->io()->post([](ssh::IoLoop* loop) {
        if (loop != nullptr) loop->drop_connection("test drop");
    });
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto result = future.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->outcome, ExecOutcome::no_status());
    EXPECT_EQ(result->output, "before\n");

    const auto after = run("true");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().rfind("Failed to open exec channel: ", 0), 0u) << after.error();
}

std::atomic<int> g_key_exchanges{0};

void count_key_exchanges(int /*priority*/, const char* /*function*/, const char* message,
                         void* /*userdata*/) {
    if (std::string_view(message).find("Received SSH_MSG_NEWKEYS") != std::string_view::npos)
        ++g_key_exchanges;
}

TEST_F(SshSessionExec, aLongOutputIsNotInterruptedByKeyExchanges) {
    // libssh logs each completed key exchange; the session's re-key limits are an hour and 1 GiB.
    auto verbose = [](ssh::IoLoop& loop) {
        int level = SSH_LOG_PROTOCOL;
        ssh_set_log_callback(count_key_exchanges);
        return ssh_options_set(loop.session(), SSH_OPTIONS_LOG_VERBOSITY, &level) == SSH_OK;
    };
    ASSERT_TRUE(run_on_workers(session->io()->call(verbose)).value_or(false));
    const auto result = run("head -c 8000000 /dev/zero");
    auto quiet = [](ssh::IoLoop& loop) {
        int level = SSH_LOG_NOLOG;
        ssh_options_set(loop.session(), SSH_OPTIONS_LOG_VERBOSITY, &level);
        ssh_set_log_callback(nullptr);
        return true;
    };
    static_cast<void>(run_on_workers(session->io()->call(quiet)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output.size(), 8'000'000u);
    EXPECT_EQ(g_key_exchanges.load(), 0);
}

}  // namespace
}  // namespace velmoxia::testing
