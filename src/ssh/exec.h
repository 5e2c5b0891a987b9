// One-shot remote commands: `run_command` runs a command line on a fresh exec channel of an open
// session and hands back what it printed and how it ended. This is the one way the program runs a
// command on a server: the file tools, deletion, archives, checksums, git status and search all
// come through here.
//
// Any number of runs may share one connection, beside the shell and the SFTP channel; each has its
// own channel, opened on the session's I/O thread. The runner knows nothing of quoting: callers pass
// the complete command line with every value quoted (`shell_quote`).
//
// The run: open a session channel (no time limit), send the exec request and wait for the server's
// answer within `start_limit`. A refusal, or no answer in time, ends the run at once as "the server
// does not run commands" (some servers, proftpd's mod_sftp for one, refuse exec requests without
// closing the channel; waiting for the run's own limit would only delay the caller's fallback).
// Then read until the server closes the channel (or, with `end_at_eof`, signals the end of its
// data), until `limit` has passed since the request went out, until `should_stop` answers true, or
// until `output_cap` bytes have arrived; in the last three cases the channel is closed and the
// output so far kept. Standard output and every extended-data stream are gathered into one buffer in
// arrival order (standard error dropped with `stdout_only`); the last exit status is kept.
// Abandoning the call (a cancelled wait) closes and frees the channel.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

inline constexpr std::size_t kExecOutputCap = 16u << 20;  // bytes a command may print before it is cut off
inline constexpr std::chrono::seconds kExecStartLimit{10};  // for the server's answer to the exec request

// The reason a run fails when the server refuses (or never answers) the exec request.
inline constexpr std::string_view kExecRefused = "the server does not run commands";

struct ExecOptions {
    std::chrono::steady_clock::duration limit{std::chrono::seconds(30)};  // from the exec request on
    std::chrono::steady_clock::duration start_limit = kExecStartLimit;   // capped at `limit`
    std::size_t output_cap = kExecOutputCap;  // reading stops once this much has arrived
    bool stdout_only = false;                 // standard error is dropped
    bool end_at_eof = false;                  // the end of the data ends the run (not only the close)
    bool raw_output = false;                  // the bytes as they came, not made valid UTF-8
    // Asked on the I/O thread after every turn and at least every `poll` with the output so far; true
    // ends the run, keeping that output.
    std::function<bool(std::string_view output)> should_stop;
    std::chrono::milliseconds poll{150};
};

// Log renderings: "Exited(1)", "NoStatus", "TimedOut"; `ExecResult { outcome: Exited(0), output:
// "a\n" }`; a run's result wrapped as `Ok(...)` or its error text as `Err("...")`. Texts are quoted
// with quotes, backslashes and control characters escaped (\n, \r, \t, \0, \u{1b}).
[[nodiscard]] std::string debug_text(const ExecOutcome& outcome);
[[nodiscard]] std::string debug_text(const ExecResult& result);
[[nodiscard]] std::string debug_text(const Result<ExecResult>& result);
[[nodiscard]] std::string debug_quoted(std::string_view text);

// Failure texts: "Failed to open exec channel: {}" with libssh's text, "Failed to send command: {}"
// with libssh's text or kExecRefused. A non-zero exit status is not a failure.
[[nodiscard]] asio::awaitable<Result<ExecResult>> run_command(std::shared_ptr<SessionIo> io,
                                                              std::string command, ExecOptions options);
[[nodiscard]] asio::awaitable<Result<ExecResult>> run_command(std::shared_ptr<SessionIo> io,
                                                              std::string command,
                                                              std::chrono::steady_clock::duration limit);

}  // namespace velmoxia::ssh
