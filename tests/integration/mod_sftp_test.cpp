// A server with an SSH layer of its own: proftpd's mod_sftp refuses the PTY, the shell and every
// exec request, and answers later protocol versions' status codes. The session must stay a file
// session: typing into the terminal must not end it, and the commands that try the server's tools
// first must fall back (or fail with a reason) at once instead of waiting out their limits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "commands/remote_delete.h"
#include "commands/remote_tools.h"
#include "commands/sftp_remote.h"
#include "commands/ssh.h"
#include "integration/sftp_remote_rig.h"
#include "ssh/known_hosts.h"
#include "ssh/output_pump.h"
#include "support/proftpd_sftp_fixture.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far below the limits a refused exec used to wait out (20 s to 120 s), far above any real answer.
constexpr auto kPromptly = 10s;

// Fixture that gives each test its own server, a folder tree owned by the login user and one
// connected session. The session's id is kept in `id`, which `run` puts into the fields of every
// command it sends.
class ModSftp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from `SetUp` at once, so `server` and `tree` stay null. `TearDown`
        // still runs then, and resetting a null pointer does nothing.
        if (auto reason = proftpd_sftp_unavailable_reason()) GTEST_SKIP() << *reason;
        auto started = ProftpdSftpServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        tree = std::make_unique<RemoteTree>(server->user());

        std::filesystem::create_directories(harness.app->data_dir);
        auto store = ssh::KnownHosts::load_from(harness.known_hosts_path());
        // The key has to be stored before `connect`, under the same address and port as the config
        // below. The port comes from the running server, so the entry is made anew for each test.
        store.trust(ssh::known_hosts::host_id("127.0.0.1", server->port()), "ssh-rsa",
                    server->host_key_fingerprint());
        ASSERT_TRUE(store.save_to(harness.known_hosts_path()));

        Json config = Json::object();
        config["host"] = "127.0.0.1";
        config["port"] = server->port();
        config["username"] = server->user();
        config["auth"] = Json{{"type", "Password"}, {"value", server->password()}};
        const auto connected = harness.connect(config);
        ASSERT_TRUE(connected) << connected.error() << "\n" << server->log();
        id = connected->get<std::string>();
    }
    void TearDown() override {
        // The tree goes before the server it was made for. No step here disconnects the session,
        // and `harness` outlives both.
        tree.reset();
        server.reset();
    }

    // `fields` is taken by value, so the caller's object is untouched; a "sessionId" already in it
    // would be overwritten.
    Result<Json> run(std::string_view name, TaskHandler handler, Json fields = Json::object()) {
        fields["sessionId"] = id;
        return invoke_command(harness, name, handler, fields);
    }
    // Asks the app for its own session list. A failed command counts as not listed, so a test that
    // expects true also catches that.
    [[nodiscard]] bool listed() {
        const auto rows = invoke_command(harness, "ssh_list_sessions", commands::ssh_list_sessions, Json::object());
        if (!rows) return false;
        for (const auto& row : *rows) {
            if (row["session_id"] == id) return true;
        }
        return false;
    }

    SshHarness harness;
    std::unique_ptr<ProftpdSftpServer> server;
    std::unique_ptr<RemoteTree> tree;
    std::string id;
};

TEST_F(ModSftp, aRefusedShellLeavesAFileSessionThatTypingDoesNotEnd) {
    const auto log = harness.payloads("ssh:connect_log");
    EXPECT_NE(std::find(log.begin(), log.end(), Json(std::string(ssh::kNoShell))), log.end()) << Json(log).dump();
    // The refusal may stand anywhere in the log, but this line must come last: connecting ends the
    // same way as with a shell.
    EXPECT_EQ(log.back(), Json("PTY Shell ready. Connection established."));
    const auto shown = harness.wait_for_event("ssh:stdout:" + id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, Json(std::string(ssh::kNoShellNotice)));

    // "ls" split over two writes, then Ctrl-C and "exit", which would end a real shell. Each write
    // must still report success.
    for (const char* keys : {"l", "s\r", "\x03", "exit\r"}) {
        const auto typed = run("ssh_write_stdin", commands::ssh_write_stdin, {{"data", keys}});
        EXPECT_TRUE(typed) << typed.error();
    }
    const auto resized = run("ssh_resize_pty", commands::ssh_resize_pty, {{"cols", 100}, {"rows", 30}});
    EXPECT_TRUE(resized) << resized.error();

    tree->write("seen.txt", "x");
    // A listing after the keystrokes went their way: the connection is still there.
    const auto listing = run("sftp_list_remote", commands::sftp_list_remote, {{"path", tree->root()}});
    ASSERT_TRUE(listing) << listing.error() << "\n" << server->log();
    // The listing's second element holds the entries; the file just written is the only one.
    ASSERT_EQ((*listing)[1].size(), 1u);
    EXPECT_EQ((*listing)[1][0]["name"], "seen.txt");
    EXPECT_TRUE(listed());
    // Checked after the listing's round trip, so an exit caused by the typing has had time to show
    // up.
    EXPECT_TRUE(harness.payloads("ssh:exit:" + id).empty());
    const auto pinged = run("sftp_ping", commands::sftp_ping);
    ASSERT_TRUE(pinged);
    EXPECT_EQ(*pinged, Json(true));
}

TEST_F(ModSftp, commandsThatTryTheServersToolsFirstAnswerPromptly) {
    // One target for each command: "gone" is not empty, so removing it means deleting its file
    // first.
    tree->write("f.txt", "hello");
    tree->mkdir("d");
    tree->write("d/a", "aaaa");
    tree->mkdir("gone");
    tree->write("gone/x", "x");
    tree->mkdir("into");

    auto started = Clock::now();
    const auto digest =
        run("sftp_calculate_remote_checksum", commands::sftp_calculate_remote_checksum,
            {{"path", tree->path("f.txt")}, {"algorithm", "md5"}});
    EXPECT_LT(Clock::now() - started, kPromptly);
    ASSERT_TRUE(digest) << digest.error();
    // The MD5 of the five bytes "hello", with no line end.
    EXPECT_EQ(*digest, Json("5d41402abc4b2a76b9719d911017c592")) << "by the SFTP digest";

    // The clock restarts before each command, so a slow one cannot spend the next one's time.
    started = Clock::now();
    const auto removed = run("sftp_remove_remote_dir", commands::sftp_remove_remote_dir,
                             {{"path", tree->path("gone")}, {"deletionId", nullptr}, {"useFastRm", true}});
    EXPECT_LT(Clock::now() - started, kPromptly);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(exists_no_follow(tree->path("gone"))) << "by the SFTP walk";

    started = Clock::now();
    const auto size = run("sftp_get_remote_dir_size", commands::sftp_get_remote_dir_size, {{"path", tree->path("d")}});
    EXPECT_LT(Clock::now() - started, kPromptly);
    // Size and copy have no fallback here: each must fail, with the exact reason and within the
    // same limit.
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error(), "Failed to send command: the server does not run commands");

    started = Clock::now();
    const auto copied = run("sftp_copy_remote_paths", commands::sftp_copy_remote_paths,
                            {{"paths", {tree->path("f.txt")}}, {"targetDir", tree->path("into")}});
    EXPECT_LT(Clock::now() - started, kPromptly);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Failed to send command: the server does not run commands");

    // Two refused commands and two fallbacks later, the session must still be in the list.
    EXPECT_TRUE(listed());
}

}  // namespace
}  // namespace velmoxia::testing
