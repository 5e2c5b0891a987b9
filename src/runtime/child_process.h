// Child processes, started from an argument vector and never through a shell.
//
// The program is looked up on PATH as execvp does. Only stdin, stdout and stderr reach the child;
// every other descriptor of ours is closed in it, and it starts with default signal handling and an
// empty signal mask. A program that cannot be started is an error value whose text is the cause,
// "<reason> (os error N)", for example "No such file or directory (os error 2)"; a program that
// starts and then fails is a ChildOutput with its exit status.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velmoxia::runtime {

struct ChildOptions {
    std::optional<std::filesystem::path> cwd;                  // working folder; ours when unset
    std::vector<std::pair<std::string, std::string>> env_set;  // added to (or replacing in) our environment
    std::optional<std::string> stdin_data;             // fed to stdin, then closed; /dev/null when unset
    std::optional<std::chrono::milliseconds> timeout;  // past it the child is killed (SIGKILL)
};

struct ChildOutput {
    std::optional<int> exit_code;  // set when the child exited
    std::optional<int> signal;     // set when a signal ended it
    bool timed_out = false;        // killed because the time-out passed
    std::string out;               // everything it wrote to stdout
    std::string err;               // everything it wrote to stderr
};

// Runs `argv` to completion, collecting stdout and stderr. The waiting happens on the blocking
// pool; the caller is suspended meanwhile. The child is always reaped, on time-out too.
[[nodiscard]] asio::awaitable<Result<ChildOutput>> run_process(std::vector<std::string> argv,
                                                               ChildOptions options = {});

// A variable of our environment that no child inherits (unless a ChildOptions sets it): one the
// program sets only for a library it hosts, such as the web engine's JSC_forceRAMSize, which must
// not change the programs the user opens from the window.
void keep_from_children(std::string name);

// Starts `argv` with stdio on /dev/null and returns once it has started (or failed to). It is
// reaped in the background when it ends; the caller never waits for it.
[[nodiscard]] Result<void> start_detached(std::vector<std::string> argv);

}  // namespace velmoxia::runtime
