// ssh_connect against a real OpenSSH server: the connect-log sequence, registration, password and
// key-file logins in every supported key format, and the failure texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "ssh/client.h"
#include "support/ssh_harness.h"
#include "support/sshd_fixture.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for every test, so each one has its own server, an empty session
// list and an empty connect log.
class SshConnect : public ::testing::Test {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_SSHD();
        auto started = SshdServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        // The host key is trusted in advance because these tests call connect on their own thread,
        // where nobody could answer a host-key question.
        harness.trust(*server);
    }

    // The full log of a successful password login, in order. The port and user are filled in at
    // run time, since they belong to the server just started.
    std::vector<std::string> expected_password_log() const {
        return {
            fmt::format("Connecting to SSH server at 127.0.0.1:{}...", server->port()),
            "Establishing TCP socket & SSH transport handshake...",
            fmt::format("Authenticating as '{}' (password)...", server->user()),
            "Authentication verified. Opening channel & requesting PTY shell...",
            "PTY Shell ready. Connection established.",
        };
    }

    SshHarness harness;
    // Null until SetUp has moved a started server in; the test bodies dereference it without
    // checking.
    std::unique_ptr<SshdServer> server;
    TempDir keys;
};

TEST_F(SshConnect, passwordLoginEmitsTheConnectLogAndRegistersTheSession) {
    const auto result = harness.connect(password_config(*server, server->password()));
    ASSERT_TRUE(result) << result.error() << "\n" << server->log();
    // Checked before the get below, which would throw on any other JSON type.
    ASSERT_TRUE(result->is_string());
    const std::string id = result->get<std::string>();
    EXPECT_EQ(id.size(), 36u);

    // Comparing whole vectors makes an extra, missing or reordered line fail, not just a changed
    // one.
    EXPECT_EQ(harness.connect_log(), expected_password_log());
    EXPECT_TRUE(harness.payloads("ssh:host_key_prompt").empty()) << "a trusted key must not prompt";

    auto listed = run_on_workers(harness.state->list_sessions());
    ASSERT_EQ(listed.size(), 1u);
    // The listed id must be the one connect returned, since callers use that id for every later
    // lookup.
    EXPECT_EQ(listed[0], (SessionInfo{id, "127.0.0.1", server->port(), server->user(), "sftp"}));
    auto session = run_on_workers(harness.state->get_session(id));
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->is_closed());
}

TEST_F(SshConnect, hostTextWithSchemeUserAndPortAndBlanksIsNormalised) {
    auto config = password_config(*server, server->password());
    config["host"] = fmt::format("  ssh://someone@127.0.0.1:{}  ", server->port());
    config["port"] = 1;  // overridden by the port in the host text
    config["username"] = fmt::format(" {} ", server->user());
    const auto result = harness.connect(config);
    // The user name goes to the server untrimmed, so this login is refused...
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Authentication failed: invalid password");
    // ...after the target was cut to host and port, and the progress line showed the blanks.
    const auto log = harness.connect_log();
    // Stops the test before the indexing below could run past the end of a short log.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], fmt::format("Connecting to SSH server at 127.0.0.1:{}...", server->port()));
    // For a server user "tester" the line reads "Authenticating as ' tester ' (password)...", with
    // the blanks inside the quotes.
    EXPECT_EQ(log[2], fmt::format("Authenticating as ' {} ' (password)...", server->user()));
}

TEST_F(SshConnect, twoConnectsGiveTwoIndependentSessions) {
    const auto first = harness.connect(password_config(*server, server->password()));
    // Connects while the first session is still open, with the same host, port and user, so a
    // session that was reused or replaced would show up as an equal id or a list of one.
    const auto second = harness.connect(password_config(*server, server->password()));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    EXPECT_EQ(run_on_workers(harness.state->list_sessions()).size(), 2u);
}

TEST_F(SshConnect, wrongPasswordIsEmittedAndReturnedWithTheSameText) {
    // Appending a character gives a wrong password whatever the server's real one is.
    const auto result = harness.connect(password_config(*server, server->password() + "x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Authentication failed: invalid password");
    const auto log = harness.connect_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Authentication failed: invalid password");
    // A refused login must leave nothing registered.
    EXPECT_TRUE(run_on_workers(harness.state->list_sessions()).empty());
}

TEST_F(SshConnect, agentIsRefusedAfterItsProgressLine) {
    // The password stays empty because the whole auth member is replaced on the next line.
    auto config = password_config(*server, "");
    config["auth"] = Json{{"type", "Agent"}};
    const auto result = harness.connect(config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "SSH Agent authentication not yet implemented");
    // The last progress line is still the one announcing the agent, so the refusal is returned to
    // the caller without being emitted.
    EXPECT_EQ(harness.connect_log().back(),
              fmt::format("Authenticating as '{}' (SSH agent)...", server->user()));
}

TEST_F(SshConnect, closingTheSessionMarksItClosedAndHidesItFromTheList) {
    const auto result = harness.connect(password_config(*server, server->password()));
    ASSERT_TRUE(result) << result.error();
    // Removal hands back the session it took off the list, which is how its closed state can still
    // be inspected.
    const auto removed = run_on_workers(harness.state->remove_session(result->get<std::string>()));
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->is_closed());
    EXPECT_TRUE(run_on_workers(harness.state->list_sessions()).empty());
    // The exit event carries the session id in its name, so the query has to be built from the id
    // that connect returned.
    EXPECT_TRUE(harness.payloads(fmt::format("ssh:exit:{}", result->get<std::string>())).empty())
        << "a close asked for by the program emits no exit event";
}

// ---- key files -------------------------------------------------------------------------------------

struct KeyCase {
    // Used both as the key's file name and as the test name suffix, so it must be unique and hold
    // nothing but letters, digits and underscores, as GoogleTest requires.
    std::string name;
    // PuTTY cases are spelled "ppk-" plus the ssh-keygen type, for example "ppk-rsa"; the test
    // cuts the first four characters off to get the type.
    std::string type;    // ssh-keygen type, or "openssl-ed25519", or "ppk"
    // Has no effect for "openssl-ed25519", whose branch does not pass it on.
    std::string format;  // ssh-keygen -m, or the puttygen --ppk-param value
    // Used to encrypt the key and again to load it at login; empty for an unencrypted key.
    std::string passphrase;
    // Must not be empty: the last label is taken as the one the server accepted.
    std::vector<std::string> attempts;  // expected attempt labels, in order
};

// Takes server, harness and key directory from SshConnect, so every key format logs in to a server
// of its own.
class SshKeyLogin : public SshConnect, public ::testing::WithParamInterface<KeyCase> {};

// Creates the key by one of three routes, authorises its public line, logs in and compares the
// complete connect log.
TEST_P(SshKeyLogin, logsInWithTheKey) {
    const KeyCase& c = GetParam();
    // Starts as a failure because the branches below assign it; a branch that forgot to would be
    // stopped by the assertion after them.
    Result<TestKey> key = fail("unset");
    if (c.type == "openssl-ed25519") {
        key = make_openssl_ed25519_key(keys.path(), c.name, c.passphrase);
    } else if (c.type.starts_with("ppk-")) {
        // A PPK key is made in two steps: ssh-keygen writes a plain key, then that is converted.
        // "ppk-ed25519" gives "ed25519" here, and the ".source" name keeps the two files apart.
        // The passphrase is applied in the conversion alone.
        auto source = make_ssh_keygen_key(keys.path(), c.name + ".source", c.type.substr(4));
        ASSERT_TRUE(source) << source.error();
        key = make_ppk_key(keys.path(), c.name, *source, c.format, c.passphrase);
    } else {
        key = make_ssh_keygen_key(keys.path(), c.name, c.type, c.format, c.passphrase);
    }
    ASSERT_TRUE(key) << key.error();
    // Has to happen before connecting, as the server accepts the key on the strength of this line.
    server->authorize(key->public_line);

    const auto result = harness.connect(key_config(*server, key->path.string(), c.passphrase));
    ASSERT_TRUE(result) << result.error() << "\n" << server->log();

    // Three fixed lines, one line per attempt, then three closing lines: seven in all for a key
    // accepted at the first try.
    std::vector<std::string> expected = {
        fmt::format("Connecting to SSH server at 127.0.0.1:{}...", server->port()),
        "Establishing TCP socket & SSH transport handshake...",
        fmt::format("Authenticating as '{}' (private key)...", server->user()),
    };
    for (std::size_t i = 0; i < c.attempts.size(); ++i) {
        expected.push_back(fmt::format("Attempting public key authentication ({})...", c.attempts[i]));
    }
    // Names the algorithm that succeeded, the last one attempted, as in "Authentication verified
    // (rsa-sha2-512)."
    expected.push_back(fmt::format("Authentication verified ({}).", c.attempts.back()));
    expected.push_back("Authentication verified. Opening channel & requesting PTY shell...");
    expected.push_back("PTY Shell ready. Connection established.");
    EXPECT_EQ(harness.connect_log(), expected);
}

const std::vector<std::string> kEd25519{"ssh-ed25519"};
// One label is enough because the server accepts the first hash offered;
// unknownRsaKeyTriesEveryHashInOrder covers the full sequence.
const std::vector<std::string> kRsa{"rsa-sha2-512"};
// Holds for 256-bit ECDSA keys; another curve size would carry another label.
const std::vector<std::string> kEcdsa{"ecdsa-sha2-nistp256"};

// Each row becomes a test named after its first field. The Argon2 rows all have a passphrase,
// because an unencrypted PPK version 3 file involves no key derivation and would leave those
// settings untested.
INSTANTIATE_TEST_SUITE_P(
    Formats, SshKeyLogin,
    ::testing::Values(
        KeyCase{"openssh_ed25519", "ed25519", "", "", kEd25519},
        KeyCase{"openssh_ed25519_encrypted", "ed25519", "", "secret phrase", kEd25519},
        KeyCase{"openssh_rsa", "rsa", "", "", kRsa}, KeyCase{"openssh_ecdsa", "ecdsa", "", "", kEcdsa},
        KeyCase{"pem_pkcs1_rsa", "rsa", "PEM", "", kRsa},
        KeyCase{"pem_pkcs1_rsa_encrypted", "rsa", "PEM", "secret phrase", kRsa},
        KeyCase{"pkcs8_rsa", "rsa", "PKCS8", "", kRsa},
        KeyCase{"pkcs8_rsa_encrypted", "rsa", "PKCS8", "secret phrase", kRsa},
        KeyCase{"pkcs8_ecdsa_encrypted", "ecdsa", "PKCS8", "secret phrase", kEcdsa},
        KeyCase{"sec1_ecdsa", "ecdsa", "PEM", "", kEcdsa},
        KeyCase{"pkcs8_ed25519_openssl", "openssl-ed25519", "", "", kEd25519},
        KeyCase{"pkcs8_ed25519_openssl_encrypted", "openssl-ed25519", "", "secret phrase", kEd25519},
        KeyCase{"ppk2_rsa", "ppk-rsa", "version=2", "", kRsa},
        KeyCase{"ppk2_ed25519_encrypted", "ppk-ed25519", "version=2", "secret phrase", kEd25519},
        KeyCase{"ppk3_ecdsa", "ppk-ecdsa", "version=3", "", kEcdsa},
        KeyCase{"ppk3_ed25519_argon2id", "ppk-ed25519",
                "version=3,kdf=argon2id,memory=1024,passes=2,parallelism=1", "secret phrase", kEd25519},
        KeyCase{"ppk3_rsa_argon2i", "ppk-rsa", "version=3,kdf=argon2i,memory=1024,passes=2,parallelism=1",
                "secret phrase", kRsa},
        KeyCase{"ppk3_ecdsa_argon2d", "ppk-ecdsa", "version=3,kdf=argon2d,memory=1024,passes=2,parallelism=1",
                "secret phrase", kEcdsa}),
    [](const auto& info) { return info.param.name; });

TEST_F(SshConnect, encryptedKeyWithAnEmptyPassphraseFailsToLoad) {
    auto key = make_ssh_keygen_key(keys.path(), "locked", "ed25519", "", "secret phrase");
    ASSERT_TRUE(key) << key.error();
    // The key is authorised so that the failure can come from loading it and not from the server
    // turning it down.
    server->authorize(key->public_line);
    auto config = key_config(*server, key->path.string());
    // Sets an empty passphrase explicitly; it must be reported as a missing passphrase, not tried
    // as a wrong one.
    config["auth"]["value"]["passphrase"] = "";
    const auto result = harness.connect(config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              fmt::format("Failed to load private key '{}': the key is encrypted and needs a passphrase",
                          key->path.string()));
    EXPECT_EQ(harness.connect_log().back(),
              fmt::format("Authenticating as '{}' (private key)...", server->user()))
        << "load failures are not emitted";
}

TEST_F(SshConnect, keyTheServerDoesNotKnowIsRejectedWithBothTexts) {
    // The public line is deliberately not authorised, so the key loads and is offered but the
    // server refuses it.
    auto key = make_ssh_keygen_key(keys.path(), "stranger", "ed25519");
    ASSERT_TRUE(key) << key.error();
    const auto result = harness.connect(key_config(*server, key->path.string()));
    ASSERT_FALSE(result);
    // The returned text is shorter than the emitted one, which ends in "by server"; both wordings
    // are fixed by this test.
    EXPECT_EQ(result.error(), "Authentication failed: private key rejected");
    const auto log = harness.connect_log();
    // Guards the size() - 2 below, which is unsigned and would wrap to a huge index for a log of
    // fewer than two lines.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Attempting public key authentication (ssh-ed25519)...");
    EXPECT_EQ(log.back(), "Authentication failed: private key rejected by server");
}

TEST_F(SshConnect, unknownRsaKeyTriesEveryHashInOrder) {
    auto key = make_ssh_keygen_key(keys.path(), "stranger_rsa", "rsa");
    ASSERT_TRUE(key) << key.error();
    const auto result = harness.connect(key_config(*server, key->path.string()));
    ASSERT_FALSE(result);
    // Keeps just the attempt lines, so the test fixes the order of the hashes without depending on
    // the rest of the log.
    std::vector<std::string> attempts;
    for (const auto& line : harness.connect_log()) {
        if (line.starts_with("Attempting public key authentication")) attempts.push_back(line);
    }
    EXPECT_EQ(attempts, (std::vector<std::string>{"Attempting public key authentication (rsa-sha2-512)...",
                                                  "Attempting public key authentication (rsa-sha2-256)...",
                                                  "Attempting public key authentication (ssh-rsa)..."}));
}

TEST_F(SshConnect, pubPathWithAPrivateTwinLoadsTheTwin) {
    auto key = make_ssh_keygen_key(keys.path(), "twin", "ed25519");
    ASSERT_TRUE(key) << key.error();
    server->authorize(key->public_line);
    const auto pub = key->path.string() + ".pub";
    // The path arrives in double quotes with blanks around them, as pasted text may. Both must be
    // stripped before the .pub ending can be recognised.
    const auto result = harness.connect(key_config(*server, fmt::format("  \"{}\"  ", pub)));
    ASSERT_TRUE(result) << result.error();
    const auto log = harness.connect_log();
    ASSERT_GE(log.size(), 4u);
    // Index 3 because the notice follows the connecting, handshake and authenticating lines.
    EXPECT_EQ(log[3], fmt::format("Selected key had .pub extension; using matching private key '{}'",
                                  key->path.string()));
}

TEST_F(SshConnect, pubPubPathFallsBackToThePublicTwinAndSaysSo) {
    auto key = make_ssh_keygen_key(keys.path(), "double", "ed25519");
    ASSERT_TRUE(key) << key.error();
    const auto pub = key->path.string() + ".pub";
    // One ".pub" is cut from "double.pub.pub", leaving "double.pub". That file exists but is the
    // public half, so the switch is announced and loading then fails.
    const auto result = harness.connect(key_config(*server, pub + ".pub"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              fmt::format("Failed to load private key: '{}' is a public key (.pub). Please select the "
                          "matching private key file (without the .pub extension).",
                          pub));
    EXPECT_EQ(harness.connect_log().back(),
              fmt::format("Selected key had .pub extension; using matching private key '{}'", pub));
}

// ---- transport failures ----------------------------------------------------------------------------

TEST(SshConnectFailure, silentListenerTimesOutAfterTenCountedSeconds) {
    SshHarness harness;
    SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    // Built by hand because there is no SshdServer here for password_config to describe.
    Json config = Json::object();
    config["host"] = "127.0.0.1";
    config["port"] = listener.port();
    config["username"] = "nobody";
    config["auth"] = Json{{"type", "Password"}, {"value", "x"}};
    const auto started = std::chrono::steady_clock::now();
    const auto result = harness.connect(config);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    // The silent peer leaves the handshake waiting, so the time limit is what ends the attempt.
    EXPECT_EQ(result.error(),
              fmt::format("Connection to 127.0.0.1:{} timed out after 10 seconds", listener.port()));
    // A lower bound with 100 ms of slack for timer rounding. There is no upper bound, so a slow
    // machine does not fail the test.
    EXPECT_GE(took, 9'900ms);
    EXPECT_EQ(harness.connect_log().back(), "Establishing TCP socket & SSH transport handshake...");
}

TEST(SshConnectFailure, refusedPortGivesTheLibraryTextUnemitted) {
    SshHarness harness;
    // Declared outside the block so that the number outlives the listener, which must be gone
    // before connect runs or the connection would not be refused.
    std::uint16_t port = 0;
    {
        SilentListener taken;  // a port that was free a moment ago and now has no listener
        port = taken.port();
    }
    Json config = Json::object();
    config["host"] = "127.0.0.1";
    config["port"] = port;
    config["username"] = "nobody";
    config["auth"] = Json{{"type", "Password"}, {"value", "x"}};
    const auto result = harness.connect(config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("Failed to connect to 127.0.0.1:{}: Connection refused", port));
    // The two lines are the connecting and handshake ones; the refusal is returned without being
    // emitted.
    EXPECT_EQ(harness.connect_log().size(), 2u);
}

TEST(SshConnectFailure, ipv6LiteralIsCutAtItsFirstColon) {
    SshHarness harness;
    Json config = Json::object();
    // Cutting "::1" at its first colon leaves an empty host, hence nothing before ":22" in the
    // message. No port is configured, so 22 is the default.
    config["host"] = "::1";
    config["username"] = "nobody";
    config["auth"] = Json{{"type", "Password"}, {"value", "x"}};
    const auto result = harness.connect(config);
    ASSERT_FALSE(result);
    // Checks the prefix alone, leaving the reason that follows it open.
    EXPECT_TRUE(result.error().starts_with("Failed to connect to :22: ")) << result.error();
}

}  // namespace
}  // namespace velmoxia::testing
