/*
 * Runs a private sshd for integration tests and makes the key files that log in to it. start()
 * checks the machine, reads the test account, makes the host keys, writes the config that names
 * them, and then launches, because sshd reads config and keys as it starts. The helpers share
 * pid_: launch() sets it, kill_all() resets it to -1, and the signal helpers use it to find the
 * processes below the server. Tools such as ssh-keygen go through run_program(), which waits for
 * their end, while sshd stays running as a direct child.
 */
#include "support/sshd_fixture.h"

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

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "ssh/wire.h"
#include "support/local_processes.h"

namespace velmoxia::testing {
namespace {

// sshd insists on being started by an absolute path because it executes itself again, so launch()
// passes this as argv[0] too.
constexpr const char* kSshd = "/usr/sbin/sshd";
// Holds the `user` and `password` files that start() reads; the availability check asks for the
// password file alone, since the user name has a default.
constexpr const char* kStateDir = "/var/lib/velmoxia-test";

// A file that cannot be opened gives an empty string instead of an error, which lets launch() poll
// a log that sshd has not created yet.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Cuts the end only: "abc \r\n" becomes "abc", while leading spaces stay. Without it the line end
// of the password file would become part of the password.
std::string trim_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// ---- availability ---------------------------------------------------------------------------------

std::optional<std::string> sshd_unavailable_reason() {
    // The first check that fails supplies the reason, so one unmet need can hide the next.
    if (::geteuid() != 0) return "needs root: the test sshd runs as root so that PTY sessions work";
    if (::access(kSshd, X_OK) != 0) return "needs /usr/sbin/sshd (package openssh-server)";
    if (::access("/usr/bin/ssh-keygen", X_OK) != 0) return "needs ssh-keygen (package openssh-client)";
    struct stat info {};
    if (::stat("/run/sshd", &info) != 0) return "needs /run/sshd: run scripts/test-env first";
    // read_text() would turn an unreadable file into an empty password without an error, so the
    // file is tested here.
    if (::access(fmt::format("{}/password", kStateDir).c_str(), R_OK) != 0) {
        return "needs the test account: run scripts/test-env first";
    }
    // Tested even for servers that will run without SFTP, because the options are not known here.
    if (::access(sftp_server_program().c_str(), X_OK) != 0) {
        return fmt::format("needs the SFTP server {} (VELMOXIA_TEST_SFTP_SERVER)", sftp_server_program());
    }
    return std::nullopt;
}

// ---- TempDir --------------------------------------------------------------------------------------

TempDir::TempDir() {
    // mkdtemp() replaces the X's in place, so it needs a writable string. If it fails, path_ stays
    // empty, which start() reports as an error.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmoxia-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        ::chmod(path_.c_str(), 0755);
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

// ---- programs -------------------------------------------------------------------------------------

CommandOutput run_program(const std::vector<std::string>& argv) {
    CommandOutput result;
    int pipe_fds[2];
    // Both early failures leave the status at -1. O_CLOEXEC keeps the pipe out of programs started
    // elsewhere; a write end held open there would keep the read loop below from seeing the end of
    // output. The dup2() copies in the child do not carry the flag, so its output stays connected.
    if (argv.empty() || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    // Built before the fork: the child of a threaded process may only make async-signal-safe calls
    // (an allocation there can wait forever on a lock another thread held at the fork).
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // execvp() finds the end of the list by this null. The other pointers lead into the strings of
    // `argv`, which outlive the call.
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return result;
    }
    // If the program cannot be executed, the child exits with 127, and callers see that status
    // instead of -1.
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        // A program that reads standard input gets end of file at once instead of waiting for an
        // answer.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t got = 0;
    // The pipe is drained before waitpid(): a program that writes more than the pipe holds would
    // block, and waiting first would then never end. Reading stops once every write end is closed,
    // which is why the parent closes its own beforehand.
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and gives -1, so comparing with 0 catches that
    // as well.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// ---- SshdServer -----------------------------------------------------------------------------------

std::string sftp_server_program() {
    const char* chosen = std::getenv("VELMOXIA_TEST_SFTP_SERVER");
    // A variable that is set but empty counts as unset.
    return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(kOpenSshSftpServer);
}

std::string sftp_server_name() { return std::filesystem::path(sftp_server_program()).filename().string(); }

// Starts no process: pid_ is still -1, so dropping the object before launch() kills nothing.
SshdServer::SshdServer(SshdOptions options, std::string user, std::string password)
    : options_(std::move(options)), user_(std::move(user)), password_(std::move(password)) {}

Result<std::unique_ptr<SshdServer>> SshdServer::start(SshdOptions options) {
    if (auto reason = sshd_unavailable_reason()) return fail(*reason);
    std::string user = trim_line(read_text(fmt::format("{}/user", kStateDir)));
    if (user.empty()) user = "velmoxia-test";
    const std::string password = trim_line(read_text(fmt::format("{}/password", kStateDir)));
    std::unique_ptr<SshdServer> server(new SshdServer(std::move(options), std::move(user), password));
    if (server->dir().empty()) return fail("could not make a temporary folder");
    // The file exists from the start but is empty, so key logins fail until authorize() adds a
    // line.
    std::ofstream(server->dir() / "authorized_keys").close();
    ::chmod((server->dir() / "authorized_keys").c_str(), 0644);
    if (auto keys = server->make_host_keys(); !keys) return std::move(keys).take_error();

    std::string last_error;
    // Another process can take the free port before sshd binds it, so each of the five attempts
    // picks a new port and rewrites the config. Failures to write the config are returned at once;
    // only launch failures are retried, and the last one is reported.
    for (int attempt = 0; attempt < 5; ++attempt) {
        server->port_ = free_loopback_port();
        if (auto config = server->write_config(); !config) return std::move(config).take_error();
        auto launched = server->launch();
        if (launched) return server;
        last_error = launched.error();
    }
    return fail(last_error);
}

// The body runs before the members are destroyed, so the server is gone before dir_ deletes its
// folder.
SshdServer::~SshdServer() { kill_all(); }

Result<void> SshdServer::make_host_keys() {
    for (const auto& type : options_.host_key_types) {
        const auto key = dir() / fmt::format("ssh_host_{}_key", type);
        std::error_code ignored;
        // ssh-keygen asks before it overwrites a key, and run_program() gives it no input to
        // answer with, so a restart has to remove the old pair. On the first run there is nothing
        // to remove and the error is ignored.
        std::filesystem::remove(key, ignored);
        std::filesystem::remove(key.string() + ".pub", ignored);
        const auto made =
            run_program({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "test host key", "-f", key});
        if (made.status != 0) return fail(fmt::format("ssh-keygen for the host key failed: {}", made.output));
    }
    return {};
}

Result<void> SshdServer::write_config() {
    // Opening truncates the file, so a retry replaces the config with the old port.
    std::ofstream config(dir() / "sshd_config");
    config << "Port " << port_ << "\n"
           << "ListenAddress 127.0.0.1\n";
    // The names must match those make_host_keys() builds: "ed25519" gives ssh_host_ed25519_key in
    // both places.
    for (const auto& type : options_.host_key_types) {
        config << "HostKey " << (dir() / fmt::format("ssh_host_{}_key", type)).string() << "\n";
    }
    // With StrictModes on, sshd would check owners and modes along the path to authorized_keys,
    // which lies below a temporary folder here. AllowUsers admits the test account alone.
    config << "PidFile " << (dir() / "sshd.pid").string() << "\n"
           << "AuthorizedKeysFile " << (dir() / "authorized_keys").string() << "\n"
           << "StrictModes no\n"
           << "UsePAM no\n"
           << "PasswordAuthentication yes\n"
           << "KbdInteractiveAuthentication no\n"
           << "PubkeyAuthentication yes\n"
           << "PermitRootLogin no\n"
           << "AllowUsers " << user_ << "\n"
           << "PrintMotd no\n"
           << "MaxStartups 64\n"
           << "LogLevel VERBOSE\n";
    if (options_.sftp) config << "Subsystem sftp " << sftp_server_program() << "\n";
    // Closing flushes the buffer, so a failed write shows in the stream state tested next.
    config.close();
    if (!config) return fail("could not write sshd_config");
    return {};
}

Result<void> SshdServer::launch() {
    // Both strings are built before the fork, so the child does not allocate.
    const std::string config = (dir() / "sshd_config").string();
    const std::string log_path = (dir() / "sshd.log").string();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(fmt::format("fork failed: {}", std::strerror(errno)));
    // With -D sshd does not detach, so the forked pid stays the server's own and can be waited for
    // and killed. With -e its messages go to standard error, which is the log file here.
    if (pid == 0) {
        // Appending keeps the output of earlier launches, so log() covers retries and restarts
        // too.
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log_fd >= 0) {
            ::dup2(log_fd, STDOUT_FILENO);
            ::dup2(log_fd, STDERR_FILENO);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::execl(kSshd, kSshd, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG answers 0 while sshd runs and its pid once it has ended, for example on a taken
        // port or a bad config. The process is then reaped, so pid_ is reset to keep a later kill
        // from hitting a reused number.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail(fmt::format("sshd exited at start:\n{}", log()));
        }
        // Both conditions are needed: after a restart the log still holds the line from the
        // earlier launch, so the text alone does not prove that the new process is listening.
        if (log().find("Server listening") != std::string::npos && loopback_port_accepts(port_)) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill_all();
    return fail(fmt::format("sshd did not come up:\n{}", log()));
}

void SshdServer::kill_all() {
    // The guard matters: kill() takes -1 to mean every process the caller may signal.
    if (pid_ <= 0) return;
    // The descendants are listed while the server lives, since its orphaned children get another
    // parent and could no longer be traced from pid_. Waiting for the server afterwards closes its
    // listening socket before a restart binds the same port.
    for (const pid_t child : process_descendants(pid_)) ::kill(child, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string SshdServer::host_key_fingerprint(const std::string& type) const {
    const auto listed = run_program({"ssh-keygen", "-l", "-E", "sha256", "-f",
                                     (dir() / fmt::format("ssh_host_{}_key.pub", type)).string()});
    std::istringstream fields(listed.output);
    std::string bits;
    std::string fingerprint;
    // ssh-keygen prints the key size first and the fingerprint second, as in "256 SHA256:... test
    // host key (ED25519)".
    fields >> bits >> fingerprint;
    return fingerprint;
}

void SshdServer::authorize(const std::string& public_key_line) {
    // sshd reads this file at each key login, so a new line counts without a restart.
    std::ofstream out(dir() / "authorized_keys", std::ios::app);
    out << public_key_line << "\n";
}

Result<void> SshdServer::restart_with_new_host_keys() {
    // port_ and the config stay as they are, because the new keys take the same file names. If
    // making them fails, the server stays stopped.
    kill_all();
    if (auto keys = make_host_keys(); !keys) return keys;
    return launch();
}

std::size_t SshdServer::kill_processes_named(const std::string& name) {
    if (pid_ <= 0) return 0;
    std::size_t killed = 0;
    for (const pid_t child : process_descendants(pid_)) {
        std::string comm = read_text(fmt::format("/proc/{}/comm", child));
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        // The kernel cuts comm to 15 characters, so `name` must be given in that form;
        // "sftp-server" has 11 and fits. A process that ended after the listing reads as empty and
        // is passed over.
        if (comm != name) continue;
        if (::kill(child, SIGKILL) == 0) ++killed;
    }
    return killed;
}

void SshdServer::pause_connections() {
    if (pid_ <= 0) return;
    // The kernel keeps a stopped process's sockets open, so the client meets silence, not a closed
    // connection. The list is taken once, so later connections are not paused. SIGKILL also ends
    // stopped processes, so kill_all() needs no resume first.
    for (const pid_t child : process_descendants(pid_)) ::kill(child, SIGSTOP);
}

void SshdServer::resume_connections() {
    if (pid_ <= 0) return;
    for (const pid_t child : process_descendants(pid_)) ::kill(child, SIGCONT);
}

std::string SshdServer::log() const { return read_text(dir() / "sshd.log"); }

// ---- SilentListener -------------------------------------------------------------------------------

SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname() then tells which port it took.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // If a step fails, port_ stays 0. Nothing calls accept(), so clients wait in the queue, whose
    // length the backlog of 16 limits.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd_, 16) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
}

// ---- keys -----------------------------------------------------------------------------------------

Result<TestKey> make_ssh_keygen_key(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& type, const std::string& format,
                                    const std::string& passphrase) {
    const auto path = dir / name;
    std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-N",
                                  passphrase,   "-C", name, "-f", path.string()};
    // Position 4 follows "ssh-keygen -q -t rsa", so the size lands before "-N" and splits no
    // option from its value.
    if (type == "rsa") argv.insert(argv.begin() + 4, {"-b", "2048"});
    // The last two entries are "-f" and the path, so "-m" and the format go in just before them.
    if (!format.empty()) argv.insert(argv.end() - 2, {"-m", format});
    const auto made = run_program(argv);
    if (made.status != 0) return fail(fmt::format("ssh-keygen failed: {}", made.output));
    return TestKey{path, trim_line(read_text(path.string() + ".pub"))};
}

Result<TestKey> make_openssl_ed25519_key(const std::filesystem::path& dir, const std::string& name,
                                         const std::string& passphrase) {
    const auto path = dir / name;
    const auto plain = dir / (name + ".plain");
    auto made = run_program({"openssl", "genpkey", "-algorithm", "ed25519", "-out", plain.string()});
    if (made.status != 0) return fail(fmt::format("openssl genpkey failed: {}", made.output));
    if (passphrase.empty()) {
        // The rename leaves no ".plain" file, which is why the public key is read from `path` in
        // this case. With a passphrase the plain file stays and can be read without one.
        std::filesystem::rename(plain, path);
    } else {
        made = run_program({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", plain.string(), "-out",
                            path.string(), "-passout", "pass:" + passphrase});
        if (made.status != 0) return fail(fmt::format("openssl pkcs8 failed: {}", made.output));
    }
    // The public key from OpenSSL itself: the last 32 bytes of the SubjectPublicKeyInfo.
    const auto der = dir / (name + ".pub.der");
    made = run_program({"openssl", "pkey", "-in", passphrase.empty() ? path.string() : plain.string(),
                        "-pubout", "-outform", "DER", "-out", der.string()});
    if (made.status != 0) return fail(fmt::format("openssl pkey failed: {}", made.output));
    const std::string info = read_text(der);
    if (info.size() < 32) return fail("short public key");
    ssh::WireWriter blob;
    blob.string("ssh-ed25519");
    // An Ed25519 SubjectPublicKeyInfo has 44 bytes, so this takes bytes 12 to 43. With the type
    // name, each behind a 4-byte length, the blob has 4 + 11 + 4 + 32 = 51 bytes.
    blob.string(std::string_view(info).substr(info.size() - 32));
    return TestKey{path, "ssh-ed25519 " + ssh::base64_encode(blob.bytes()) + " " + name};
}

Result<TestKey> make_ppk_key(const std::filesystem::path& dir, const std::string& name, const TestKey& source,
                             const std::string& ppk_params, const std::string& passphrase) {
    const auto path = dir / name;
    std::vector<std::string> argv{"puttygen", source.path.string(), "-O",          "private",
                                  "-o",       path.string(),        "--ppk-param", ppk_params};
    const auto pass_file = dir / (name + ".pass");
    if (!passphrase.empty()) {
        // The new passphrase is handed over in a file, which spares puttygen from asking for it.
        std::ofstream(pass_file) << passphrase << "\n";
        argv.insert(argv.end(), {"--new-passphrase", pass_file.string()});
    }
    const auto made = run_program(argv);
    if (made.status != 0) return fail(fmt::format("puttygen failed: {}", made.output));
    // Only the container changes, not the key pair, so the public line of the source still fits.
    return TestKey{path, source.public_line};
}

}  // namespace velmoxia::testing
