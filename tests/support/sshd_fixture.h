// A private OpenSSH server for integration tests, and the key files the tests log in with.
//
// `SshdServer::start` runs /usr/sbin/sshd as root on 127.0.0.1 and a free port with its own config,
// host keys, authorized_keys and log in a temporary folder (`-D -e`, stderr to sshd.log), for the
// test account that scripts/test-env creates with a random password. Variants: without the SFTP
// subsystem, and restarted on the same port with new host keys. `pause_connections` stops every
// per-connection process (a server that no longer answers). The destructor kills the server and
// all of its descendants by pid and waits for the server.
//
// Tests that need the server call VELMOXIA_REQUIRE_SSHD() first: without root, sshd or the prepared
// account they are skipped with the reason, never failed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace velmoxia::testing {

// Why the sshd-based tests cannot run on this machine, or nothing when they can.
[[nodiscard]] std::optional<std::string> sshd_unavailable_reason();

#define VELMOXIA_REQUIRE_SSHD()                                                          \
    do {                                                                                 \
        if (const auto velmoxia_reason = ::velmoxia::testing::sshd_unavailable_reason()) \
            GTEST_SKIP() << *velmoxia_reason;                                            \
    } while (false)

// A folder removed with its content when dropped; mode 0755 so the test account can read what the
// server hands it (authorized_keys).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct CommandOutput {
    int status = -1;     // exit status, or -1 when the program could not run
    std::string output;  // standard output and standard error together
};

// Runs a program (absolute path or one found on PATH) with arguments and waits for it.
CommandOutput run_program(const std::vector<std::string>& argv);

inline constexpr const char* kOpenSshSftpServer = "/usr/lib/openssh/sftp-server";

// The SFTP server the fixture's sshd runs as its "sftp" subsystem: OpenSSH's sftp-server, or the
// program VELMOXIA_TEST_SFTP_SERVER names (ctest runs the path suites again with gesftpserver).
[[nodiscard]] std::string sftp_server_program();
// Its program name, as the process list shows it ("sftp-server").
[[nodiscard]] std::string sftp_server_name();

struct SshdOptions {
    bool sftp = true;
    std::vector<std::string> host_key_types{"ed25519"};
};

class SshdServer {
  public:
    // Fails with the reason and the server's log when it does not come up.
    static Result<std::unique_ptr<SshdServer>> start(SshdOptions options = {});
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& user() const { return user_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

    // "SHA256:..." of the server's host key of this type, as OpenSSH's ssh-keygen shows it.
    [[nodiscard]] std::string host_key_fingerprint(const std::string& type = "ed25519") const;

    // Appends an OpenSSH public key line to the server's authorized_keys.
    void authorize(const std::string& public_key_line);

    // Stops the server and its connections, makes new host keys, starts again on the same port.
    Result<void> restart_with_new_host_keys();

    // Kills (SIGKILL) every process of this server whose program name is `name` (say
    // "sftp-server"); answers how many there were.
    std::size_t kill_processes_named(const std::string& name);

    // Stops (SIGSTOP) or resumes every process that serves a connection.
    void pause_connections();
    void resume_connections();

    [[nodiscard]] std::string log() const;

  private:
    SshdServer(SshdOptions options, std::string user, std::string password);
    Result<void> make_host_keys();
    Result<void> write_config();
    Result<void> launch();
    void kill_all();

    SshdOptions options_;
    std::string user_;
    std::string password_;
    TempDir dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that accepts connections (the kernel completes them) but never says a word.
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A private key made at test time and its OpenSSH public key line.
struct TestKey {
    std::filesystem::path path;
    std::string public_line;
};

// ssh-keygen -t <type> [-b bits] [-m <format>] -N <passphrase>; format "" is the OpenSSH format,
// "PEM" gives PKCS#1 (RSA) or SEC1 (EC), "PKCS8" gives PKCS#8 (ssh-keygen refuses passphrases
// shorter than 5 characters).
Result<TestKey> make_ssh_keygen_key(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& type, const std::string& format = "",
                                    const std::string& passphrase = "");

// An Ed25519 key in PKCS#8 made by the openssl tool, optionally encrypted (AES-256-CBC).
Result<TestKey> make_openssl_ed25519_key(const std::filesystem::path& dir, const std::string& name,
                                         const std::string& passphrase = "");

// The key at `source` (an OpenSSH private key) as a PuTTY file: puttygen with "--ppk-param
// <ppk_params>" (e.g. "version=2" or "version=3,kdf=argon2id,memory=1024,passes=2,parallelism=1").
Result<TestKey> make_ppk_key(const std::filesystem::path& dir, const std::string& name, const TestKey& source,
                             const std::string& ppk_params, const std::string& passphrase = "");

}  // namespace velmoxia::testing
