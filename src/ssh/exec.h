// One-shot remote commands: `run_command` runs a command line on a fresh exec channel of an open
// session and hands back everything it printed and how it ended.
//
// Any number of runs may share one connection, beside the shell and the SFTP channel; each has its
// own channel, opened on the session's I/O thread. The runner knows nothing of quoting: callers pass
// the complete command line with every value quoted (`shell_quote`).
//
// The run: open a session channel (no time limit), hand over the exec request (its reply is not
// awaited: a refusal ends the run like any other end), then read until the server closes the channel
// or `limit` has passed since the request went out. Standard output and every extended-data stream
// are gathered into one buffer in arrival order; the last exit status is kept. End of file does not
// stop the reading, only the close does. At the deadline the channel is closed and the output so far
// kept. Abandoning the call (a cancelled wait) closes and frees the channel.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ssh/session_io.h"
#include "util/result.h"

namespace velmoxia::ssh {

// How a remote command ended.
struct ExecOutcome {
    enum class Kind {
        Exited,    // the server reported an exit status (the last one received)
        NoStatus,  // the channel ended before the deadline without an exit status (a signal, a drop)
        TimedOut,  // the deadline passed without an exit status
    };
    Kind kind = Kind::NoStatus;
    std::uint32_t status = 0;  // for Exited

    [[nodiscard]] static ExecOutcome exited(std::uint32_t status) { return {Kind::Exited, status}; }
    [[nodiscard]] static ExecOutcome no_status() { return {Kind::NoStatus, 0}; }
    [[nodiscard]] static ExecOutcome timed_out() { return {Kind::TimedOut, 0}; }
    [[nodiscard]] bool succeeded() const { return kind == Kind::Exited && status == 0; }

    friend bool operator==(const ExecOutcome&, const ExecOutcome&) = default;
};

struct ExecResult {
    ExecOutcome outcome;
    std::string output;  // every output chunk in arrival order, as UTF-8 with invalid sequences replaced

    friend bool operator==(const ExecResult&, const ExecResult&) = default;
};

// Log renderings: "Exited(1)", "NoStatus", "TimedOut"; `ExecResult { outcome: Exited(0), output:
// "a\n" }`; a run's result wrapped as `Ok(...)` or its error text as `Err("...")`. Texts are quoted
// with quotes, backslashes and control characters escaped (\n, \r, \t, \0, \u{1b}).
[[nodiscard]] std::string debug_text(const ExecOutcome& outcome);
[[nodiscard]] std::string debug_text(const ExecResult& result);
[[nodiscard]] std::string debug_text(const Result<ExecResult>& result);
[[nodiscard]] std::string debug_quoted(std::string_view text);

// Failure texts: "Failed to open exec channel: {}" and "Failed to send command: {}" with libssh's
// text. A non-zero exit status is not a failure.
[[nodiscard]] asio::awaitable<Result<ExecResult>> run_command(std::shared_ptr<SessionIo> io,
                                                              std::string command,
                                                              std::chrono::steady_clock::duration limit);

}  // namespace velmoxia::ssh
