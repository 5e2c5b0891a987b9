#include "runtime/child_process.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/coro_test_support.h"

namespace velmoxia::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

Result<ChildOutput> run(std::vector<std::string> argv, ChildOptions options = {}) {
    return testing::run_sync(run_process(std::move(argv), std::move(options)));
}

// A fresh empty folder, removed again at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velmoxia-child-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct ChildState {
    int pid;
    char state;
    std::string name;  // the kernel's command name: the executed file's name, at most 15 bytes
};

// Our children as /proc shows them, zombies included.
std::vector<ChildState> our_children() {
    std::vector<ChildState> found;
    const auto self = ::getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat_file, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');  // the command name may hold spaces and parentheses
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
        const char state = line[close + 2];
        const int parent = std::atoi(line.c_str() + close + 4);
        if (parent == self)
            found.push_back({std::stoi(name), state, line.substr(open + 1, close - open - 1)});
    }
    return found;
}

// Our children started from a probe link (see probe()), running or zombie.
std::vector<ChildState> probe_children() {
    auto children = our_children();
    std::erase_if(children, [](const ChildState& c) { return !c.name.starts_with("vx-probe-"); });
    return children;
}

// Waits up to `limit` for every probe child to be gone (neither running nor a zombie).
bool probes_gone_within(Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (!probe_children().empty()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A link named "vx-probe-<tool>" to a system tool, so its processes can be told from any other
// child of the test binary.
std::string probe(const TempDir& dir, const std::string& tool) {
    const auto link = dir.path() / ("vx-probe-" + tool);
    fs::create_symlink(fs::path("/bin") / tool, link);
    return link.string();
}

// Children of ours that never ran a program (they still carry our own name): a failed start
// that nobody reaped.
std::size_t unreaped_failed_starts() {
    std::string own_name;
    std::getline(std::ifstream("/proc/self/comm"), own_name);
    std::size_t count = 0;
    for (const auto& child : our_children()) count += child.name == own_name ? 1 : 0;
    return count;
}

TEST(RunProcess, argumentsReachTheProgramLiterallyWithNoShellInBetween) {
    TempDir dir;
    ChildOptions options;
    options.cwd = dir.path();
    auto result =
        run({"printf", "%s|", "two words", "\"quoted\"", "'single'", "$(touch x)", "`touch y`", "*", "a;b"},
            options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->out, "two words|\"quoted\"|'single'|$(touch x)|`touch y`|*|a;b|");
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));  // nothing was run as a command
}

TEST(RunProcess, reportsHowTheChildEnded) {
    struct Case {
        std::vector<std::string> argv;
        std::optional<int> exit_code;
        std::optional<int> signal;
    };
    const std::vector<Case> cases = {
        {{"true"}, 0, std::nullopt},
        {{"false"}, 1, std::nullopt},
        {{"sh", "-c", "exit 7"}, 7, std::nullopt},
        {{"sh", "-c", "kill -TERM $$"}, std::nullopt, SIGTERM},
    };
    for (const auto& c : cases) {
        auto result = run(c.argv);
        ASSERT_TRUE(result.ok()) << c.argv.back() << ": " << result.error();
        EXPECT_EQ(result->exit_code, c.exit_code) << c.argv.back();
        EXPECT_EQ(result->signal, c.signal) << c.argv.back();
        EXPECT_FALSE(result->timed_out);
    }
}

TEST(RunProcess, keepsStdoutAndStderrApartEvenWhenBothOverflowThePipes) {
    auto small = run({"sh", "-c", "echo to-out; echo to-err >&2"});
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(small->out, "to-out\n");
    EXPECT_EQ(small->err, "to-err\n");

    // Far more than a pipe holds on each side, interleaved: reading one pipe only would deadlock.
    auto big = run(
        {"sh", "-c", "for i in 1 2 3 4; do head -c 100000 /dev/zero; head -c 100000 /dev/zero >&2; done"});
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(big->out.size(), 400000u);
    EXPECT_EQ(big->err.size(), 400000u);
}

TEST(RunProcess, feedsStdinDataAndOtherwiseGivesDevNull) {
    ChildOptions options;
    options.stdin_data = "line one\nline two\n";
    auto echoed = run({"cat"}, options);
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ(echoed->out, "line one\nline two\n");

    // Larger than the pipes both ways: written and read at the same time.
    std::string large(1 << 20, 'q');
    options.stdin_data = large;
    auto copied = run({"cat"}, options);
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(copied->out.size(), large.size());
    EXPECT_EQ(copied->out, large);

    // A child that reads nothing: the unread input is dropped, no SIGPIPE reaches us.
    options.stdin_data = std::string(1 << 20, 'z');
    auto ignored = run({"true"}, options);
    ASSERT_TRUE(ignored.ok()) << ignored.error();
    EXPECT_EQ(ignored->exit_code, 0);

    auto nothing = run({"cat"});  // would hang if it read our own stdin
    ASSERT_TRUE(nothing.ok()) << nothing.error();
    EXPECT_EQ(nothing->out, "");
    EXPECT_EQ(nothing->exit_code, 0);
}

TEST(RunProcess, runsInTheGivenFolderWithTheGivenVariables) {
    TempDir dir;
    ChildOptions options;
    options.cwd = dir.path();
    options.env_set = {{"VELMOXIA_PROBE", "has spaces & $dollars"}, {"HOME", "/nowhere"}};
    auto result =
        run({"sh", "-c",
             "pwd; printf '%s\\n' \"$VELMOXIA_PROBE\" \"$HOME\"; test -n \"$PATH\" && echo path-kept"},
            options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->out,
              fs::canonical(dir.path()).string() + "\nhas spaces & $dollars\n/nowhere\npath-kept\n");
}

TEST(RunProcess, aVariableKeptFromChildrenReachesNoneUnlessAnOptionSetsIt) {
    ::setenv("VELMOXIA_ENGINE_ONLY", "512", 1);
    ::setenv("VELMOXIA_PASSED_ON", "kept", 1);
    keep_from_children("VELMOXIA_ENGINE_ONLY");
    keep_from_children("VELMOXIA_ENGINE_ONLY");  // twice is once
    const std::vector<std::string> show = {
        "sh", "-c", "printf '%s|%s|%s\\n' \"${VELMOXIA_ENGINE_ONLY-unset}\" \"$VELMOXIA_PASSED_ON\" \"${VELMOXIA_OTHER-unset}\""};
    auto plain = run(show);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->out, "unset|kept|unset\n");

    ChildOptions options;
    options.env_set = {{"VELMOXIA_OTHER", "x"}};
    auto with_other = run(show, options);
    ASSERT_TRUE(with_other.ok()) << with_other.error();
    EXPECT_EQ(with_other->out, "unset|kept|x\n");

    options.env_set = {{"VELMOXIA_ENGINE_ONLY", "asked for"}};
    auto asked = run(show, options);
    ASSERT_TRUE(asked.ok()) << asked.error();
    EXPECT_EQ(asked->out, "asked for|kept|unset\n");
    EXPECT_STREQ(::getenv("VELMOXIA_ENGINE_ONLY"), "512") << "our own environment is left as it is";
}

TEST(RunProcess, programThatCannotStartIsAnErrorWithTheOsCause) {
    TempDir dir;
    const auto not_executable = dir.path() / "plain.txt";
    std::ofstream(not_executable) << "just text\n";
    ::chmod(not_executable.c_str(), 0644);

    ChildOptions missing_cwd;
    missing_cwd.cwd = dir.path() / "gone";
    struct Case {
        std::vector<std::string> argv;
        ChildOptions options;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"velmoxia-no-such-program"}, {}, "No such file or directory (os error 2)"},
        {{(dir.path() / "missing").string()}, {}, "No such file or directory (os error 2)"},
        {{not_executable.string()}, {}, "Permission denied (os error 13)"},
        {{"true"}, missing_cwd, "No such file or directory (os error 2)"},
        {{}, {}, "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        auto result = run(c.argv, c.options);
        ASSERT_FALSE(result.ok()) << (c.argv.empty() ? "(empty)" : c.argv.front());
        EXPECT_EQ(result.error(), c.error) << (c.argv.empty() ? "(empty)" : c.argv.front());
    }
    EXPECT_EQ(unreaped_failed_starts(), 0u);
}

TEST(RunProcess, timeoutKillsAndReapsTheChildKeepingWhatItWrote) {
    TempDir dir;
    ChildOptions options;
    // Long enough for a loaded machine to start the shell and let it write its line, far short of
    // the minute the child would sleep.
    options.timeout = 3s;
    const auto begun = Clock::now();
    auto result = run({"sh", "-c", "echo started; exec \"$0\" 60", probe(dir, "sleep")}, options);
    const auto took = Clock::now() - begun;
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->timed_out);
    EXPECT_EQ(result->signal, SIGKILL);
    EXPECT_EQ(result->exit_code, std::nullopt);
    EXPECT_EQ(result->out, "started\n");
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 40s);  // killed, not waited out
    EXPECT_TRUE(probe_children().empty());  // killed and reaped before run_process answered

    options.timeout = 5s;
    auto quick = run({"true"}, options);
    ASSERT_TRUE(quick.ok()) << quick.error();
    EXPECT_FALSE(quick->timed_out);
    EXPECT_EQ(quick->exit_code, 0);
}

TEST(RunProcess, childGetsOnlyTheStandardDescriptorsAndDefaultSignals) {
    // A descriptor of ours opened without close-on-exec must still not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    // An ignored SIGPIPE would otherwise be inherited: `yes` would then complain instead of dying quietly.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    auto result =
        run({"sh", "-c",
             fmt::format("test -e /proc/$$/fd/{} && echo leaked || echo clean; yes | head -n 1", leaked)});
    std::signal(SIGPIPE, previous);
    ::close(leaked);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->out, "clean\ny\n");
    EXPECT_EQ(result->err, "");
}

TEST(StartDetached, returnsAtOnceAndLeavesNoZombie) {
    TempDir dir;
    const auto sleep = probe(dir, "sleep");
    const auto truth = probe(dir, "true");
    const auto shell = probe(dir, "sh");
    const auto begun = Clock::now();
    ASSERT_TRUE(start_detached({sleep, "2"}).ok());
    ASSERT_TRUE(start_detached({truth}).ok());
    ASSERT_TRUE(start_detached({shell, "-c", "exit 3"}).ok());
    EXPECT_LT(Clock::now() - begun, 1500ms);  // did not wait for the 2 s sleep
    EXPECT_FALSE(probe_children().empty());
    EXPECT_TRUE(probes_gone_within(8s));  // every one reaped, none left as a zombie
}

TEST(StartDetached, programThatCannotStartIsAnError) {
    auto result = start_detached({"velmoxia-no-such-program", "arg"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(unreaped_failed_starts(), 0u);
}

}  // namespace
}  // namespace velmoxia::runtime
