/*
 * Runs the system's sftp and scp as child processes and measures their wall time and the CPU time
 * of them and their ssh. run() writes the commands to a batch file and copy_between() builds an
 * scp -3 call; both add the shared options() and end in timed(), which starts the program and
 * turns a non-zero exit into an error. The batch file has one fixed name per work folder, so runs
 * on the same folder must follow one another.
 */
#include "bench/openssh_client.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "support/sshd_fixture.h"

namespace velmoxia::bench {
namespace {

double seconds_of(const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

// CPU of every child this process has waited for so far.
double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

}  // namespace

// Keeps a path with spaces as one word of a batch line. Quotes and backslashes get a backslash in
// front, so a"b becomes "a\"b".
std::string batch_quote(const std::string& word) {
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

OpensshSftp::OpensshSftp(std::filesystem::path work_dir, std::filesystem::path key, std::string user,
                         std::string cipher, std::string mac)
    : work_dir_(std::move(work_dir)),
      key_(std::move(key)),
      user_(std::move(user)),
      cipher_(std::move(cipher)),
      mac_(std::move(mac)) {}

// Shared by sftp and scp, which both take the port as -P. The empty configuration keeps the
// machine's own ssh settings out of the figures, and BatchMode makes a login problem fail instead
// of waiting at a prompt.
std::vector<std::string> OpensshSftp::options(std::uint16_t port) const {
    std::vector<std::string> argv{"-q",
                                  "-F", "/dev/null",
                                  "-i", key_.string(),
                                  "-o", "IdentitiesOnly=yes",
                                  "-o", "IdentityAgent=none",
                                  "-o", "BatchMode=yes",
                                  "-o", "StrictHostKeyChecking=no",
                                  "-o", "UserKnownHostsFile=/dev/null",
                                  "-o", "LogLevel=ERROR",
                                  "-o", "Compression=no",
                                  "-o", "Ciphers=" + cipher_};
    // An AEAD cipher carries its own integrity check: there is no MAC to agree on.
    if (!mac_.empty() && mac_ != "<implicit>") argv.insert(argv.end(), {"-o", "MACs=" + mac_});
    argv.insert(argv.end(), {"-P", std::to_string(port)});
    return argv;
}

Result<Measured> OpensshSftp::timed(const std::vector<std::string>& argv) const {
    // sftp and scp wait for their ssh children, so those land in this process's children's time
    // when the program is waited for; nothing else is waited for meanwhile.
    const double cpu_before = children_cpu_seconds();
    const auto began = std::chrono::steady_clock::now();
    const auto run = testing::run_program(argv);
    Measured measured;
    measured.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    measured.cpu_seconds = children_cpu_seconds() - cpu_before;
    // sftp -b stops with a non-zero status when a transfer fails, so a broken copy becomes an
    // error and not a quick figure.
    if (run.status != 0) return fail(fmt::format("{} exited with {}:\n{}", argv.front(), run.status, run.output));
    return measured;
}

Result<Measured> OpensshSftp::run(std::uint16_t port, const std::vector<std::string>& commands) const {
    const auto batch = work_dir_ / "sftp.batch";
    {
        // The inner scope closes the stream, so the commands are on disk before sftp opens the
        // file.
        std::ofstream out(batch, std::ios::trunc);
        for (const auto& command : commands) out << command << "\n";
        if (!out) return fail("cannot write the sftp batch file");
    }
    std::vector<std::string> argv{"sftp", "-b", batch.string()};
    const auto common = options(port);
    argv.insert(argv.end(), common.begin(), common.end());
    argv.push_back(user_ + "@127.0.0.1");
    return timed(argv);
}

Result<Measured> OpensshSftp::copy_between(std::uint16_t port, const std::string& from, const std::string& to) const {
    std::vector<std::string> argv{"scp", "-3"};
    const auto common = options(port);
    argv.insert(argv.end(), common.begin(), common.end());
    argv.push_back(fmt::format("{}@127.0.0.1:{}", user_, from));
    argv.push_back(fmt::format("{}@127.0.0.1:{}", user_, to));
    return timed(argv);
}

// ssh -V ends its text with a newline, which is removed so that the caller can put the version
// inside a sentence.
std::string OpensshSftp::version() {
    auto printed = testing::run_program({"ssh", "-V"});
    while (!printed.output.empty() && printed.output.back() == '\n') printed.output.pop_back();
    return printed.output;
}

}  // namespace velmoxia::bench
