#include "ssh/keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/sshd_fixture.h"

namespace velmoxia::ssh {
namespace {

using testing::TempDir;
using testing::TestKey;

bool installed(const std::string& program) {
    const int status = testing::run_program({program, "--version"}).status;
    return status != -1 && status != 127;
}

bool have_tools() { return installed("ssh-keygen") && installed("puttygen") && installed("openssl"); }

#define REQUIRE_KEY_TOOLS()                                                                        \
    do {                                                                                           \
        if (!have_tools()) GTEST_SKIP() << "needs ssh-keygen, puttygen (putty-tools) and openssl"; \
    } while (false)

// The base64 field of an OpenSSH public key line.
std::string blob_of(const std::string& line) {
    std::istringstream fields(line);
    std::string type, blob;
    fields >> type >> blob;
    return blob;
}

std::string exported_blob(ssh_key key) {
    char* text = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &text) != SSH_OK) return {};
    std::string blob(text);
    ssh_string_free_char(text);
    return blob;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct FormatCase {
    std::string name;
    std::string type;    // ssh-keygen type, "openssl-ed25519", or "ppk-<type>"
    std::string format;  // ssh-keygen -m or the puttygen --ppk-param value
    std::string passphrase;
    std::string algorithm;
};

class KeyReader : public ::testing::TestWithParam<FormatCase> {
  protected:
    Result<TestKey> make(const FormatCase& c) {
        if (c.type == "openssl-ed25519")
            return testing::make_openssl_ed25519_key(dir.path(), c.name, c.passphrase);
        if (c.type.starts_with("ppk-")) {
            auto source = testing::make_ssh_keygen_key(dir.path(), c.name + ".source", c.type.substr(4));
            if (!source) return source;
            return testing::make_ppk_key(dir.path(), c.name, *source, c.format, c.passphrase);
        }
        return testing::make_ssh_keygen_key(dir.path(), c.name, c.type, c.format, c.passphrase);
    }
    TempDir dir;
};

TEST_P(KeyReader, readsTheKeyAndItsPublicHalf) {
    REQUIRE_KEY_TOOLS();
    const auto& c = GetParam();
    auto key = make(c);
    ASSERT_TRUE(key) << key.error();
    const auto loaded = load_private_key(
        key->path, c.passphrase.empty() ? std::nullopt : std::optional<std::string_view>(c.passphrase));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->algorithm, c.algorithm);
    EXPECT_EQ(loaded->is_rsa, c.algorithm == "ssh-rsa");
    EXPECT_TRUE(ssh_key_is_private(loaded->key.get()));
    EXPECT_EQ(exported_blob(loaded->key.get()), blob_of(key->public_line));

    if (!c.passphrase.empty()) {
        const auto without = load_private_key(key->path, std::nullopt);
        ASSERT_FALSE(without);
        EXPECT_EQ(without.error(), "the key is encrypted and needs a passphrase");
        const auto empty = load_private_key(key->path, std::string_view());
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error(), "the key is encrypted and needs a passphrase")
            << "an empty passphrase counts as none";
        const auto wrong = load_private_key(key->path, std::string_view("not the phrase"));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error(), "wrong passphrase or damaged key");
    } else {
        EXPECT_TRUE(load_private_key(key->path, std::string_view("unused phrase")))
            << "a passphrase for a plain key is ignored";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, KeyReader,
    ::testing::Values(
        FormatCase{"openssh_ed25519", "ed25519", "", "", "ssh-ed25519"},
        FormatCase{"openssh_ed25519_encrypted", "ed25519", "", "secret phrase", "ssh-ed25519"},
        FormatCase{"openssh_rsa", "rsa", "", "", "ssh-rsa"},
        FormatCase{"openssh_ecdsa_encrypted", "ecdsa", "", "secret phrase", "ecdsa-sha2-nistp256"},
        FormatCase{"pkcs1_rsa", "rsa", "PEM", "", "ssh-rsa"},
        FormatCase{"pkcs1_rsa_encrypted", "rsa", "PEM", "secret phrase", "ssh-rsa"},
        FormatCase{"pkcs8_rsa", "rsa", "PKCS8", "", "ssh-rsa"},
        FormatCase{"pkcs8_rsa_encrypted", "rsa", "PKCS8", "secret phrase", "ssh-rsa"},
        FormatCase{"pkcs8_ecdsa", "ecdsa", "PKCS8", "", "ecdsa-sha2-nistp256"},
        FormatCase{"sec1_ecdsa", "ecdsa", "PEM", "", "ecdsa-sha2-nistp256"},
        FormatCase{"sec1_ecdsa_encrypted", "ecdsa", "PEM", "secret phrase", "ecdsa-sha2-nistp256"},
        FormatCase{"pkcs8_ed25519", "openssl-ed25519", "", "", "ssh-ed25519"},
        FormatCase{"pkcs8_ed25519_encrypted", "openssl-ed25519", "", "secret phrase", "ssh-ed25519"},
        FormatCase{"ppk2_rsa", "ppk-rsa", "version=2", "", "ssh-rsa"},
        FormatCase{"ppk2_ecdsa_encrypted", "ppk-ecdsa", "version=2", "secret phrase", "ecdsa-sha2-nistp256"},
        FormatCase{"ppk2_ed25519_encrypted", "ppk-ed25519", "version=2", "secret phrase", "ssh-ed25519"},
        FormatCase{"ppk3_ed25519", "ppk-ed25519", "version=3", "", "ssh-ed25519"},
        FormatCase{"ppk3_rsa_argon2id", "ppk-rsa",
                   "version=3,kdf=argon2id,memory=1024,passes=2,parallelism=1", "secret phrase", "ssh-rsa"},
        FormatCase{"ppk3_ecdsa_argon2i", "ppk-ecdsa",
                   "version=3,kdf=argon2i,memory=1024,passes=2,parallelism=1", "secret phrase",
                   "ecdsa-sha2-nistp256"},
        FormatCase{"ppk3_ed25519_argon2d", "ppk-ed25519",
                   "version=3,kdf=argon2d,memory=1024,passes=2,parallelism=2", "secret phrase",
                   "ssh-ed25519"}),
    [](const auto& info) { return info.param.name; });

TEST(KeyReaderErrors, filesThatAreNotPrivateKeys) {
    TempDir dir;
    std::ofstream(dir.path() / "pub")
        << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHY/C+A2WdEbc6/PjHUwDAvr6ZdRECsCLscAuET64TWm c\n";
    std::ofstream(dir.path() / "junk") << "hello\n";
    std::ofstream(dir.path() / "bad_pem") << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    std::ofstream(dir.path() / "bad_openssh")
        << "-----BEGIN OPENSSH PRIVATE KEY-----\n!!\n-----END OPENSSH PRIVATE KEY-----\n";
    std::filesystem::create_directories(dir.path() / "folder");
    struct Case {
        std::string name;
        std::string error;
    };
    const Case cases[] = {
        {"missing", "No such file or directory (os error 2)"},
        {"folder", "Is a directory (os error 21)"},
        {"pub", "the file holds a public key, not a private key"},
        {"junk", "unrecognised private key format"},
        {"bad_openssh", "damaged OpenSSH private key"},
    };
    for (const auto& c : cases) {
        const auto loaded = load_private_key(dir.path() / c.name, std::nullopt);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), c.error) << c.name;
    }
    const auto pem = load_private_key(dir.path() / "bad_pem", std::nullopt);
    ASSERT_FALSE(pem);
    EXPECT_TRUE(pem.error().starts_with("unreadable PEM private key")) << pem.error();
}

TEST(KeyReaderErrors, puttyFilesThatCannotBeUsed) {
    REQUIRE_KEY_TOOLS();
    TempDir dir;
    auto source = testing::make_ssh_keygen_key(dir.path(), "source", "ed25519");
    ASSERT_TRUE(source) << source.error();
    auto plain = testing::make_ppk_key(dir.path(), "plain.ppk", *source, "version=3");
    ASSERT_TRUE(plain) << plain.error();
    const std::string text = read_file(plain->path);

    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    std::string tampered = text;
    tampered.replace(tampered.find("Comment: "), 9, "Comment: x");
    std::string version4 = text;
    version4.replace(0, std::string("PuTTY-User-Key-File-3").size(), "PuTTY-User-Key-File-4");
    std::string cipher = text;
    cipher.replace(cipher.find("Encryption: none"), 16, "Encryption: aes128-ctr");
    std::string cut = text.substr(0, text.find("Private-Lines"));
    const Case cases[] = {
        {"tampered", tampered, "damaged key file (MAC mismatch)"},
        {"version4", version4, "unsupported PuTTY key file version '4'"},
        {"cipher", cipher, "unsupported encryption 'aes128-ctr'"},
        {"cut", cut, "malformed PuTTY key file (missing Private-Lines)"},
    };
    for (const auto& c : cases) {
        const auto loaded = load_private_key_text(c.text, std::nullopt);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace velmoxia::ssh
