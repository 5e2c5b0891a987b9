#include "bench/ftp_clients.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

#include "support/sshd_fixture.h"

namespace velmoxia::bench {
namespace {

double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& value) {
        return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Writes `text` to a file only root may read, replacing what was there.
Result<void> write_private(const std::filesystem::path& path, const std::string& text) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(fmt::format("cannot create {}", path.string()));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            return fail(fmt::format("cannot write {}", path.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {};
}

// A URL path: unreserved characters and "/" as they are, the rest percent-encoded. The leading
// "/" of an absolute path becomes "%2F", which curl sends as part of the name ("RETR /tmp/...").
std::string url_path(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || (c == '/' && i > 0);
        out += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return out;
}

// A word of an lftp command file in double quotes (lftp reads "\" as the escape inside them).
std::string lftp_quote(const std::string& word) { return batch_quote(word); }

// The numbers on every line of `text` that starts with `marker`, one list per such line.
std::vector<std::vector<double>> marked_lines(const std::string& text, std::string_view marker) {
    std::vector<std::vector<double>> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, marker.size(), marker) == 0) {
            std::vector<double> numbers;
            const char* p = text.c_str() + at + marker.size();
            const char* stop = text.c_str() + end;
            while (p < stop) {
                char* next = nullptr;
                const double value = std::strtod(p, &next);
                if (next == p) break;
                numbers.push_back(value);
                p = next;
            }
            lines.push_back(std::move(numbers));
        }
        at = end + 1;
    }
    return lines;
}

// Runs the tool; CPU is the whole process's, the time is what `transfer_seconds` reads from its
// output (the transfer alone, without the start-up and log-in).
Result<Measured> timed(const std::vector<std::string>& argv, std::string_view tool,
                       const std::function<std::optional<double>(const std::string&)>& transfer_seconds) {
    const double cpu_before = children_cpu_seconds();
    const auto run = testing::run_program(argv);
    Measured measured;
    measured.cpu_seconds = children_cpu_seconds() - cpu_before;
    if (run.status != 0) return fail(fmt::format("{} exited with {}:\n{}", tool, run.status, run.output));
    const auto seconds = transfer_seconds(run.output);
    if (!seconds) return fail(fmt::format("{} printed no times:\n{}", tool, run.output));
    measured.wall_seconds = *seconds;
    return measured;
}

constexpr std::string_view kCurlTimes = "velmoxia-times ";
constexpr std::string_view kLftpMark = "velmoxia-mark ";

}  // namespace

FtpToolClient::FtpToolClient(FtpTool tool, std::filesystem::path work_dir, FtpLogin login)
    : tool_(tool), work_dir_(std::move(work_dir)), login_(std::move(login)) {}

std::string FtpToolClient::url(const std::string& remote) const {
    return fmt::format("ftp://127.0.0.1:{}/{}", login_.port, url_path(remote));
}

Result<Measured> FtpToolClient::run_curl(std::vector<std::string> args) const {
    const auto netrc = work_dir_ / "curl.netrc";
    if (auto written = write_private(
            netrc, fmt::format("machine 127.0.0.1 login {} password {}\n", login_.user, login_.password));
        !written)
        return std::move(written).take_error();
    // No CWD (the path goes whole into SIZE, RETR and STOR, as ours sends it), passive mode.
    std::vector<std::string> argv{"curl", "-sS", "--fail", "--netrc-file", netrc.string(), "--ftp-method",
                                  "nocwd", "--ftp-pasv"};
    if (login_.secure) {
        for (const char* arg : {"--ssl-reqd", "--tlsv1.2", "--tls-max", "1.2", "--cacert"}) argv.emplace_back(arg);
        argv.push_back(login_.ca_file.string());
    }
    // From "about to start the transfer" (logged in, the type set) to the end of the exchange.
    argv.emplace_back("-w");
    argv.push_back(fmt::format("\n{}%{{time_pretransfer}} %{{time_total}}\n", kCurlTimes));
    argv.insert(argv.end(), args.begin(), args.end());
    return timed(argv, "curl", [](const std::string& output) -> std::optional<double> {
        const auto lines = marked_lines(output, kCurlTimes);
        if (lines.size() != 1 || lines[0].size() != 2) return std::nullopt;
        return lines[0][1] - lines[0][0];
    });
}

Result<Measured> FtpToolClient::run_lftp(const std::vector<std::string>& commands) const {
    std::string script = "set cmd:fail-exit yes\nset net:max-retries 1\nset net:timeout 60\n"
                         "set ftp:passive-mode yes\nset xfer:clobber yes\n";
    if (login_.secure) {
        script += fmt::format(
            "set ftp:ssl-force yes\nset ftp:ssl-auth TLS\nset ftp:ssl-protect-data yes\n"
            "set ssl:verify-certificate yes\nset ssl:check-hostname yes\nset ssl:ca-file {}\n"
            "set ssl:priority \"NORMAL:-VERS-ALL:+VERS-TLS1.2\"\n",
            lftp_quote(login_.ca_file.string()));
    } else {
        script += "set ftp:ssl-allow no\n";
    }
    // lftp logs in at the first command that needs the server: NOOP does, before the first mark.
    // The marks are printed by date(1) through lftp's "!" (its only way to run a local command);
    // the text is fixed here.
    script += fmt::format("open -p {} 127.0.0.1\nuser {} {}\nquote NOOP\n", login_.port, lftp_quote(login_.user),
                          lftp_quote(login_.password));
    const std::string mark = fmt::format("!date '+{}%s.%N'\n", kLftpMark);
    script += mark;
    for (const auto& command : commands) script += command + "\n";
    script += mark;
    const auto file = work_dir_ / "lftp.commands";
    if (auto written = write_private(file, script); !written) return std::move(written).take_error();
    return timed({"lftp", "-f", file.string()}, "lftp", [](const std::string& output) -> std::optional<double> {
        const auto lines = marked_lines(output, kLftpMark);
        if (lines.size() != 2 || lines[0].size() != 1 || lines[1].size() != 1) return std::nullopt;
        return lines[1][0] - lines[0][0];
    });
}

Result<Measured> FtpToolClient::upload(const std::filesystem::path& local, const std::string& remote) const {
    if (tool_ == FtpTool::Curl) return run_curl({"-T", local.string(), url(remote)});
    return run_lftp({fmt::format("put {} -o {}", lftp_quote(local.string()), lftp_quote(remote))});
}

Result<Measured> FtpToolClient::download(const std::string& remote, const std::filesystem::path& local) const {
    if (tool_ == FtpTool::Curl) return run_curl({"-o", local.string(), url(remote)});
    return run_lftp({fmt::format("get {} -o {}", lftp_quote(remote), lftp_quote(local.string()))});
}

Result<Measured> FtpToolClient::login(const std::string& remote) const {
    if (tool_ == FtpTool::Curl) return run_curl({"-o", "/dev/null", "-I", url(remote)});
    return run_lftp({fmt::format("quote SIZE {}", lftp_quote(remote))});
}

std::string FtpToolClient::version() const {
    auto printed = testing::run_program({std::string(name()), "--version"});
    const auto end = printed.output.find('\n');
    return printed.output.substr(0, end);
}

}  // namespace velmoxia::bench
