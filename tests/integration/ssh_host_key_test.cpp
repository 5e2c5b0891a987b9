// Host-key verification against a real OpenSSH server: questions for unknown and changed keys, the
// user's answers, the known_hosts.json they produce, and the connect budget while a question waits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "ssh/client.h"
#include "support/ssh_harness.h"
#include "support/sshd_fixture.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;

// Reads in binary so the text can be compared byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The server's key is not trusted in SetUp, so a first connect raises a question unless the test
// calls trust itself.
class SshHostKey : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_SSHD();
        auto started = SshdServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    // connect does not return while its question is open, so it runs on its own thread and the
    // test answers from this one. Keep the returned future: its destructor waits for the connect
    // to end, so discarding it would block before an answer could be given.
    std::future<Result<Json>> connect_in_background() {
        return std::async(std::launch::async,
                          [this] { return harness.connect(password_config(*server, server->password())); });
    }

    // The exact file expected after one accepted key: two-space indentation and no newline at the
    // end. The doubled braces are fmt's escapes for single ones.
    std::string known_hosts_text(const std::string& fingerprint) const {
        return fmt::format(
            "{{\n"
            "  \"hosts\": {{\n"
            "    \"127.0.0.1:{}\": [\n"
            "      {{\n"
            "        \"algorithm\": \"ssh-ed25519\",\n"
            "        \"fingerprint\": \"{}\"\n"
            "      }}\n"
            "    ]\n"
            "  }}\n"
            "}}",
            server->port(), fingerprint);
    }

    SshHarness harness;
    std::unique_ptr<SshdServer> server;
};

TEST_F(SshHostKey, unknownKeyIsAskedAboutAndAcceptedOnceThenTrustedSilently) {
    auto pending = connect_in_background();
    const auto prompt = harness.wait_for_event("ssh:host_key_prompt");
    ASSERT_TRUE(prompt) << "no host-key question";
    const std::string fingerprint = server->host_key_fingerprint();

    // Members in their fixed order, the key identified as OpenSSH shows it.
    ASSERT_EQ(prompt->size(), 7u);
    // Names are collected in iteration order, so a reordered payload fails even when the values
    // are right.
    std::vector<std::string> keys;
    for (const auto& [key, value] : prompt->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "host", "port", "algorithm", "fingerprint",
                                              "status", "old_fingerprint"}));
    EXPECT_EQ((*prompt)["request_id"].get<std::string>().size(), 36u);
    EXPECT_EQ((*prompt)["host"], "127.0.0.1");
    EXPECT_EQ((*prompt)["port"], server->port());
    EXPECT_EQ((*prompt)["algorithm"], "ssh-ed25519");
    EXPECT_EQ((*prompt)["fingerprint"], fingerprint);
    EXPECT_EQ((*prompt)["status"], "unknown");
    // The member is present but null when there is no earlier key, so the payload has the same
    // seven members either way.
    EXPECT_TRUE((*prompt)["old_fingerprint"].is_null());

    const auto answered = harness.respond((*prompt)["request_id"].get<std::string>(), true);
    ASSERT_TRUE(answered);
    // True says that the answer reached a waiting question, not that the key was accepted.
    EXPECT_EQ(*answered, Json(true));
    const auto result = pending.get();
    ASSERT_TRUE(result) << result.error();
    // Read after pending.get(), when the connect that stores the key has finished.
    EXPECT_EQ(read_file(harness.known_hosts_path()), known_hosts_text(fingerprint));

    // Answering again, after the question ended, reaches nobody.
    const auto again = harness.respond((*prompt)["request_id"].get<std::string>(), true);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, Json(false));

    const auto second = harness.connect(password_config(*server, server->password()));
    ASSERT_TRUE(second) << second.error();
    // Payloads add up over the life of the harness, so one prompt after two connects means the
    // second asked nothing.
    EXPECT_EQ(harness.payloads("ssh:host_key_prompt").size(), 1u)
        << "a trusted key is accepted without a question";
}

TEST_F(SshHostKey, changedKeyShowsTheOldFingerprintAndNoRefusesTheConnection) {
    // Stores the first host key, so the one presented after the restart counts as changed and not
    // as unknown.
    harness.trust(*server);
    // Must be read before the restart, after which the server reports its new key.
    const std::string old_fingerprint = server->host_key_fingerprint();
    ASSERT_TRUE(server->restart_with_new_host_keys());
    const std::string new_fingerprint = server->host_key_fingerprint();
    ASSERT_NE(old_fingerprint, new_fingerprint);
    const std::string before = read_file(harness.known_hosts_path());

    auto pending = connect_in_background();
    const auto prompt = harness.wait_for_event("ssh:host_key_prompt");
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["status"], "changed");
    EXPECT_EQ((*prompt)["fingerprint"], new_fingerprint);
    EXPECT_EQ((*prompt)["old_fingerprint"], old_fingerprint);

    // The answer is no, yet respond gives true because the question was still waiting for it.
    ASSERT_EQ(*harness.respond((*prompt)["request_id"].get<std::string>(), false), Json(true));
    const auto result = pending.get();
    ASSERT_FALSE(result);
    const std::string refusal =
        "Host key verification failed: the server's key has changed and was not accepted.";
    EXPECT_EQ(result.error(), refusal);
    EXPECT_EQ(harness.connect_log().back(), refusal) << "the refusal is also the last progress line";
    EXPECT_EQ(read_file(harness.known_hosts_path()), before) << "a refused key is not stored";
    EXPECT_TRUE(run_on_workers(harness.state->list_sessions()).empty());
}

TEST_F(SshHostKey, twoQuestionsAtOnceAreAnsweredIndependently) {
    // A second server on the same address with its own port, so the two questions concern
    // different host entries.
    auto other_started = SshdServer::start();
    ASSERT_TRUE(other_started) << other_started.error();
    auto other = std::move(*other_started);

    auto first = connect_in_background();
    // Waiting for the first question before starting the second connect fixes the order:
    // prompts[0] belongs to server and prompts[1] to other.
    ASSERT_TRUE(harness.wait_for_event("ssh:host_key_prompt", 1));
    // The lambda captures other by reference. That holds even on an early return, because other is
    // declared before the future and so is destroyed after the future has waited for its thread.
    auto second = std::async(std::launch::async,
                             [&] { return harness.connect(password_config(*other, other->password())); });
    ASSERT_TRUE(harness.wait_for_event("ssh:host_key_prompt", 2));

    const auto prompts = harness.payloads("ssh:host_key_prompt");
    ASSERT_EQ(prompts.size(), 2u);
    ASSERT_NE(prompts[0]["request_id"], prompts[1]["request_id"]);
    // The later question is answered first, and with yes; the earlier one with no.
    EXPECT_EQ(*harness.respond(prompts[1]["request_id"].get<std::string>(), true), Json(true));
    EXPECT_EQ(*harness.respond(prompts[0]["request_id"].get<std::string>(), false), Json(true));

    const auto refused = first.get();
    const auto accepted = second.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Host key verification failed: the server's key was not accepted.");
    ASSERT_TRUE(accepted) << accepted.error();

    const auto store = ssh::KnownHosts::load_from(harness.known_hosts_path());
    // Just the accepted server is stored. Entries are keyed by host and port, so the refused one
    // on the same address is not covered by it.
    EXPECT_EQ(store.hosts.size(), 1u);
    EXPECT_TRUE(store.hosts.contains(ssh::known_hosts::host_id("127.0.0.1", other->port())));
}

TEST_F(SshHostKey, questionLeftOpenTwelveSecondsDoesNotUseUpTheBudget) {
    auto pending = connect_in_background();
    const auto prompt = harness.wait_for_event("ssh:host_key_prompt");
    ASSERT_TRUE(prompt);
    // Longer than the ten-second connect limit, so the login can succeed only if time spent
    // waiting for the user is not counted.
    std::this_thread::sleep_for(12s);
    ASSERT_EQ(*harness.respond((*prompt)["request_id"].get<std::string>(), true), Json(true));
    const auto result = pending.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(harness.connect_log().back(), "PTY Shell ready. Connection established.");
}

TEST_F(SshHostKey, unansweredQuestionRefusesAtItsLimitAndALateAnswerIsFalse) {
    // Calls spawn_ssh_session directly, since harness.connect is not given limits and the question
    // has to expire quickly here.
    ssh::SshConnectConfig config;
    config.host = "127.0.0.1";
    config.port = server->port();
    config.username = server->user();
    config.auth.kind = ssh::SshAuthMethod::Kind::Password;
    config.auth.password = server->password();
    config.term = ssh::default_term();
    ssh::ConnectLimits limits;
    limits.prompt = 1s;
    // Can run on this thread because nobody needs to answer: the question ends by itself after one
    // second.
    const auto result = run_on_workers(ssh::spawn_ssh_session(harness.app, config, "late-answer", limits));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Host key verification failed: the server's key was not accepted.");
    const auto prompts = harness.payloads("ssh:host_key_prompt");
    ASSERT_EQ(prompts.size(), 1u);
    // The question is still on record as an event, but its wait has ended, so even a yes reaches
    // nobody.
    EXPECT_EQ(*harness.respond(prompts[0]["request_id"].get<std::string>(), true), Json(false));
    // A refusal by timeout must not create the store.
    EXPECT_FALSE(std::filesystem::exists(harness.known_hosts_path()));
}

TEST_F(SshHostKey, storeThatCannotBeCreatedRefusesWithItsReason) {
    // The application-data directory's place is taken by a file.
    std::filesystem::create_directories(harness.app->data_dir.parent_path());
    std::ofstream(harness.app->data_dir) << "not a folder";
    // Points below a regular file, so creating the directory fails with "Not a directory", which
    // is error 20 on Linux.
    harness.app->data_dir /= "nested";
    const auto result = harness.connect(password_config(*server, server->password()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Could not verify host key: Failed to create app data directory: Not a directory (os "
              "error 20)");
    EXPECT_EQ(harness.connect_log().back(), result.error());
    // The store's failure ends the connect before the user is asked anything.
    EXPECT_TRUE(harness.payloads("ssh:host_key_prompt").empty());
}

// No connection is made at all: an id that matches no question is a normal false result, not an
// error.
TEST(SshHostKeyRespond, unknownRequestIdIsAnsweredFalse) {
    SshHarness harness;
    const auto answered = harness.respond("00000000-0000-4000-8000-000000000000", true);
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, Json(false));
}

}  // namespace
}  // namespace velmoxia::testing
