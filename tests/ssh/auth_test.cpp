/*
 * Checks what is settled before a login starts: the order in which RSA hashes are tried, the names
 * of the methods, and how a typed private key path becomes the one to open. The path tests share a
 * fixture with a temporary home, which they hand to the resolver as an argument, so the real home
 * of the user plays no part. A recording sink collects what the resolver emits, which lets a test
 * also demand silence.
 */
#include "ssh/auth.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/recording_sink.h"
#include "support/sshd_fixture.h"

namespace velmoxia::ssh {
namespace {

using testing::TempDir;

TEST(RsaHashCandidates, serverBestFirstThenTheRestInOrder) {
    using H = RsaHash;
    // The server's choice moves to the front and the other two keep the fixed order Sha512,
    // Sha256, Sha1. Thus Sha256 gives Sha256, Sha512, Sha1, and with no choice known the fixed
    // order stands.
    EXPECT_EQ(rsa_hash_candidates(std::nullopt), (std::vector<H>{H::Sha512, H::Sha256, H::Sha1}));
    EXPECT_EQ(rsa_hash_candidates(H::Sha512), (std::vector<H>{H::Sha512, H::Sha256, H::Sha1}));
    EXPECT_EQ(rsa_hash_candidates(H::Sha256), (std::vector<H>{H::Sha256, H::Sha512, H::Sha1}));
    EXPECT_EQ(rsa_hash_candidates(H::Sha1), (std::vector<H>{H::Sha1, H::Sha512, H::Sha256}));
    EXPECT_EQ(rsa_hash_label(H::Sha512), "rsa-sha2-512");
    EXPECT_EQ(rsa_hash_label(H::Sha256), "rsa-sha2-256");
    // The SHA-1 algorithm name in SSH is the one that does not mention its hash.
    EXPECT_EQ(rsa_hash_label(H::Sha1), "ssh-rsa");
}

TEST(AuthLabel, namesEachMethod) {
    EXPECT_EQ(auth_label(SshAuthMethod::Kind::Password), "password");
    EXPECT_EQ(auth_label(SshAuthMethod::Kind::KeyFile), "private key");
    EXPECT_EQ(auth_label(SshAuthMethod::Kind::Agent), "SSH agent");
}

class ResolveKeyPath : public ::testing::Test {
  protected:
    // Sets up what the .pub cases look for: a key with no .pub file beside it, a twin whose own
    // name ends in .pub, and a directory where a key file would be expected. The streams are
    // temporaries, so each file is closed at the end of its statement.
    void SetUp() override {
        std::filesystem::create_directories(home.path() / ".ssh");
        std::ofstream(home.path() / ".ssh" / "id_ed25519") << "key";
        std::ofstream(home.path() / ".ssh" / "twin.pub.pub") << "pub of pub";
        std::ofstream(home.path() / ".ssh" / "twin.pub") << "pub";
        std::filesystem::create_directories(home.path() / ".ssh" / "folder");
    }

    [[nodiscard]] std::vector<std::string> emitted() const {
        std::vector<std::string> lines;
        for (const auto& event : sink->events()) lines.push_back(event.payload);
        return lines;
    }

    TempDir home;
    // Has to stand before app: members are initialised in order of declaration, and app is built
    // from the sink.
    std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
    AppHandle app{Emitter(sink), {}, {}};
};

TEST_F(ResolveKeyPath, trimsQuotesAndExpandsTheHome) {
    const auto h = home.path();
    struct Case {
        std::string typed;
        std::filesystem::path resolved;
    };
    // Outer blanks go first, then runs of double quotes, then apostrophes, and the tilde is
    // expanded last. Runs need not balance: three quotes in front and two behind still leave "/k".
    // A text with apostrophes outside keeps its inner double quotes, and its tilde too, as that is
    // no longer the first character. A tilde counts only alone or before a slash or backslash, so
    // "~user" stays.
    const Case cases[] = {
        {"~", h},
        {"  \"~/.ssh/id_ed25519\"  ", h / ".ssh/id_ed25519"},
        {"'~/.ssh/id_ed25519'", h / ".ssh/id_ed25519"},
        {"\"'~/.ssh/id_ed25519'\"", h / ".ssh/id_ed25519"},  // double quotes go first, then apostrophes
        {"'\"~/x\"'", "\"~/x\""},                            // ...so these stay
        {"\"\"\"/k\"\"", "/k"},
        {"\" /k \"", " /k "},  // blanks inside quotes stay
        {"~\\.ssh\\id", h / ".ssh\\id"},
        {"~user/key", "~user/key"},
        {"/etc/ssh/key", "/etc/ssh/key"},
        {"relative/key", "relative/key"},
        {"/no/such/file", "/no/such/file"},  // existence is not tested here
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_private_key_path(c.typed, app, home.path());
        ASSERT_TRUE(resolved) << c.typed << ": " << resolved.error();
        EXPECT_EQ(*resolved, c.resolved) << c.typed;
    }
    EXPECT_TRUE(emitted().empty());
}

TEST_F(ResolveKeyPath, unknownHomeLeavesTheTildeAsTyped) {
    EXPECT_EQ(*resolve_private_key_path("~", app, std::nullopt), std::filesystem::path("~"));
    EXPECT_EQ(*resolve_private_key_path("~/k", app, std::nullopt), std::filesystem::path("~/k"));
}

TEST_F(ResolveKeyPath, emptyPathIsRefused) {
    // The check comes after the trimming. The last text needs every step: blanks, double quotes,
    // then apostrophes, and nothing is left.
    for (const std::string typed : {"", "   ", "\"\"", "''", " \"''\" "}) {
        const auto resolved = resolve_private_key_path(typed, app, home.path());
        ASSERT_FALSE(resolved) << typed;
        EXPECT_EQ(resolved.error(), "No private key path provided");
    }
}

TEST_F(ResolveKeyPath, pubPathTurnsIntoItsPrivateTwin) {
    // The extension is matched without regard to case. The .PUB file itself does not exist in the
    // fixture; only the private twin has to.
    const auto resolved = resolve_private_key_path("~/.ssh/id_ed25519.PUB", app, home.path());
    ASSERT_TRUE(resolved) << resolved.error();
    const auto twin = home.path() / ".ssh" / "id_ed25519";
    EXPECT_EQ(*resolved, twin);
    // The payload is JSON text, so the expected line goes through dump to get the same quotes and
    // escapes.
    EXPECT_EQ(emitted(),
              (std::vector<std::string>{
                  Json("Selected key had .pub extension; using matching private key '" + twin.string() + "'")
                      .dump()}));
}

TEST_F(ResolveKeyPath, pubPathWithoutATwinIsRefused) {
    for (const std::string name : {"missing.pub", "folder.pub"}) {  // a folder is not a key file
        const auto typed = home.path() / ".ssh" / name;
        const auto resolved = resolve_private_key_path(typed.string(), app, home.path());
        ASSERT_FALSE(resolved) << name;
        // stem drops the last extension only, which gives the path the resolver is expected to
        // have looked for.
        const auto twin = home.path() / ".ssh" / std::filesystem::path(name).stem();
        EXPECT_EQ(resolved.error(),
                  "Selected file '" + typed.string() +
                      "' is a public key (.pub), and no matching private key was found at '" + twin.string() +
                      "'. Please select your private key file (without .pub).");
    }
    EXPECT_TRUE(emitted().empty());
}

TEST_F(ResolveKeyPath, pubPubPathResolvesToThePubTwin) {
    // One .pub is taken off and the result is not examined again: "twin.pub" exists, so it is
    // accepted although it ends in .pub itself.
    const auto resolved = resolve_private_key_path("~/.ssh/twin.pub.pub", app, home.path());
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, home.path() / ".ssh" / "twin.pub");
}

TEST_F(ResolveKeyPath, hiddenFileNamedPubHasNoExtension) {
    // For std::filesystem a name whose only dot comes first has no extension, so the search for a
    // twin never starts.
    const auto resolved = resolve_private_key_path("/keys/.pub", app, home.path());
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, std::filesystem::path("/keys/.pub"));
}

}  // namespace
}  // namespace velmoxia::ssh
