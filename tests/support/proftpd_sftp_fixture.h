// proftpd with mod_sftp for integration tests: an SFTP server with an SSH layer of its own (not
// OpenSSH's), which refuses the PTY, the shell and every exec request but serves files.
//
// `ProftpdSftpServer::start` runs proftpd (nodaemon) as root on 127.0.0.1 and a free port with its
// own config, an RSA host key and logs in a temporary folder, for the test account of the sshd
// fixture (password logins through the system's account database). proftpd comes from Debian's
// proftpd-core and proftpd-mod-crypto; where vsftpd is installed (the two conflict) scripts/setup-deps
// unpacks them under /opt/velmoxia-ftp instead. The destructor kills the server and every session
// process it forked, by pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/sshd_fixture.h"
#include "util/result.h"

namespace velmoxia::testing {

// Why the mod_sftp tests cannot run here, or nothing when they can.
[[nodiscard]] std::optional<std::string> proftpd_sftp_unavailable_reason();

class ProftpdSftpServer {
  public:
    static Result<std::unique_ptr<ProftpdSftpServer>> start();
    ~ProftpdSftpServer();
    ProftpdSftpServer(const ProftpdSftpServer&) = delete;
    ProftpdSftpServer& operator=(const ProftpdSftpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& user() const { return user_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    // "SHA256:..." of the RSA host key.
    [[nodiscard]] std::string host_key_fingerprint() const;
    [[nodiscard]] std::string log() const;

  private:
    ProftpdSftpServer() = default;
    Result<void> launch(const std::string& binary);
    void kill_all();

    TempDir dir_;
    std::string user_;
    std::string password_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace velmoxia::testing
