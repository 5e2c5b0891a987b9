/*
 * Runs the current test a second time as "nobody" in a child process and collects its output and
 * result. The child starts the same binary with a filter for that one test; there the effective
 * user is no longer root, so the call answers nullopt and the test body runs.
 */
#include "support/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace velmoxia::testing {

std::optional<UnprivilegedRun> rerun_as_unprivileged() {
    if (::geteuid() != 0) return std::nullopt;

    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return UnprivilegedRun{true, "no account \"nobody\" here; the check did not run"};
    // Copied before the fork, because getpwnam() is not async-signal-safe and must not be called
    // in the child.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // The binary is opened here, as root: the new user need not be able to reach its folder.
    const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (exe < 0) return UnprivilegedRun{false, "cannot open the test binary"};
    std::vector<char*> argv{const_cast<char*>("velmoxia_tests"), const_cast<char*>(filter.c_str()), nullptr};

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(exe);
        return UnprivilegedRun{false, "pipe failed"};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        // Groups and gid go first: after setuid() the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::chdir("/") != 0)
            ::_exit(120);
        ::fexecve(exe, argv.data(), environ);
        ::_exit(121);
    }
    ::close(out[1]);
    ::close(exe);
    UnprivilegedRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit status 0 is not enough, since gtest also exits with 0 when the test was skipped or the
    // filter matched nothing.
    run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                 run.output.find("[  PASSED  ] 1 test") != std::string::npos;
    // 120 marks a failed change of user or folder, 121 a failed exec.
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 120)
        run.output += "\n(could not become \"nobody\" and start)";
    return run;
}

}  // namespace velmoxia::testing
