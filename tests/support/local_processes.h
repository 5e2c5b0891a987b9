#pragma once

// What the private test servers need of the local machine: a free loopback port, whether a port
// accepts yet, and the processes a server forked (read from /proc).
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace velmoxia::testing {

// A process as /proc/<pid>/stat shows it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = 0;                    // 'R', 'S', 'Z', ...
    unsigned long long cpu_ticks = 0;  // own user + system time, and that of its reaped children
};

// Every process on the machine; a process that ends while the table is read is left out.
[[nodiscard]] std::vector<ProcessEntry> process_table();
// The IPv4 address 127.0.0.1:port.
[[nodiscard]] sockaddr_in loopback(std::uint16_t port);
// A free TCP port on 127.0.0.1 at the time of asking.
[[nodiscard]] std::uint16_t free_loopback_port();
// Whether something accepts on 127.0.0.1:port.
[[nodiscard]] bool loopback_port_accepts(std::uint16_t port);
// The direct children of `parent`.
[[nodiscard]] std::vector<pid_t> process_children(pid_t parent);
// Every process below `root`, children before grandchildren.
[[nodiscard]] std::vector<pid_t> process_descendants(pid_t root);

}  // namespace velmoxia::testing
