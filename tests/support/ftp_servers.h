// Real FTP servers for integration tests, a test CA for their certificates, and the scripted fake
// server (fake_ftp_server.py) for faults real servers will not produce.
//
// `TestCa::make` uses the openssl command-line tool: a CA, and a server certificate it signs for
// IP:127.0.0.1 and DNS:localhost. Tests point the client at the CA with SSL_CERT_FILE.
//
// `FtpServer::start` runs vsftpd (/usr/sbin/vsftpd), proftpd with mod_tls or pure-ftpd (from
// /opt/velmoxia-ftp, where scripts/setup-deps unpacks the two that Debian will not install beside
// vsftpd) as root on 127.0.0.1 and a free port, plain FTP and explicit TLS on that one port, for the
// test account of scripts/test-env. The destructor kills the server and its children by pid.
//
// Tests call VELMOXIA_REQUIRE_FTP(kind) first: without root, the server or the account they skip
// with the reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/local_processes.h"
#include "support/sshd_fixture.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::testing {

enum class FtpServerKind { Vsftpd, Proftpd, PureFtpd };

[[nodiscard]] std::string_view ftp_server_name(FtpServerKind kind);
[[nodiscard]] std::optional<std::string> ftp_server_unavailable_reason(FtpServerKind kind);
[[nodiscard]] std::optional<std::string> fake_ftp_unavailable_reason();

#define VELMOXIA_REQUIRE_FTP(kind)                                                                  \
    do {                                                                                            \
        if (const auto velmoxia_reason = ::velmoxia::testing::ftp_server_unavailable_reason(kind)) \
            GTEST_SKIP() << *velmoxia_reason;                                                       \
    } while (false)

#define VELMOXIA_REQUIRE_FAKE_FTP()                                                           \
    do {                                                                                      \
        if (const auto velmoxia_reason = ::velmoxia::testing::fake_ftp_unavailable_reason()) \
            GTEST_SKIP() << *velmoxia_reason;                                                 \
    } while (false)

struct TestCa {
    std::filesystem::path ca_pem;
    std::filesystem::path server_pem;
    std::filesystem::path server_key;
    std::filesystem::path combined_pem;  // certificate then key, for pure-ftpd

    // Made in `dir`; "CN" names the CA so two CAs differ.
    [[nodiscard]] static Result<TestCa> make(const std::filesystem::path& dir, const std::string& name);
};

// A started child process whose whole tree is killed at the end.
class ChildServer {
  public:
    ChildServer() = default;
    ~ChildServer();
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;
    // Starts argv with stdout and stderr into `log`.
    [[nodiscard]] Result<void> launch(const std::vector<std::string>& argv, const std::filesystem::path& log);
    [[nodiscard]] bool running();
    void kill_all();

  private:
    pid_t pid_ = -1;
};

class FtpServer {
  public:
    [[nodiscard]] static Result<std::unique_ptr<FtpServer>> start(FtpServerKind kind, const TestCa& ca);

    [[nodiscard]] FtpServerKind kind() const { return kind_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& user() const { return user_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    // The account's home, where the server logs the user in; tests work below it.
    [[nodiscard]] const std::filesystem::path& home() const { return home_; }
    // The account's ids, for files a test puts where the server must read or replace them.
    [[nodiscard]] uid_t uid() const { return uid_; }
    [[nodiscard]] gid_t gid() const { return gid_; }
    // A private folder "<prefix>-<8 hex digits>" in the account's home, owned by the account so the
    // server may write in it.
    [[nodiscard]] Result<std::filesystem::path> make_work_dir(std::string_view prefix) const;
    [[nodiscard]] std::string log() const;

  private:
    explicit FtpServer(FtpServerKind kind) : kind_(kind) {}
    [[nodiscard]] Result<void> write_config(const TestCa& ca);

    FtpServerKind kind_;
    TempDir dir_;
    ChildServer child_;
    std::uint16_t port_ = 0;
    std::string user_;
    std::string password_;
    std::filesystem::path home_;
    uid_t uid_ = static_cast<uid_t>(-1);
    gid_t gid_ = static_cast<gid_t>(-1);
};

// The scripted server. `config` holds the behaviour switches fake_ftp_server.py reads; the port
// and log file are added here.
class FakeFtpServer {
  public:
    [[nodiscard]] static Result<std::unique_ptr<FakeFtpServer>> start(Json config);

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Every command line received so far, as "<connection number> <line>".
    [[nodiscard]] std::vector<std::string> commands() const;

  private:
    FakeFtpServer() = default;
    TempDir dir_;
    ChildServer child_;
    std::uint16_t port_ = 0;
};

}  // namespace velmoxia::testing
