// curl and lftp as the FTP benchmark's yardsticks: one process per run, logging in to the same
// server as our client, plain FTP or explicit TLS ("AUTH TLS", protected data connections), TLS 1.2
// as ours speaks it, the test CA as the only trusted root, passive mode.
//
// The account's password reaches curl through a netrc file and lftp through its command file, both
// private (mode 0600) in the bench's work folder, never on a command line that `ps` would show.
// A run's time is the transfer alone, as the tool itself reports it: curl's time_total less its
// time_pretransfer (logged in, the type set), and for lftp the time between two marks printed
// around the transfer after a NOOP has logged it in. Its CPU is that of the whole process (this
// process's RUSAGE_CHILDREN across the run: nothing else is waited for meanwhile), log-in included;
// `login` runs the same client with nothing to move, so callers can take that part out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/openssh_client.h"
#include "util/result.h"

namespace velmoxia::bench {

struct FtpLogin {
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    bool secure = false;
    std::filesystem::path ca_file;  // the CA that signed the server's certificate
};

enum class FtpTool { Curl, Lftp };

class FtpToolClient {
  public:
    // `work_dir` holds the private netrc and command files.
    FtpToolClient(FtpTool tool, std::filesystem::path work_dir, FtpLogin login);

    [[nodiscard]] Result<Measured> upload(const std::filesystem::path& local, const std::string& remote) const;
    [[nodiscard]] Result<Measured> download(const std::string& remote, const std::filesystem::path& local) const;
    // Logs in, asks for `remote`'s size and leaves.
    [[nodiscard]] Result<Measured> login(const std::string& remote) const;

    [[nodiscard]] std::string_view name() const { return tool_ == FtpTool::Curl ? "curl" : "lftp"; }
    // The first line of the tool's --version.
    [[nodiscard]] std::string version() const;

  private:
    [[nodiscard]] Result<Measured> run_curl(std::vector<std::string> args) const;
    [[nodiscard]] Result<Measured> run_lftp(const std::vector<std::string>& commands) const;
    [[nodiscard]] std::string url(const std::string& remote) const;

    FtpTool tool_;
    std::filesystem::path work_dir_;
    FtpLogin login_;
};

}  // namespace velmoxia::bench
