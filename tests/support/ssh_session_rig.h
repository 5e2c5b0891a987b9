// What the session tests share beyond the connect harness: a test that opens one SSH session on a
// private sshd, calls the session commands the way the dispatcher does, and server variants with a
// different SFTP subsystem.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "commands/ssh.h"
#include "lib/command_table.h"
#include "ssh/session.h"
#include "support/ssh_harness.h"
#include "support/sshd_fixture.h"

namespace velmoxia::testing {

// Runs a task handler with arguments read from `body` by the command table's readers.
// An answer as the page reads it: one written out as text beforehand becomes the value it spells.
Result<Json> as_page_reads(Result<Json> answer);

Result<Json> invoke_command(SshHarness& harness, std::string_view name, TaskHandler handler,
                            const Json& body);

// Points the server's "Subsystem sftp" at `command` (a program path, or "" for no subsystem) and
// restarts it on the same port; the host keys change, so trust the server again afterwards.
Result<void> set_sftp_subsystem(SshdServer& server, const std::string& command);

// How often the server log shows the client asking for the sftp subsystem.
[[nodiscard]] std::size_t sftp_subsystem_requests(const SshdServer& server);

// Polls `done` every 20 ms until it holds or `limit` passes.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One password-authenticated session, registered in the harness's state, on a private sshd.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the server with `options` and connects (also after a subsystem change).
    void open_session(SshdOptions options = {});
    void reconnect();

    [[nodiscard]] Json id_body() const;
    Result<Json> call(std::string_view name, TaskHandler handler, Json body) {
        return invoke_command(harness, name, handler, body);
    }

    SshHarness harness;
    std::unique_ptr<SshdServer> server;
    std::string id;
    std::shared_ptr<ssh::SshSession> session;
};

}  // namespace velmoxia::testing
