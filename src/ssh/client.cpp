#include "ssh/client.h"

#include <fmt/format.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <climits>
#include <cstdint>

#include "base/log.h"
#include "runtime/runtime.h"
#include "ssh/auth.h"
#include "ssh/host_key_prompt.h"
#include "ssh/keys.h"
#include "ssh/known_hosts.h"
#include "ssh/output_pump.h"
#include "util/ids.h"
#include "util/text.h"

namespace velmoxia::ssh {
namespace {

constexpr std::string_view kLogTarget = "app_lib::ssh::client";

// Session settings libssh takes as options. Keep-alive is the I/O loop's (session_io.h).
constexpr std::uint64_t kRekeyBytes = 1'073'741'824;  // re-key after this much data
// libssh takes this in seconds and keeps it in milliseconds in an int: a value past 2,147,483 s
// wraps negative and makes it re-key after every packet.
constexpr std::uint32_t kRekeySeconds = 3'600;  // or after an hour

constexpr std::string_view kLoopGone = "the session's I/O thread ended";

void emit_log(const AppHandle& app, std::string line) {
    static_cast<void>(app.events.emit("ssh:connect_log", Json(std::move(line))));
}

// A port number: decimal digits with at most one leading "+", nothing else, 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<void> set_options(IoLoop& loop, const SshClientHandler& handler) {
    ssh_session session = loop.session();
    const int off = 0;
    const int on = 1;
    const int quiet = SSH_LOG_NOLOG;
    const unsigned int port = handler.port;
    const std::uint64_t rekey_bytes = kRekeyBytes;
    const std::uint32_t rekey_time = kRekeySeconds;
    // A config file could redirect the host or run a ProxyCommand: none is read.
    if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK) {
        return fail(loop.library_error());
    }
    // libssh would read a user name out of "user@host" and connect elsewhere than the page shows.
    if (handler.host.find('@') != std::string::npos) return fail("invalid host name");
    if (ssh_options_set(session, SSH_OPTIONS_HOST, handler.host.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        // OpenSSH's known_hosts files stay unread (libssh consults them to order host-key types).
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        // Without it, bulk uploads crawl at about 1 MB/s.
        ssh_options_set(session, SSH_OPTIONS_NODELAY, &on) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_time) != SSH_OK) {
        return fail(loop.library_error());
    }
    return {};
}

// TCP, SSH handshake and key exchange, then the host-key decision.
Result<void> open_transport(IoLoop& loop, SshClientHandler& handler, const std::atomic<bool>& abandon) {
    if (auto set = set_options(loop, handler); !set) return set;
    ssh_session session = loop.session();
    const auto rc = loop.drive([&] { return ssh_connect(session); }, SSH_AGAIN, &abandon);
    if (!rc) return fail("connection attempt abandoned");
    if (*rc != SSH_OK) return fail(loop.library_error());
    // A budget that ran out while the handshake finished must not lead to a question nobody awaits.
    if (abandon.load()) return fail("connection attempt abandoned");
    loop.transport_ready();

    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK || raw == nullptr)
        return fail(loop.library_error());
    const KeyHandle key(raw);
    if (!handler.check_server_key(key.get(), &loop.stop_flag())) return fail("host key not accepted");
    return {};
}

// The libssh result of a channel request. Only a failure to send counts: a request the server
// refuses is left for the shell's own end to show, as the server's reply is not what decides here.
bool request_sent(const std::optional<int>& rc, ssh_session session) {
    if (!rc) return false;
    if (*rc == SSH_OK) return true;
    return *rc == SSH_ERROR && ssh_get_error_code(session) == SSH_REQUEST_DENIED;
}

int as_int(std::uint32_t value) {
    return value > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// Whether the shell was granted; a refused PTY or shell still counts as a connect (the refusal is no
// failure), but without a shell the session serves files only.
Result<bool> open_shell(IoLoop& loop, const SshConnectConfig& config, OutputPumpStart start) {
    ssh_session session = loop.session();
    ChannelHandle channel(ssh_channel_new(session));
    if (!channel) return fail(fmt::format("Failed to open channel: {}", loop.library_error()));
    const auto opened = loop.drive([&] { return ssh_channel_open_session(channel.get()); }, SSH_AGAIN);
    if (!opened || *opened != SSH_OK)
        return fail(fmt::format("Failed to open channel: {}", loop.library_error()));

    const auto pty = loop.drive(
        [&] {
            return ssh_channel_request_pty_size(channel.get(), config.term.c_str(), as_int(config.cols),
                                                as_int(config.rows));
        },
        SSH_AGAIN);
    if (!request_sent(pty, session))
        return fail(fmt::format("Failed to request PTY: {}", loop.library_error()));

    const auto shell = loop.drive([&] { return ssh_channel_request_shell(channel.get()); }, SSH_AGAIN);
    if (!request_sent(shell, session))
        return fail(fmt::format("Failed to request shell: {}", loop.library_error()));

    if (*shell != SSH_OK) {
        // Refused: nothing may be written to this channel; it goes, and the session keeps its files.
        ssh_channel_close(channel.get());
        loop.add_driver(make_no_shell_pump(std::move(start)));
        return false;
    }
    start.channel = std::move(channel);
    loop.add_driver(make_output_pump(std::move(start)));
    return true;
}

// The transport's result, handed from the I/O thread to the connect coroutine, which waits for it
// one budget tick at a time.
class TransportOutcome {
  public:
    TransportOutcome() : done_(runtime::workers(), 1) {}

    // The I/O thread, once.
    void finish(Result<void> result) {
        {
            std::lock_guard guard(lock_);
            result_ = std::move(result);
        }
        done_.try_send(asio::error_code{}, true);
    }

    [[nodiscard]] std::optional<Result<void>> take() {
        std::lock_guard guard(lock_);
        return std::exchange(result_, std::nullopt);
    }

    // True when the transport finished within `limit`.
    asio::awaitable<bool> wait_for(std::chrono::milliseconds limit) {
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        auto [order, received, finished, expired] =
            co_await asio::experimental::make_parallel_group(
                done_.async_receive(asio::experimental::deferred),
                timer.async_wait(asio::experimental::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        static_cast<void>(order);
        static_cast<void>(expired);
        co_return !received && finished;
    }

  private:
    std::mutex lock_;
    std::optional<Result<void>> result_;
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> done_;  // one message: finished
};

// Drops a session's I/O thread on the blocking pool: its join may wait for libssh to return.
asio::awaitable<void> release_in_background(std::shared_ptr<SessionIo> io) {
    auto release = [io = std::move(io)]() mutable { io.reset(); };
    co_await runtime::run_blocking(std::move(release));
}

}  // namespace

SshTarget normalize_target(std::string_view host, std::uint16_t configured_port) {
    std::string text = unicode_trim(host);
    std::string_view rest = text;
    if (rest.size() >= 6 && rest.starts_with("ssh://")) rest.remove_prefix(6);
    if (const auto at = rest.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return {std::string(rest), configured_port};
    const auto port = parse_port(rest.substr(colon + 1));
    return {std::string(rest.substr(0, colon)), port.value_or(configured_port)};
}

// ---- SshClientHandler -----------------------------------------------------------------------------

SshClientHandler::SshClientHandler(std::shared_ptr<AppHandle> app_handle, std::string host_name,
                                   std::uint16_t port_number, std::chrono::milliseconds prompt_limit)
    : app(std::move(app_handle)),
      host(std::move(host_name)),
      port(port_number),
      prompt_pending(std::make_shared<std::atomic<bool>>(false)),
      prompt_limit_(prompt_limit) {}

void SshClientHandler::fail(std::string text) {
    std::lock_guard guard(failure_lock_);
    failure_ = std::move(text);
}

std::optional<std::string> SshClientHandler::take_failure() {
    std::lock_guard guard(failure_lock_);
    return std::exchange(failure_, std::nullopt);
}

bool SshClientHandler::check_server_key(ssh_key key, const std::atomic<bool>* stop) {
    const std::string id = known_hosts::host_id(host, port);
    const std::string algorithm = key_algorithm_name(key);
    const auto fingerprint = sha256_fingerprint(key);
    if (!fingerprint) {
        fail(fmt::format("Could not verify host key: {}", fingerprint.error()));
        return false;
    }
    const auto status = known_hosts::check(*app, id, algorithm, *fingerprint);
    if (!status) {
        log::error(kLogTarget, "Host key store unavailable for {}: {}", id, status.error());
        fail(fmt::format("Could not verify host key: {}", status.error()));
        return false;
    }
    if (status->kind == HostKeyStatus::Kind::Trusted) return true;
    const bool changed = status->kind == HostKeyStatus::Kind::Changed;
    log::warn(kLogTarget, "Host key {} for {} ({} {})", changed ? "changed" : "unknown", id, algorithm,
              *fingerprint);
    return ask_user(id, algorithm, *fingerprint, changed, status->old_fingerprint, stop);
}

bool SshClientHandler::ask_user(const std::string& host_id, const std::string& algorithm,
                                const std::string& fingerprint, bool changed,
                                const std::string& old_fingerprint, const std::atomic<bool>* stop) {
    HostKeyPrompt prompt;
    prompt.request_id = uuid_v4();
    prompt.host = host;
    prompt.port = port;
    prompt.algorithm = algorithm;
    prompt.fingerprint = fingerprint;
    prompt.status = changed ? "changed" : "unknown";
    if (changed) prompt.old_fingerprint = old_fingerprint;

    std::optional<bool> answer;
    {
        HostKeyQuestion question(prompt.request_id);
        if (app->events.emit("ssh:host_key_prompt", prompt.to_json())) {
            prompt_pending->exchange(true);
            answer = question.wait(prompt_limit_, stop);
            prompt_pending->exchange(false);
        } else {
            question.withdraw();
        }
    }

    if (answer.value_or(false)) {
        if (auto stored = known_hosts::trust(*app, host_id, algorithm, fingerprint); !stored) {
            log::error(kLogTarget, "Failed to persist trusted host key for {}: {}", host_id, stored.error());
        }
        return true;
    }
    fail(changed ? "Host key verification failed: the server's key has changed and was not accepted."
                 : "Host key verification failed: the server's key was not accepted.");
    return false;
}

// ---- spawn_ssh_session ----------------------------------------------------------------------------

// g++ 12 inlines asio's frame allocator into this (large) coroutine and then mistakes its matching
// aligned delete for a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<Result<std::shared_ptr<SshSession>>> spawn_ssh_session(std::shared_ptr<AppHandle> app,
                                                                       SshConnectConfig config,
                                                                       std::string session_id,
                                                                       ConnectLimits limits) {
    const SshTarget target = normalize_target(config.host, config.port);
    const std::string username = unicode_trim(config.username);
    log::info(kLogTarget, "Connecting to SSH server at {}:{} as '{}'", target.host, target.port,
              bounded(username));
    emit_log(*app, fmt::format("Connecting to SSH server at {}:{}...", target.host, target.port));
    emit_log(*app, "Establishing TCP socket & SSH transport handshake...");

    const auto connect_failed = [&](std::string_view cause) {
        return fail(fmt::format("Failed to connect to {}:{}: {}", target.host, target.port, cause));
    };

    auto io = SessionIo::start(limits.keep_alive);
    if (!io) co_return connect_failed("could not start the session's I/O thread");

    auto handler = std::make_shared<SshClientHandler>(app, target.host, target.port, limits.prompt);
    auto abandon = std::make_shared<std::atomic<bool>>(false);

    // The transport runs on the I/O thread while the budget counts here, tick by tick.
    auto transport = std::make_shared<TransportOutcome>();
    io->post([transport, handler, abandon](IoLoop* loop) {
        transport->finish(loop != nullptr ? open_transport(*loop, *handler, *abandon)
                                          : Result<void>(fail(std::string(kLoopGone))));
    });
    auto remaining = limits.budget;
    std::optional<Result<void>> outcome;
    while (!(outcome = transport->take())) {
        if (co_await transport->wait_for(limits.tick)) continue;  // finished: taken above
        if (handler->prompt_pending->load()) continue;            // the user's time does not count
        remaining -= std::min(remaining, limits.tick);
        if (remaining.count() == 0) {
            abandon->store(true);
            // The I/O thread may still be inside name resolution; let it end away from the workers.
            runtime::spawn(release_in_background(std::move(io)));
            co_return fail(
                fmt::format("Connection to {}:{} timed out after 10 seconds", target.host, target.port));
        }
    }
    if (!*outcome) {
        if (auto reason = handler->take_failure()) {
            emit_log(*app, *reason);
            co_return fail(*reason);
        }
        co_return connect_failed(outcome->error());
    }

    auto auth_job = [&app_ref = *app, &config](IoLoop& loop) { return authenticate(loop, app_ref, config); };
    auto auth = co_await io->call(std::move(auth_job));
    if (!auth) co_return connect_failed(kLoopGone);
    if (!*auth) co_return std::move(*auth).take_error();

    emit_log(*app, "Authentication verified. Opening channel & requesting PTY shell...");

    auto commands = std::make_shared<CommandQueue>(io->waker());
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto history = std::make_shared<ShellHistory>();
    auto credit = std::make_shared<OutputCredit>();
    auto shell_job = [&](IoLoop& loop) {
        return open_shell(loop, config,
                          OutputPumpStart{app, session_id, commands, ChannelHandle{}, closed, history, credit});
    };
    auto shell = co_await io->call(std::move(shell_job));
    if (!shell) co_return fail(fmt::format("Failed to open channel: {}", kLoopGone));
    if (!*shell) co_return std::move(*shell).take_error();
    if (!shell->value()) {
        log::warn(kLogTarget, "The server at {}:{} refused the shell; the session serves files only",
                  target.host, target.port);
        emit_log(*app, std::string(kNoShell));
    }

    emit_log(*app, "PTY Shell ready. Connection established.");
    co_return std::make_shared<SshSession>(std::move(session_id), target.host, target.port, username,
                                           std::move(commands), std::move(io), std::move(closed),
                                           std::move(history), std::move(credit));
}

#pragma GCC diagnostic pop

}  // namespace velmoxia::ssh
