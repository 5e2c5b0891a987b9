// Keep-alive of an open session against a real OpenSSH server, with the interval shortened so the
// tests take seconds rather than a minute: a server that answers keeps the session, a server that
// stops answering loses it after the tolerated misses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ssh/client.h"
#include "support/ssh_harness.h"
#include "support/sshd_fixture.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;

class SshKeepAlive : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_SSHD();
        auto started = SshdServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        harness.trust(*server);
    }

    std::shared_ptr<ssh::SshSession> open(std::chrono::milliseconds interval) {
        ssh::SshConnectConfig config;
        config.host = "127.0.0.1";
        config.port = server->port();
        config.username = server->user();
        config.auth.kind = ssh::SshAuthMethod::Kind::Password;
        config.auth.password = server->password();
        config.term = ssh::default_term();
        ssh::ConnectLimits limits;
        limits.keep_alive.interval = interval;
        auto result = run_on_workers(ssh::spawn_ssh_session(harness.app, config, "keep-alive", limits));
        EXPECT_TRUE(result) << result.error();
        return result ? *result : nullptr;
    }

    SshHarness harness;
    std::unique_ptr<SshdServer> server;
};

TEST_F(SshKeepAlive, answeringServerKeepsAnIdleSession) {
    auto session = open(200ms);
    ASSERT_TRUE(session);
    std::this_thread::sleep_for(2s);  // ten intervals: far more than the three tolerated misses
    EXPECT_FALSE(session->is_closed());
    EXPECT_TRUE(harness.payloads("ssh:exit:keep-alive").empty());
}

TEST_F(SshKeepAlive, silentServerEndsTheSessionAfterTheToleratedMisses) {
    auto session = open(300ms);
    ASSERT_TRUE(session);
    const auto paused = std::chrono::steady_clock::now();
    server->pause_connections();
    const auto exit = harness.wait_for_event("ssh:exit:keep-alive", 1, 10s);
    const auto took = std::chrono::steady_clock::now() - paused;
    server->resume_connections();
    ASSERT_TRUE(exit) << "the session did not notice the silent server";
    EXPECT_TRUE(exit->is_null());
    EXPECT_TRUE(session->is_closed());
    // Four silent intervals after the last answer: three misses tolerated, the fourth ends it. The
    // last answer may have come up to one interval before the pause.
    EXPECT_GE(took, 600ms);  // the event itself had to come within the 10 s wait
}

}  // namespace
}  // namespace velmoxia::testing
