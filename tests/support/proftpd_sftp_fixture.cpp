/*
 * Finds a proftpd install, writes a configuration for it into a temporary folder, forks the server
 * and waits until its port accepts connections. The host key is made once, then each attempt picks
 * a port, rewrites the configuration and launches, so both files exist before the fork. The stored
 * pid ties launch and shutdown together: it is positive while there is a child still to be reaped
 * and -1 otherwise.
 */
#include "support/proftpd_sftp_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/local_processes.h"

namespace velmoxia::testing {
namespace {

constexpr const char* kStateDir = "/var/lib/velmoxia-test";

// proftpd and the folder its mod_sftp.so is in.
struct Install {
    std::string binary;
    std::string modules;
};

// A path in VELMOXIA_PROFTPD wins and is returned without looking at the disk; its module folder
// is worked out from two levels up, so /opt/x/sbin/proftpd gives /opt/x/lib/proftpd. The fixed
// prefixes count only if both the binary and mod_sftp.so are there.
std::optional<Install> find_install() {
    if (const char* binary = std::getenv("VELMOXIA_PROFTPD"); binary != nullptr && *binary != '\0') {
        const std::filesystem::path prefix = std::filesystem::path(binary).parent_path().parent_path();
        return Install{binary, (prefix / "lib/proftpd").string()};
    }
    for (const char* prefix : {"/usr", "/opt/velmoxia-ftp/usr"}) {
        const std::string binary = fmt::format("{}/sbin/proftpd", prefix);
        const std::string modules = fmt::format("{}/lib/proftpd", prefix);
        if (::access(binary.c_str(), X_OK) == 0 && ::access((modules + "/mod_sftp.so").c_str(), R_OK) == 0)
            return Install{binary, modules};
    }
    return std::nullopt;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Cuts at the first CR or LF, so a line ending in the user or password file does not become part
// of the login: "abc\r\n" gives "abc".
std::string first_line(std::string text) {
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

}  // namespace

std::optional<std::string> proftpd_sftp_unavailable_reason() {
    if (auto reason = sshd_unavailable_reason()) return reason;
    if (!find_install()) {
        return std::string(
            "proftpd with mod_sftp is not installed (proftpd-core and proftpd-mod-crypto; see scripts/setup-deps)");
    }
    return std::nullopt;
}

Result<std::unique_ptr<ProftpdSftpServer>> ProftpdSftpServer::start() {
    if (auto reason = proftpd_sftp_unavailable_reason()) return fail(*reason);
    const Install install = *find_install();
    // The constructor is private, which std::make_unique cannot reach, hence the plain new. From
    // here on an early return destroys the server object too.
    std::unique_ptr<ProftpdSftpServer> server(new ProftpdSftpServer());
    server->user_ = first_line(read_text(fmt::format("{}/user", kStateDir)));
    if (server->user_.empty()) server->user_ = "velmoxia-test";
    server->password_ = first_line(read_text(fmt::format("{}/password", kStateDir)));
    const auto dir = server->dir_.path();
    const auto key = dir / "host_rsa";
    const auto made = run_program({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-C",
                                   "test host key", "-f", key.string()});
    if (made.status != 0) return fail(fmt::format("ssh-keygen failed: {}", made.output));
    ::chmod(key.c_str(), 0600);

    std::string last_error;
    // free_loopback_port() has closed its socket by the time proftpd binds, so another process may
    // take the port first. Each of the five attempts therefore asks for a new port, and only the
    // last error is reported.
    for (int attempt = 0; attempt < 5; ++attempt) {
        server->port_ = free_loopback_port();
        std::ofstream config(dir / "proftpd.conf", std::ios::trunc);
        config << "ServerType standalone\n"
               << "DefaultServer on\n"
               << "ServerName \"velmoxia test\"\n"
               << "Port " << server->port_ << "\n"
               << "DefaultAddress 127.0.0.1\n"
               << "UseIPv6 off\n"
               << "User nobody\nGroup nogroup\n"
               << "PidFile " << (dir / "proftpd.pid").string() << "\n"
               << "ScoreboardFile " << (dir / "scoreboard").string() << "\n"
               << "SystemLog " << (dir / "system.log").string() << "\n"
               << "DelayTable none\nWtmpLog off\nUseReverseDNS off\nRequireValidShell off\nUseFtpUsers off\n"
               << "AuthOrder mod_auth_unix.c\n"
               << "ModulePath " << install.modules << "\n"
               << "LoadModule mod_sftp.c\n"
               << "SFTPEngine on\n"
               << "SFTPHostKey " << key.string() << "\n"
               << "SFTPLog " << (dir / "sftp.log").string() << "\n"
               << "SFTPAuthMethods password\n"
               << "TransferLog none\n";
        // Closing flushes the text to disk before launch() starts the process that reads it.
        config.close();
        auto launched = server->launch(install.binary);
        if (launched) return server;
        last_error = launched.error();
    }
    return fail(last_error);
}

Result<void> ProftpdSftpServer::launch(const std::string& binary) {
    const std::string config = (dir_.path() / "proftpd.conf").string();
    const std::string log_path = (dir_.path() / "proftpd.out").string();
    // With -n proftpd stays in the foreground, so the forked pid remains the server's own and can
    // be waited for and killed.
    std::vector<std::string> argv{binary, "-n", "-q", "-c", config};
    // These pointers refer into the strings of argv, which must stay unchanged until execv.
    // Building them before the fork also spares the child an allocation, which could deadlock if
    // another thread held the allocator's lock.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return fail(fmt::format("fork failed: {}", std::strerror(errno)));
    // The child never returns into the test code: it becomes proftpd or leaves through _exit,
    // which skips the exit handlers and stream buffers copied from the parent.
    if (pid == 0) {
        // Appending keeps the output of earlier attempts, so the log shows those too.
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log_fd >= 0) {
            ::dup2(log_fd, STDOUT_FILENO);
            ::dup2(log_fd, STDERR_FILENO);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Looking for an exit first reports a refused configuration or a taken port at once, not
        // after ten seconds. The child is reaped by this call, so its pid is forgotten: the system
        // may give that number to another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail(fmt::format("proftpd exited at start:\n{}", log()));
        }
        if (loopback_port_accepts(port_)) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill_all();
    return fail(fmt::format("proftpd did not come up:\n{}", log()));
}

ProftpdSftpServer::~ProftpdSftpServer() { kill_all(); }

void ProftpdSftpServer::kill_all() {
    // Makes a second call do nothing, as when the destructor runs after a failed launch. It also
    // keeps -1 away from kill(), where it means every process the caller may signal.
    if (pid_ <= 0) return;
    // The session processes are looked up while their parent lives; once it dies they get another
    // parent and could not be found by its pid.
    for (const pid_t child : process_children(pid_)) ::kill(child, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaps the server so that no zombie stays behind; a wait interrupted by a signal is repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string ProftpdSftpServer::host_key_fingerprint() const {
    const auto listed =
        run_program({"ssh-keygen", "-l", "-E", "sha256", "-f", (dir_.path() / "host_rsa.pub").string()});
    // ssh-keygen -l prints the key size first and the fingerprint second, as in "2048 SHA256:...",
    // so the second word is the answer.
    std::istringstream fields(listed.output);
    std::string bits;
    std::string fingerprint;
    fields >> bits >> fingerprint;
    return fingerprint;
}

std::string ProftpdSftpServer::log() const {
    // A file that does not exist yet reads as empty, so this works at any stage of a launch.
    return read_text(dir_.path() / "proftpd.out") + read_text(dir_.path() / "system.log") +
           read_text(dir_.path() / "sftp.log");
}

}  // namespace velmoxia::testing
