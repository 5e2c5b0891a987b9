#include "support/local_processes.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace velmoxia::testing {
namespace {

// A failed open gives an empty string and a failed read ends the loop as end of file does, so
// process_table() sees a vanished process as text without a closing parenthesis.
std::string read_stat(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace

std::vector<ProcessEntry> process_table() {
    std::vector<ProcessEntry> table;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return table;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // The name must be a number to its end: "self" converts nothing and "12x" leaves a rest,
        // so both are passed over.
        if (end == entry->d_name || *end != '\0') continue;
        // Read with plain read(): a process that ends meanwhile makes the read fail (ESRCH), which
        // a stream turns into an exception; such a process is simply not in the table.
        const std::string stat = read_stat(std::string("/proc/") + entry->d_name + "/stat");
        // The process name stands in parentheses and may itself hold spaces or ')', so only the
        // last ')' ends it: in "7 (a) b) S 1" the fields start at "S".
        const auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos || close_paren + 2 > stat.size()) continue;
        // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
        // utime stime cutime cstime ...
        std::istringstream fields(stat.substr(close_paren + 2));
        ProcessEntry process;
        process.pid = static_cast<pid_t>(pid);
        long parent = 0;
        fields >> process.state >> parent;
        process.parent = static_cast<pid_t>(parent);
        std::string skipped;
        // Steps over the nine fields from pgrp to cmajflt, so that the next four read are the
        // times.
        for (int i = 0; i < 9; ++i) fields >> skipped;
        unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;
        fields >> utime >> stime >> cutime >> cstime;
        process.cpu_ticks = utime + stime + cutime + cstime;
        table.push_back(process);
    }
    ::closedir(proc);
    return table;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 makes the kernel choose a free port at bind, and getsockname() reads the choice back;
    // 0 is returned if either call fails.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool loopback_port_accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::vector<pid_t> process_children(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& process : process_table()) {
        if (process.parent == parent) found.push_back(process.pid);
    }
    return found;
}

std::vector<pid_t> process_descendants(pid_t root) {
    const auto table = process_table();
    std::vector<pid_t> found{root};
    // The list grows while it is walked, so it is indexed: push_back may invalidate iterators.
    // With 11 and 12 under root 10, and 13 under 11, it becomes 10, 11, 12, 13.
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& process : table) {
            if (process.parent == found[i]) found.push_back(process.pid);
        }
    }
    found.erase(found.begin());
    return found;
}

}  // namespace velmoxia::testing
