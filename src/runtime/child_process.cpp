#include "runtime/child_process.h"
#include "util/unique_fd.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>

#include "runtime/runtime.h"
#include "util/fs.h"

extern char** environ;

namespace velmoxia::runtime {

namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;  // bytes read from a pipe per call

std::mutex hidden_mutex;
std::vector<std::string>& hidden_names() {
    static std::vector<std::string> names;  // guarded by hidden_mutex
    return names;
}

using Fd = UniqueFd;

struct Pipe {
    Fd read;
    Fd write;
};

// A pipe whose both ends are closed on exec; the child gets its end through dup2.
Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(const Fd& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { posix_spawnattr_init(&attr_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

// Where the child's standard descriptors come from: one of our fds, or /dev/null.
struct ChildStdio {
    int in = -1;  // -1: /dev/null
    int out = -1;
    int err = -1;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Starts the program. Any failure up to and including exec comes back as the error number.
Result<pid_t> spawn_child(const std::vector<std::string>& argv, const ChildOptions& options,
                          const ChildStdio& stdio) {
    if (argv.empty() || argv.front().empty()) return fail(os_error_text(EINVAL));
    for (const auto& arg : argv) {
        if (has_nul(arg)) return fail(os_error_text(EINVAL));
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // Our environment with the given variables set on top, less the ones kept from children.
    std::vector<std::string> hidden;
    {
        std::lock_guard lock(hidden_mutex);
        hidden = hidden_names();
    }
    std::vector<std::string> env_storage;
    std::vector<char*> env;
    char** envp = environ;
    if (!options.env_set.empty() || !hidden.empty()) {
        for (const auto& [key, value] : options.env_set) {
            if (key.empty() || key.find('=') != std::string::npos || has_nul(key) || has_nul(value)) {
                return fail(os_error_text(EINVAL));
            }
        }
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const auto key = text.substr(0, text.find('='));
            bool replaced = false;
            for (const auto& set : options.env_set) replaced = replaced || set.first == key;
            for (const auto& name : hidden) replaced = replaced || name == key;
            if (!replaced) env_storage.emplace_back(text);
        }
        for (const auto& [key, value] : options.env_set) env_storage.push_back(key + "=" + value);
        for (auto& entry : env_storage) env.push_back(entry.data());
        env.push_back(nullptr);
        envp = env.data();
    }

    SpawnActions actions;
    int rc = 0;
    if (options.cwd) rc = posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str());
    const std::array<std::pair<int, int>, 3> targets = {
        std::pair{stdio.in, O_RDONLY}, std::pair{stdio.out, O_WRONLY}, std::pair{stdio.err, O_WRONLY}};
    for (int target = 0; target < 3; ++target) {
        const auto [source, null_mode] = targets[static_cast<std::size_t>(target)];
        if (rc != 0) break;
        rc = source >= 0 ? posix_spawn_file_actions_adddup2(actions.get(), source, target)
                         : posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", null_mode, 0);
    }
    // Nothing else of ours reaches the child, whether or not it was opened close-on-exec.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (rc != 0) return fail(os_error_text(rc));

    SpawnAttributes attributes;
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t all_signals;
    sigfillset(&all_signals);
    rc = posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
    if (rc == 0)
        rc = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) return fail(os_error_text(rc));

    pid_t pid = -1;
    rc = posix_spawnp(&pid, args.front(), actions.get(), attributes.get(), args.data(), envp);
    if (rc != 0) return fail(os_error_text(rc));
    return pid;
}

// Blocks SIGPIPE in this thread while we write to a child's stdin, so a child that stops reading
// gives EPIPE instead of killing us; a SIGPIPE raised meanwhile is consumed before unblocking.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SigpipeBlock() {
        if (raised_) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            const timespec no_wait{0, 0};
            while (sigtimedwait(&set, nullptr, &no_wait) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    void note_raised() { raised_ = true; }

  private:
    sigset_t previous_;
    bool raised_ = false;
};

// Reads what is available; closes `fd` at end of file or on error.
void drain(Fd& fd, std::string& into) {
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        fd.reset();
        return;
    }
}

void record_status(int status, ChildOutput& output) {
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
}

// Waits for `pid`; returns its status, or nullopt when it cannot be waited for.
std::optional<int> wait_for(pid_t pid, int flags) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, flags);
        if (r == pid) return status;
        if (r < 0 && errno == EINTR) continue;
        return std::nullopt;  // 0 with WNOHANG: still running; -1: not our child any more
    }
}

Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return Fd();
#endif
}

// Runs the child to its end on the calling (blocking-pool) thread.
Result<ChildOutput> run_to_end(const std::vector<std::string>& argv, const ChildOptions& options) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::move(out_pipe).take_error();
    auto err_pipe = make_pipe();
    if (!err_pipe) return std::move(err_pipe).take_error();
    std::optional<Pipe> in_pipe;
    if (options.stdin_data) {
        auto made = make_pipe();
        if (!made) return std::move(made).take_error();
        in_pipe = std::move(made.value());
    }

    const ChildStdio stdio{in_pipe ? in_pipe->read.get() : -1, out_pipe->write.get(), err_pipe->write.get()};
    SigpipeBlock sigpipe_block;
    auto spawned = spawn_child(argv, options, stdio);
    if (!spawned) return std::move(spawned).take_error();
    const pid_t pid = spawned.value();

    // Only the child keeps its ends; ours see end of file when it (and its children) are done.
    out_pipe->write.reset();
    err_pipe->write.reset();
    Fd out = std::move(out_pipe->read);
    Fd err = std::move(err_pipe->read);
    Fd in;
    if (in_pipe) {
        in_pipe->read.reset();
        in = std::move(in_pipe->write);
    }
    set_nonblocking(out);
    set_nonblocking(err);
    std::string_view to_write;
    if (in.valid()) {
        set_nonblocking(in);
        to_write = *options.stdin_data;
        if (to_write.empty()) in.reset();
    }

    Fd pidfd = open_pidfd(pid);
    ChildOutput output;
    bool reaped = false;
    const bool has_deadline = options.timeout.has_value();
    const auto deadline =
        std::chrono::steady_clock::now() + options.timeout.value_or(std::chrono::milliseconds{0});

    for (;;) {
        if (!reaped && !pidfd.valid() && !out.valid() && !err.valid()) {
            // No pidfd to watch: the pipes are done, so wait for the exit itself.
            if (!has_deadline) {
                if (auto status = wait_for(pid, 0)) record_status(*status, output);
                reaped = true;
            } else if (auto status = wait_for(pid, WNOHANG)) {
                record_status(*status, output);
                reaped = true;
            }
        }
        if (reaped && !out.valid() && !err.valid()) break;

        int wait_ms = -1;
        if (has_deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                output.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
            if (!reaped && !pidfd.valid() && !out.valid() && !err.valid()) wait_ms = std::min(wait_ms, 10);
        }

        std::array<pollfd, 4> fds{};
        std::size_t count = 0;
        const auto watch = [&](const Fd& fd, short events) {
            if (!fd.valid()) return -1;
            fds[count] = pollfd{fd.get(), events, 0};
            return static_cast<int>(count++);
        };
        const int out_at = watch(out, POLLIN);
        const int err_at = watch(err, POLLIN);
        const int in_at = watch(in, POLLOUT);
        const int pid_at = reaped ? -1 : watch(pidfd, POLLIN);

        const int ready = ::poll(fds.data(), count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Should not happen with valid descriptors; give up waiting on the pipes.
            out.reset();
            err.reset();
            in.reset();
            pidfd.reset();
            continue;
        }
        const auto fired = [&](int at) { return at >= 0 && fds[static_cast<std::size_t>(at)].revents != 0; };
        if (fired(out_at)) drain(out, output.out);
        if (fired(err_at)) drain(err, output.err);
        if (fired(in_at)) {
            while (!to_write.empty()) {
                const ssize_t n = ::write(in.get(), to_write.data(), to_write.size());
                if (n > 0) {
                    to_write.remove_prefix(static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (n < 0 && errno == EPIPE) sigpipe_block.note_raised();
                to_write = {};  // the child stopped reading: the rest is dropped
            }
            if (to_write.empty()) in.reset();
        }
        if (fired(pid_at)) {
            if (auto status = wait_for(pid, WNOHANG)) {
                record_status(*status, output);
                reaped = true;
                pidfd.reset();
            }
        }
    }

    if (!reaped) {
        // Time-out: only a child not yet reaped can be signalled (its pid is still ours).
        ::kill(pid, SIGKILL);
        if (auto status = wait_for(pid, 0)) record_status(*status, output);
    }
    return output;
}

}  // namespace

asio::awaitable<Result<ChildOutput>> run_process(std::vector<std::string> argv, ChildOptions options) {
    // The job is a named local: g++ 12 mishandles non-trivial temporaries inside co_await.
    auto job = [argv = std::move(argv), options = std::move(options)] { return run_to_end(argv, options); };
    auto result = co_await run_blocking(std::move(job));
    co_return result;
}

void keep_from_children(std::string name) {
    std::lock_guard lock(hidden_mutex);
    auto& names = hidden_names();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

Result<void> start_detached(std::vector<std::string> argv) {
    auto spawned = spawn_child(argv, ChildOptions{}, ChildStdio{});
    if (!spawned) return std::move(spawned).take_error();
    const pid_t pid = spawned.value();
    detail::post_blocking([pid]() noexcept { (void)wait_for(pid, 0); });
    return {};
}

}  // namespace velmoxia::runtime
