// The SFTP channel of a session against a real OpenSSH server: one channel for concurrent first
// callers, reuse, the failure texts of servers without a working subsystem, and the slot after a
// close.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>

#include "remote/sftp_channel.h"
#include "support/ssh_session_rig.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;
using SftpResult = Result<std::shared_ptr<sftp::SftpClient>>;

// Asks a session for its SFTP client under different conditions and checks which client comes back
// or how the failure is worded. The session keeps its client in a slot: the first call fills it,
// later calls get the same pointer, and after a close or a lost connection the next call opens
// anew. Tests that need another subsystem start the server themselves and set it before
// open_session.
class SftpChannel : public SessionTest {
  protected:
    SftpResult get_sftp() { return run_on_workers(remote::session_sftp(session)); }
};

asio::awaitable<std::pair<SftpResult, SftpResult>> two_first_callers(std::shared_ptr<ssh::SshSession> session) {
    using namespace asio::experimental::awaitable_operators;
    // The awaitable && runs both calls side by side, so the second begins while the first is still
    // opening the channel. Awaited one after the other, the second would merely find the finished
    // client. The session is held by value, which keeps it alive across the wait.
    auto [a, b] = co_await (remote::session_sftp(session) && remote::session_sftp(session));
    co_return std::pair{std::move(a), std::move(b)};
}

TEST_F(SftpChannel, concurrentFirstCallersShareOneChannelAndLaterCallsReuseIt) {
    open_session();
    const auto [a, b] = run_on_workers(two_first_callers(session));
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->get(), b->get());
    const auto c = get_sftp();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->get(), a->get());
    // Equal pointers alone would not rule out a second channel that was opened and then dropped,
    // so the requests in the server's log are counted too.
    EXPECT_EQ(sftp_subsystem_requests(*server), 1u) << server->log();
    EXPECT_EQ((*a)->server().version, 3u);
    // OpenSSH states its limits: requests use them.
    EXPECT_EQ((*a)->chunk_sizes(), (sftp::ChunkSizes{261'120, 261'120}));
}

TEST_F(SftpChannel, aSubsystemThatExitsGivesTheInitErrorAndTheNextCallTriesAgain) {
    auto started = SshdServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(set_sftp_subsystem(*server, "/bin/false"));
    open_session();
    // A failed open must not stay in the slot: the second attempt has to reach the server again,
    // which the two logged requests confirm.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const auto sftp = get_sftp();
        ASSERT_FALSE(sftp);
        EXPECT_EQ(sftp.error(), "Failed to initialize SFTP session: I/O: channel closed by the server");
    }
    EXPECT_EQ(sftp_subsystem_requests(*server), 2u) << server->log();
    EXPECT_FALSE(session->is_closed()) << "a failed SFTP open leaves the session alone";
}

TEST_F(SftpChannel, aServerWithoutTheSubsystemRefusesIt) {
    open_session(SshdOptions{.sftp = false});
    const auto sftp = get_sftp();
    ASSERT_FALSE(sftp);
    EXPECT_EQ(sftp.error(), "Failed to initialize SFTP session: I/O: the server refused the SFTP subsystem");
}

TEST_F(SftpChannel, aSubsystemThatNeverAnswersTimesOutAfter15Seconds) {
    auto started = SshdServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    // The process sleeps far longer than 15 seconds, so its exit cannot end the wait before the
    // time limit does.
    ASSERT_TRUE(set_sftp_subsystem(*server, "/bin/sleep 60"));
    open_session();
    const auto began = std::chrono::steady_clock::now();
    const auto sftp = get_sftp();
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(sftp);
    EXPECT_EQ(
        sftp.error(),
        "SFTP session initialization timed out after 15s. Ensure SFTP subsystem is enabled on the server.");
    EXPECT_GE(took, 15s);  // a lower bound only: a busy machine may take longer, never shorter
}

asio::awaitable<bool> close_session(ssh::SshSession& session) {
    co_await session.close();
    // The value says nothing in itself; it gives run_on_workers a result to hand back.
    co_return true;
}

TEST_F(SftpChannel, closeEmptiesTheSlotWhileHoldersKeepWorking) {
    open_session();
    const auto held = get_sftp();
    ASSERT_TRUE(held) << held.error();
    run_on_workers(close_session(*session));
    const auto home = run_on_workers((*held)->realpath("."));
    EXPECT_TRUE(home) << home.error();
    const auto fresh = get_sftp();
    ASSERT_TRUE(fresh) << fresh.error();
    // The old client still answers after the close, because its holder keeps it alive. The address
    // comparison is sound for the same reason: held still occupies its memory, so a new client
    // cannot have the same address.
    EXPECT_NE(fresh->get(), held->get()) << "the closed session's slot must be empty";
}

TEST_F(SftpChannel, aDroppedConnectionFailsTheCachedClientAndEveryNewOne) {
    open_session();
    const auto held = get_sftp();
    ASSERT_TRUE(held) << held.error();
    // The drop is posted to the session's I/O loop instead of being made from the test's thread.
    // The callback can be handed a null loop, hence the check.
    session->io()->post([](ssh::IoLoop* loop) {
        if (loop != nullptr) loop->drop_connection("test drop");
    });
    const auto home = run_on_workers((*held)->realpath("."));
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error(), "I/O: connection lost: test drop");
    // The dead client is replaced by a new one for the next caller, which cannot open without the
    // connection: that caller gets the open's own error.
    EXPECT_TRUE((*held)->is_closed());
    const auto again = get_sftp();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().rfind("Failed to open SFTP channel: ", 0), 0u) << again.error();
    // The old client keeps reporting the reason it was lost, even after a later open has failed
    // with another text.
    const auto stat = run_on_workers((*held)->stat("."));
    ASSERT_FALSE(stat);
    EXPECT_EQ(stat.error(), "I/O: connection lost: test drop");
}

}  // namespace
}  // namespace velmoxia::testing
