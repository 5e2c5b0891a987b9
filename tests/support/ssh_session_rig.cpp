/*
 * Runs commands through the harness and takes a test from a started sshd to an open session.
 * Opening starts a server only when there is none and then reconnects, which trusts the host key,
 * logs in by password and looks the session up by the id the connect command returned. The
 * subsystem helpers change the server's configuration and count requests in its log.
 */
#include "support/ssh_session_rig.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace velmoxia::testing {

Result<Json> invoke_command(SshHarness& harness, std::string_view name, TaskHandler handler,
                            const Json& body) {
    const auto* command = find_command(name);
    if (command == nullptr) return fail(fmt::format("no command {}", name));
    auto args = read_args(command->name, command->args, body);
    if (!args) return std::move(args).take_error();
    return as_page_reads(run_on_workers(handler(harness.context(), std::move(*args))));
}

// Errors and answers without prewritten text pass through unchanged; prewritten text is parsed, so
// tests compare JSON values either way.
Result<Json> as_page_reads(Result<Json> answer) {
    if (!answer) return answer;
    const auto text = prewritten_text(*answer);
    if (!text) return answer;
    auto parsed = parse_json(*text);
    if (!parsed) return fail(fmt::format("a prewritten answer that is not JSON: {}", *text));
    return std::move(*parsed);
}

Result<void> set_sftp_subsystem(SshdServer& server, const std::string& command) {
    const auto path = server.dir() / "sshd_config";
    std::ifstream in(path);
    std::ostringstream kept;
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 is a starts-with test: old sftp lines are dropped, and an empty
        // command leaves the server without that subsystem.
        if (line.rfind("Subsystem sftp", 0) != 0) kept << line << "\n";
    }
    in.close();
    if (!command.empty()) kept << "Subsystem sftp " << command << "\n";
    std::ofstream out(path, std::ios::trunc);
    out << kept.str();
    out.close();
    // Checked after close(), since a buffered write can fail as late as the flush.
    if (!out) return fail("could not rewrite sshd_config");
    return server.restart_with_new_host_keys();
}

std::size_t sftp_subsystem_requests(const SshdServer& server) {
    const std::string log = server.log();
    const std::string needle = "Starting session: subsystem 'sftp'";
    std::size_t count = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + needle.size()))
        ++count;
    return count;
}

void SessionTest::SetUp() { VELMOXIA_REQUIRE_SSHD(); }

void SessionTest::TearDown() {
    // The session is let go before the server it talks to.
    session.reset();
    server.reset();
}

void SessionTest::open_session(SshdOptions options) {
    // A later call in the same test keeps the running server and ignores its options.
    if (!server) {
        auto started = SshdServer::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }
    reconnect();
}

// Trusts the key on each call, as it may have changed since the last one. A failed ASSERT leaves
// only this function, so the calling test goes on unless it checks HasFatalFailure().
void SessionTest::reconnect() {
    harness.trust(*server);
    const auto connected = harness.connect(password_config(*server, server->password()));
    ASSERT_TRUE(connected) << connected.error() << "\n" << server->log();
    id = connected->get<std::string>();
    session = ssh::as_ssh_session(run_on_workers(harness.state->get_session(id)));
    ASSERT_TRUE(session);
}

Json SessionTest::id_body() const {
    Json body = Json::object();
    body["sessionId"] = id;
    return body;
}

}  // namespace velmoxia::testing
