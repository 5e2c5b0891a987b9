/*
 * Prepares the benchmark's sshd, reads what it negotiated, adds up the CPU time of its processes
 * and runs the delay relay in a child. ServerCpu combines two sources: the process table for
 * processes that still exist, and wait4 for orphans that ended and were handed to this process.
 * That only works if become_subreaper() ran before the server started. RelayProcess uses two
 * pipes, one to learn the child's port and one whose closing tells the child to leave.
 */
#include "bench/peers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/delay_relay.h"
#include "support/local_processes.h"

namespace velmoxia::bench {
namespace {

double seconds_of(const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `root` and every process below it.
std::vector<testing::ProcessEntry> tree_of(pid_t root) {
    const auto table = testing::process_table();
    std::vector<testing::ProcessEntry> found;
    for (const auto& process : table) {
        if (process.pid == root) found.push_back(process);
    }
    // The list grows while it is walked, so children found in one step are searched for their own
    // children later: from 10 it finds 11, then 12 below 11. Indexing is needed because push_back
    // may move the elements.
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& process : table) {
            if (process.parent == found[i].pid) found.push_back(process);
        }
    }
    return found;
}

// Drops the lines that start with one of the keys and a space, then appends the new settings. The
// match is exact, so indented or commented lines stay. sshd uses the first value it reads for a
// keyword, which is why old lines must go.
bool replace_settings(const std::filesystem::path& config, const std::vector<std::string>& keys,
                      const std::vector<std::string>& added) {
    std::ifstream in(config);
    std::ostringstream kept;
    std::string line;
    while (std::getline(in, line)) {
        bool drop = false;
        for (const auto& key : keys) drop = drop || line.rfind(key + " ", 0) == 0;
        if (!drop) kept << line << "\n";
    }
    in.close();
    for (const auto& setting : added) kept << setting << "\n";
    std::ofstream out(config, std::ios::trunc);
    out << kept.str();
    out.close();
    // Tested after close(), so that a failed final flush is reported too.
    return static_cast<bool>(out);
}

// The word that follows `label` in `line`.
std::string word_after(const std::string& line, const std::string& label) {
    const auto at = line.find(label);
    if (at == std::string::npos) return {};
    const auto start = at + label.size();
    const auto end = line.find_first_of(" \n", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// An empty cipher or MAC still removes an earlier setting of that kind, which puts sshd back on
// its defaults.
Result<void> configure_server(testing::SshdServer& server, const std::string& cipher,
                              const std::string& mac) {
    std::vector<std::string> added{"LogLevel DEBUG1"};
    if (!cipher.empty()) added.push_back("Ciphers " + cipher);
    if (!mac.empty()) added.push_back("MACs " + mac);
    if (!replace_settings(server.dir() / "sshd_config", {"LogLevel", "Ciphers", "MACs"}, added)) {
        return fail("could not rewrite sshd_config");
    }
    return server.restart_with_new_host_keys();
}

Result<Negotiated> last_negotiated(const testing::SshdServer& server) {
    const std::string log = server.log();
    const std::string label = "kex: client->server cipher: ";
    // Searching from the end finds the latest key exchange, as the log may hold several
    // connections.
    const auto at = log.rfind(label);
    if (at == std::string::npos) return fail("the server logged no key exchange");
    const auto line_end = log.find('\n', at);
    const std::string line =
        log.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at);
    Negotiated agreed{word_after(line, label), word_after(line, " MAC: ")};
    if (agreed.cipher.empty()) return fail(fmt::format("unreadable key exchange line: {}", line));
    return agreed;
}

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// The pid is read once from sshd.pid, so create this object after configure_server() has restarted
// the server.
ServerCpu::ServerCpu(const testing::SshdServer& server, std::vector<pid_t> other_children)
    : other_children_(std::move(other_children)) {
    pid_ = static_cast<pid_t>(std::atol(read_text(server.dir() / "sshd.pid").c_str()));
}

// Returns the server and this process's other direct children, which are taken to be orphans from
// below the server. A child that is not the server's must therefore be listed in other_children_,
// or its CPU time is counted here.
std::vector<pid_t> ServerCpu::roots() const {
    std::vector<pid_t> found{pid_};
    const pid_t self = ::getpid();
    for (const auto& process : testing::process_table()) {
        if (process.parent != self || process.pid == pid_) continue;
        if (std::find(other_children_.begin(), other_children_.end(), process.pid) != other_children_.end())
            continue;
        found.push_back(process.pid);
    }
    return found;
}

// Collects only orphans that have already ended (state 'Z'); WNOHANG keeps the call from blocking.
// The server itself is left alone.
void ServerCpu::reap() {
    const pid_t self = ::getpid();
    for (const auto& process : testing::process_table()) {
        if (process.parent != self || process.pid == pid_ || process.state != 'Z') continue;
        if (std::find(other_children_.begin(), other_children_.end(), process.pid) != other_children_.end())
            continue;
        int status = 0;
        rusage usage{};
        if (::wait4(process.pid, &status, WNOHANG, &usage) == process.pid) {
            reaped_seconds_ += seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
        }
    }
}

// Reaping comes first: an ended orphan's time moves into reaped_seconds_ and the process leaves
// the table, so it is not counted twice. Ticks are divided by the system's rate: 250 ticks at 100
// per second are 2.5 seconds.
double ServerCpu::seconds() {
    reap();
    unsigned long long ticks = 0;
    for (const pid_t root : roots()) {
        for (const auto& process : tree_of(root)) ticks += process.cpu_ticks;
    }
    return reaped_seconds_ + static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t ServerCpu::processes() const {
    std::size_t count = 0;
    for (const pid_t root : roots()) count += tree_of(root).size();
    return count == 0 ? 0 : count - 1;  // the server itself does not count
}

// Checks at least once, then every 10 ms. Reaching the deadline is not reported; the caller can
// ask processes() again.
void ServerCpu::settle(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        reap();
        if (processes() <= count || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// When a pipe, the fork or the relay fails, port_ stays 0, which is what callers must test.
RelayProcess::RelayProcess(std::uint16_t target_port, std::chrono::microseconds one_way) {
    int port_pipe[2];
    int alive_pipe[2];
    if (::pipe2(port_pipe, O_CLOEXEC) != 0) return;
    if (::pipe2(alive_pipe, O_CLOEXEC) != 0) {
        ::close(port_pipe[0]);
        ::close(port_pipe[1]);
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(port_pipe[0]);
        ::close(alive_pipe[1]);
        {
            testing::DelayRelay relay(target_port, one_way);
            const std::uint16_t port = relay.port();
            (void)!::write(port_pipe[1], &port, sizeof port);
            ::close(port_pipe[1]);
            char ignored = 0;
            // Nothing is ever sent on this pipe: the read ends when the parent's end closes. The
            // child closed its own copy of that end above, since holding it would keep the read
            // waiting forever.
            while (::read(alive_pipe[0], &ignored, 1) < 0 && errno == EINTR) {
            }
        }
        ::_exit(0);
    }
    ::close(port_pipe[1]);
    ::close(alive_pipe[0]);
    if (pid < 0) {
        ::close(port_pipe[0]);
        ::close(alive_pipe[1]);
        return;
    }
    pid_ = pid;
    keep_alive_fd_ = alive_pipe[1];
    std::uint16_t port = 0;
    ssize_t got = 0;
    // The parent has closed its write end, so a child that dies before sending its port gives a
    // read of 0 bytes instead of a hang.
    while ((got = ::read(port_pipe[0], &port, sizeof port)) < 0 && errno == EINTR) {
    }
    ::close(port_pipe[0]);
    if (got == sizeof port) port_ = port;
}

RelayProcess::~RelayProcess() {
    // Closing must come before waitpid, because the child leaves only once this end is closed.
    if (keep_alive_fd_ >= 0) ::close(keep_alive_fd_);
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace velmoxia::bench
