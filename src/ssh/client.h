// Opening an SSH session: target, transport under the connect budget, host-key verification,
// authentication, and the shell channel with its pseudo-terminal.
//
// `spawn_ssh_session` runs as a coroutine; every libssh call happens on the new session's I/O thread
// (see session_io.h), which the coroutine drives step by step with `SessionIo::call`. Progress goes
// out as plain lines on "ssh:connect_log" (the connection dialog colours them by their words, so the
// wording is fixed):
//
//   Connecting to SSH server at {host}:{port}...
//   Establishing TCP socket & SSH transport handshake...
//   Authenticating as '{user}' ({method})...
//   [key file: Attempting public key authentication ({label})... / Authentication verified ({label}).]
//   Authentication verified. Opening channel & requesting PTY shell...
//   PTY Shell ready. Connection established.
//
// The transport has a budget of 10 s in 100 ms ticks; a tick that passes while a host-key question
// waits for the user does not count. libssh reads no ssh config file, never looks at OpenSSH's
// known_hosts files, uses no agent and tries no key on its own.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "ssh/connect_config.h"
#include "ssh/libssh_handles.h"
#include "ssh/session.h"
#include "ssh/session_io.h"
#include "util/result.h"

namespace velmoxia::ssh {

constexpr std::chrono::milliseconds kConnectBudget{10'000};  // transport, host-key questions not counted
constexpr std::chrono::milliseconds kConnectTick{100};       // budget granularity
constexpr std::chrono::milliseconds kHostKeyPromptLimit{120'000};  // wait for the user's answer

// Where a connect goes, after the host text is stripped of a scheme, a user part and a port.
struct SshTarget {
    std::string host;
    std::uint16_t port = 22;

    friend bool operator==(const SshTarget&, const SshTarget&) = default;
};

// Trims Unicode white space; drops a leading "ssh://" (lower case only); keeps what follows the first
// "@"; splits at the first ":" with the rest read as a decimal port (one "+" allowed), the configured
// port standing in for an empty or unreadable one.
[[nodiscard]] SshTarget normalize_target(std::string_view host, std::uint16_t configured_port);

// The host-key side of one connect attempt, shared between the connect coroutine and the I/O thread.
class SshClientHandler {
  public:
    SshClientHandler(std::shared_ptr<AppHandle> app, std::string host, std::uint16_t port,
                     std::chrono::milliseconds prompt_limit = kHostKeyPromptLimit);

    // Stores why the connection is refused (a later text replaces an earlier one).
    void fail(std::string text);
    // Takes the stored reason out, leaving the slot empty.
    [[nodiscard]] std::optional<std::string> take_failure();

    // Decides on the server's host key once the key exchange is done (on the I/O thread): accepts a
    // trusted key at once, otherwise asks the user through "ssh:host_key_prompt" and accepts only an
    // explicit yes, trusting the key then. Every refusal stores its reason first. `stop` ends a wait
    // early (the session is going away).
    bool check_server_key(ssh_key key, const std::atomic<bool>* stop);

    const std::shared_ptr<AppHandle> app;
    const std::string host;
    const std::uint16_t port;
    // True while a host-key question waits for the user; pauses the connect budget.
    const std::shared_ptr<std::atomic<bool>> prompt_pending;

  private:
    bool ask_user(const std::string& host_id, const std::string& algorithm, const std::string& fingerprint,
                  bool changed, const std::string& old_fingerprint, const std::atomic<bool>* stop);

    std::chrono::milliseconds prompt_limit_;
    std::mutex failure_lock_;
    std::optional<std::string> failure_;
};

// Limits of one connect; tests shorten them, the program uses the defaults.
struct ConnectLimits {
    std::chrono::milliseconds budget = kConnectBudget;
    std::chrono::milliseconds tick = kConnectTick;
    std::chrono::milliseconds prompt = kHostKeyPromptLimit;
    KeepAliveSettings keep_alive{};
};

// Opens the session; registers nothing. Failure texts: "Connection to {}:{} timed out after 10
// seconds", a stored host-key text (also emitted), "Failed to connect to {}:{}: {}", the
// authentication texts, "Failed to open channel: {}", "Failed to request PTY: {}", "Failed to request
// shell: {}".
[[nodiscard]] asio::awaitable<Result<std::shared_ptr<SshSession>>> spawn_ssh_session(
    std::shared_ptr<AppHandle> app, SshConnectConfig config, std::string session_id,
    ConnectLimits limits = {});

}  // namespace velmoxia::ssh
