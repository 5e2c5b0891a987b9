/*
 * Runs FTP servers as child processes and waits until each one is ready for a test.
 * FtpServer::start takes certificates from TestCa::make, writes a configuration, launches the
 * binary through ChildServer and polls its port, trying again on a new port when that fails.
 * FakeFtpServer::start launches a Python script the same way but learns the port from a file the
 * script writes. Each server object owns a temporary folder and a child; the child is the later
 * member, so it is killed before the folder object is destroyed.
 */
#include "support/ftp_servers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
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

#include "util/ids.h"

namespace velmoxia::testing {
namespace {

constexpr const char* kStateDir = "/var/lib/velmoxia-test";
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr const char* kProftpd = "/opt/velmoxia-ftp/usr/sbin/proftpd";
// proftpd is unpacked outside the system folders, so write_config names this folder for
// LoadModule.
constexpr const char* kProftpdModules = "/opt/velmoxia-ftp/usr/lib/proftpd";
constexpr const char* kPureFtpd = "/opt/velmoxia-ftp/usr/sbin/pure-ftpd";
constexpr const char* kPython = "/usr/bin/python3";

// A file that is missing or cannot be opened reads as an empty string. The callers use this: an
// empty user file selects the default account name, and an empty port file means "not ready yet".
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Strips line ends and spaces from the end only, so "name \r\n" becomes "name" while leading and
// inner spaces stay.
std::string trim_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Takes the parent of the assets folder, so ".../tests/assets" gives
// ".../tests/support/fake_ftp_server.py". The macro must not end in a slash, because parent_path()
// would then only drop the slash.
std::string fake_server_script() {
    // Beside this file in the source tree; the build knows the tree by its assets folder.
    return (std::filesystem::path(VELMOXIA_TEST_ASSETS).parent_path() / "support" / "fake_ftp_server.py").string();
}

}  // namespace

std::string_view ftp_server_name(FtpServerKind kind) {
    switch (kind) {
        case FtpServerKind::Vsftpd: return "vsftpd";
        case FtpServerKind::Proftpd: return "proftpd";
        case FtpServerKind::PureFtpd: return "pure-ftpd";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Returns the first requirement that is not met, or nullopt when the server can be started.
// FtpServer::start repeats this check, so a test that did not ask first gets an error with the
// same text.
std::optional<std::string> ftp_server_unavailable_reason(FtpServerKind kind) {
    if (::geteuid() != 0) return "needs root: the test FTP servers run as root and log the test account in";
    const char* binary = kind == FtpServerKind::Vsftpd    ? kVsftpd
                         : kind == FtpServerKind::Proftpd ? kProftpd
                                                          : kPureFtpd;
    if (::access(binary, X_OK) != 0) return fmt::format("needs {}: run scripts/setup-deps", binary);
    if (::access("/usr/bin/openssl", X_OK) != 0) return "needs the openssl command-line tool";
    if (::access(fmt::format("{}/password", kStateDir).c_str(), R_OK) != 0)
        return "needs the test account: run scripts/test-env first";
    return std::nullopt;
}

std::optional<std::string> fake_ftp_unavailable_reason() {
    if (::access(kPython, X_OK) != 0) return "needs /usr/bin/python3";
    if (::access("/usr/bin/openssl", X_OK) != 0) return "needs the openssl command-line tool";
    return std::nullopt;
}

// ---- TestCa -----------------------------------------------------------------------------------------

Result<TestCa> TestCa::make(const std::filesystem::path& dir, const std::string& name) {
    TestCa ca;
    // Every file name begins with `name`, so two CAs can share one folder: "a" gives a-ca.pem and
    // a-server.pem, "b" gives b-ca.pem and b-server.pem.
    ca.ca_pem = dir / (name + "-ca.pem");
    const auto ca_key = dir / (name + "-ca.key");
    ca.server_key = dir / (name + "-server.key");
    ca.server_pem = dir / (name + "-server.pem");
    ca.combined_pem = dir / (name + "-combined.pem");
    const auto csr = dir / (name + "-server.csr");
    const auto ext = dir / (name + "-ext.cnf");
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                          "extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature,keyEncipherment\n";
    // The order matters: the self-signed CA comes first, then the server's key and signing
    // request, then the certificate the CA signs from that request. -nodes leaves the keys without
    // a passphrase, so neither openssl nor a server stops to ask for one.
    const std::vector<std::vector<std::string>> steps{
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key.string(), "-out",
         ca.ca_pem.string(), "-days", "2", "-subj", "/CN=Velmoxia Test CA " + name, "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", ca.server_key.string(), "-out", csr.string(),
         "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.ca_pem.string(), "-CAkey", ca_key.string(),
         "-CAcreateserial", "-out", ca.server_pem.string(), "-days", "2", "-extfile", ext.string()},
    };
    for (const auto& step : steps) {
        const auto run = run_program(step);
        if (run.status != 0) return fail(fmt::format("openssl failed: {}", run.output));
    }
    // Joined only after the loop, because the server certificate does not exist until the last
    // step has succeeded.
    std::ofstream(ca.combined_pem) << read_text(ca.server_pem) << read_text(ca.server_key);
    ::chmod(ca.server_key.c_str(), 0600);
    ::chmod(ca.combined_pem.c_str(), 0600);
    return ca;
}

// ---- ChildServer ------------------------------------------------------------------------------------

ChildServer::~ChildServer() { kill_all(); }

Result<void> ChildServer::launch(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    // The argument array is built before fork(): in a process with several threads the child may
    // only make async-signal-safe calls until execv, which rules out allocating memory there. The
    // pointers borrow the strings in `argv`, and the closing null marks the end for execv.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string log_path = log.string();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(fmt::format("fork failed: {}", std::strerror(errno)));
    if (pid == 0) {
        // O_APPEND keeps the output of earlier attempts, since FtpServer::start launches into the
        // same log each time. If the log cannot be opened, the child keeps the streams it
        // inherited.
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log_fd >= 0) {
            ::dup2(log_fd, STDOUT_FILENO);
            ::dup2(log_fd, STDERR_FILENO);
        }
        // Keeps the server from reading the test runner's own input.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Success means only that fork() worked. When execv fails the child exits with 127, which the
    // caller learns from running(). This overwrites the one record of an earlier child, so call
    // kill_all() before launching again.
    pid_ = pid;
    return {};
}

// Does more than ask: a child that has ended is reaped here. With WNOHANG, waitpid returns 0 at
// once while the child is still alive.
bool ChildServer::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the pid may be given to an unrelated process, so it is forgotten here and
        // kill_all() cannot signal it.
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildServer::kill_all() {
    if (pid_ <= 0) return;
    // Descendants are signalled while the parent still exists; after its death they get a new
    // parent and can no longer be traced from pid_.
    for (const pid_t child : process_descendants(pid_)) ::kill(child, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Waits until the killed child is reaped, so no zombie stays behind; a signal that interrupts
    // the wait only restarts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Makes a second call, such as the destructor's after an explicit kill_all(), do nothing.
    pid_ = -1;
}

// ---- FtpServer ----------------------------------------------------------------------------------------

std::string FtpServer::log() const {
    std::string text;
    // The list covers all server kinds; files the running kind does not write are skipped.
    for (const char* name : {"server.log", "vsftpd.log", "proftpd.log", "tls.log"}) {
        const auto path = dir_.path() / name;
        if (std::filesystem::exists(path)) text += fmt::format("--- {}\n{}", name, read_text(path));
    }
    return text;
}

// Runs once per start attempt, because the port is part of the file; opening the stream replaces
// the earlier text.
Result<void> FtpServer::write_config(const TestCa& ca) {
    const auto& dir = dir_.path();
    if (kind_ == FtpServerKind::Vsftpd) {
        std::filesystem::create_directories(dir / "empty");
        std::ofstream config(dir / "vsftpd.conf");
        // background=NO keeps vsftpd in the foreground, so the pid ChildServer holds is the
        // server's own. TLS is enabled but not forced, which lets one port serve both plain and
        // TLS logins. With require_ssl_reuse=YES a TLS data connection must resume the control
        // connection's session.
        config << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
               << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
               << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
               << "secure_chroot_dir=" << (dir / "empty").string() << "\n"
               << "pam_service_name=vsftpd\nuserlist_enable=NO\n"
               << "ssl_enable=YES\nallow_anon_ssl=NO\nforce_local_data_ssl=NO\nforce_local_logins_ssl=NO\n"
               << "require_ssl_reuse=YES\nssl_ciphers=HIGH\n"
               << "rsa_cert_file=" << ca.server_pem.string() << "\n"
               << "rsa_private_key_file=" << ca.server_key.string() << "\n"
               << "vsftpd_log_file=" << (dir / "vsftpd.log").string() << "\n"
               << "log_ftp_protocol=YES\nxferlog_enable=YES\n";
        return {};
    }
    if (kind_ == FtpServerKind::Proftpd) {
        std::ofstream config(dir / "proftpd.conf");
        // The pid, scoreboard, delay and log files all go into this server's folder, so servers
        // running side by side do not share them. TLSRequired off leaves plain FTP usable on the
        // same port.
        config << "ServerName \"velmoxia test\"\nServerType standalone\nDefaultServer on\n"
               << "Port " << port_ << "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n"
               << "User nobody\nGroup nogroup\n"
               << "PidFile " << (dir / "proftpd.pid").string() << "\n"
               << "ScoreboardFile " << (dir / "proftpd.scoreboard").string() << "\n"
               << "DelayTable " << (dir / "proftpd.delay").string() << "\n"
               << "WtmpLog off\nRequireValidShell off\nUseReverseDNS off\nAuthOrder mod_auth_unix.c\n"
               << "SystemLog " << (dir / "proftpd.log").string() << "\nTransferLog none\n"
               << "MaxInstances 64\n"
               << "ModulePath " << kProftpdModules << "\nLoadModule mod_tls.c\n"
               << "TLSEngine on\nTLSProtocol TLSv1.2\nTLSRequired off\n"
               << "TLSRSACertificateFile " << ca.server_pem.string() << "\n"
               << "TLSRSACertificateKeyFile " << ca.server_key.string() << "\n"
               << "TLSLog " << (dir / "tls.log").string() << "\n"
               << "<Directory />\n  AllowOverwrite on\n</Directory>\n";
        return {};
    }
    // pure-ftpd needs no file: start() passes its settings on the command line.
    return {};
}

Result<std::filesystem::path> FtpServer::make_work_dir(std::string_view prefix) const {
    // The id is still -1 when start() found no such account. chown treats -1 as "leave unchanged",
    // so without this check the folder would silently stay with the user running the tests.
    if (uid_ == static_cast<uid_t>(-1)) return fail(fmt::format("no account '{}' on this machine", user_));
    const auto dir = home_ / fmt::format("{}-{}", prefix, short_uuid8());
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail(fmt::format("cannot make {}: {}", dir.string(), error.message()));
    if (::chown(dir.c_str(), uid_, gid_) != 0)
        return fail(fmt::format("cannot give {} to {}: {}", dir.string(), user_, std::strerror(errno)));
    return dir;
}

Result<std::unique_ptr<FtpServer>> FtpServer::start(FtpServerKind kind, const TestCa& ca) {
    if (auto reason = ftp_server_unavailable_reason(kind)) return fail(*reason);
    std::unique_ptr<FtpServer> server(new FtpServer(kind));
    server->user_ = trim_line(read_text(fmt::format("{}/user", kStateDir)));
    if (server->user_.empty()) server->user_ = "velmoxia-test";
    server->password_ = trim_line(read_text(fmt::format("{}/password", kStateDir)));
    server->home_ = std::filesystem::path("/home") / server->user_;
    // An unknown account does not stop the server from starting; the ids stay -1 and make_work_dir
    // reports it.
    if (const passwd* account = ::getpwnam(server->user_.c_str())) {
        server->uid_ = account->pw_uid;
        server->gid_ = account->pw_gid;
    }
    const auto& dir = server->dir_.path();

    std::string last_error;
    // A port that was free when picked can be taken before the server binds it, so each attempt
    // uses a new port and a new configuration. Five attempts of up to 10 seconds bound the polling
    // at about 50 seconds.
    for (int attempt = 0; attempt < 5; ++attempt) {
        server->port_ = free_loopback_port();
        if (auto config = server->write_config(ca); !config) return std::move(config).take_error();
        std::vector<std::string> argv;
        switch (kind) {
            case FtpServerKind::Vsftpd: argv = {kVsftpd, (dir / "vsftpd.conf").string()}; break;
            case FtpServerKind::Proftpd: argv = {kProftpd, "-n", "-q", "-c", (dir / "proftpd.conf").string()}; break;
            case FtpServerKind::PureFtpd:
                // -S sets address and port, -E refuses anonymous logins, -Y 1 accepts both plain
                // and TLS sessions, -2 names the certificate file and -H skips host name lookups.
                argv = {kPureFtpd, "-S", fmt::format("127.0.0.1,{}", server->port_), "-E", "-Y", "1", "-2",
                        ca.combined_pem.string(), "-H"};
                break;
        }
        if (auto launched = server->child_.launch(argv, dir / "server.log"); !launched) return std::move(launched).take_error();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool up = false;
        while (std::chrono::steady_clock::now() < deadline) {
            // A server that has already exited, for example over a bad configuration, ends the
            // wait at once instead of using up the 10 seconds.
            if (!server->child_.running()) break;
            if (loopback_port_accepts(server->port_)) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (up) return server;
        // Keeps the reason and the logs so far, for the error returned if no later attempt
        // succeeds.
        last_error = fmt::format("{} did not come up:\n{}", ftp_server_name(kind), server->log());
        // The child may still be alive after a timeout, and launch() must not replace a live pid.
        server->child_.kill_all();
    }
    return fail(last_error);
}

// ---- FakeFtpServer ------------------------------------------------------------------------------------

Result<std::unique_ptr<FakeFtpServer>> FakeFtpServer::start(Json config) {
    if (auto reason = fake_ftp_unavailable_reason()) return fail(*reason);
    std::unique_ptr<FakeFtpServer> server(new FakeFtpServer());
    const auto& dir = server->dir_.path();
    // `config` is the function's own copy, and these two keys replace whatever the caller put
    // there.
    config["port_file"] = (dir / "port").string();
    config["log_file"] = (dir / "commands.log").string();
    std::ofstream(dir / "config.json") << config.dump();
    if (auto launched =
            server->child_.launch({kPython, fake_server_script(), (dir / "config.json").string()}, dir / "server.log");
        !launched)
        return std::move(launched).take_error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!server->child_.running())
            return fail(fmt::format("fake FTP server exited:\n{}", read_text(dir / "server.log")));
        // Missing and empty files look the same here, so polling simply goes on until the script
        // has written its port.
        const std::string port = read_text(dir / "port");
        if (!port.empty()) {
            // stoi stops at the first character that is not a digit, so "40213\n" gives 40213.
            server->port_ = static_cast<std::uint16_t>(std::stoi(port));
            return server;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fail("fake FTP server did not come up");
}

// Reads the log afresh on each call, in file order; before the script has written a log the result
// is empty.
std::vector<std::string> FakeFtpServer::commands() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(dir_.path() / "commands.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace velmoxia::testing
