// OpenSSH's sftp (and scp -3 for copies between two sessions) as the benchmark's yardstick: batch mode (-b), the bench's own key, no user
// config, no agent, no host-key store, and the same cipher (and MAC) our client agreed on.
//
// A run is one sftp process: it connects, carries out the batch and leaves. Its CPU is that of sftp
// and its ssh child (this process's RUSAGE_CHILDREN across the run: nothing else is waited for
// meanwhile). Time and CPU include the connection's set-up; callers measure a batch that transfers
// nothing to take it out, so that both clients are compared on transfers over an open session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace velmoxia::bench {

struct Measured {
    double wall_seconds = 0;
    double cpu_seconds = 0;  // user + system
};

class OpensshSftp {
  public:
    OpensshSftp(std::filesystem::path work_dir, std::filesystem::path key, std::string user,
                std::string cipher, std::string mac);

    // Runs the batch against 127.0.0.1:`port`; fails with sftp's output when sftp fails.
    Result<Measured> run(std::uint16_t port, const std::vector<std::string>& commands) const;

    // `scp -3` from `from` to `to` on 127.0.0.1:`port` (the bytes pass through this machine's scp,
    // which talks to both ends), with the same key, options and cipher.
    Result<Measured> copy_between(std::uint16_t port, const std::string& from, const std::string& to) const;

    // "OpenSSH_9.2p1 ..." as `ssh -V` prints it.
    [[nodiscard]] static std::string version();

  private:
    [[nodiscard]] std::vector<std::string> options(std::uint16_t port) const;
    Result<Measured> timed(const std::vector<std::string>& argv) const;

    std::filesystem::path work_dir_;
    std::filesystem::path key_;
    std::string user_;
    std::string cipher_;
    std::string mac_;
};

// A batch-file word in double quotes (sftp's own quoting: backslash before '"' and '\').
[[nodiscard]] std::string batch_quote(const std::string& word);

}  // namespace velmoxia::bench
