// What stands on the other side of both clients in the benchmark: the private sshd (its config
// adjusted for the run, the cipher it agreed on, the CPU time its processes spend) and the delay
// relay, which runs in a child process so that its work counts for neither client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/sshd_fixture.h"
#include "util/result.h"

namespace velmoxia::bench {

// The cipher and MAC of one direction of a key exchange, as the server logged them
// ("<implicit>" for the MAC of an AEAD cipher).
struct Negotiated {
    std::string cipher;
    std::string mac;
};

// Rewrites the server's config for the benchmark and restarts it on the same port (new host keys):
// LogLevel DEBUG1, so that every key exchange logs its cipher, and, when `cipher` is not empty, only
// that cipher (and `mac`, when not empty) on offer.
Result<void> configure_server(testing::SshdServer& server, const std::string& cipher, const std::string& mac);

// The client-to-server cipher of the newest key exchange in the server's log.
Result<Negotiated> last_negotiated(const testing::SshdServer& server);

// Makes this process the child subreaper (prctl), so that processes orphaned below the server come
// to it instead of to init. Call it before the server starts.
void become_subreaper();

// CPU seconds spent so far by the server and everything it started, finished processes included.
// OpenSSH's per-connection processes do not always wait for their own children: an orphan would
// take its CPU time away with it. As the subreaper this process receives the orphans; they are
// counted while they run and reaped (wait4, which reports their time) when they have ended.
class ServerCpu {
  public:
    // `other_children`: children of this process that are not the server's (the relay).
    ServerCpu(const testing::SshdServer& server, std::vector<pid_t> other_children);
    [[nodiscard]] double seconds();
    // Processes below the server, or orphaned from below it, right now.
    [[nodiscard]] std::size_t processes() const;
    // Waits (at most `limit`) until no more than `count` such processes are left, so that a
    // finished connection's CPU has been counted.
    void settle(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

  private:
    [[nodiscard]] std::vector<pid_t> roots() const;
    void reap();

    pid_t pid_ = -1;
    std::vector<pid_t> other_children_;
    double reaped_seconds_ = 0;
};

// A DelayRelay (127.0.0.1, `target_port`, `one_way` each direction) in a forked child. Fork it
// before any thread starts. The destructor ends the child and waits for it.
class RelayProcess {
  public:
    RelayProcess(std::uint16_t target_port, std::chrono::microseconds one_way);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // 0 when the relay did not start.
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int keep_alive_fd_ = -1;  // the child ends when this closes
    std::uint16_t port_ = 0;
};

}  // namespace velmoxia::bench
