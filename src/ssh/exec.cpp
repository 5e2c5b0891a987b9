/*
 * Runs a command on its own channel and reports the output and how it ended. run_command creates a
 * Completion, posts a function that adds an ExecDriver to the I/O loop, and waits. The driver's
 * pump moves through Opening, Requesting and Reading, while the channel callbacks only record
 * data, end of data, close and exit status; pump judges those records and completes the result.
 * The driver's fields have no lock because the waiting coroutine reaches the driver only through
 * the Completion. The debug functions render outcomes and results for logs.
 */
#include "ssh/exec.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ssh/completion.h"
#include "ssh/listened_channel.h"
#include "util/text.h"

namespace velmoxia::ssh {
namespace {

using Done = Completion<Result<ExecResult>>;

// pump returns true to be called again and false when the run is over. close_channel, fail and
// finish all return false so that pump can end with any of them.
class ExecDriver final : public IoDriver, public ChannelListener {
  public:
    ExecDriver(std::shared_ptr<Done> done, std::string command, ExecOptions options)
        : done_(std::move(done)), command_(std::move(command)), options_(std::move(options)) {}

    bool pump(IoLoop& loop) override {
        // Nobody is left to take a result, so the channel is closed without completing anything.
        if (done_->abandoned()) return close_channel();
        if (phase_ == Phase::Opening) {
            if (!channel_) {
                ChannelHandle channel(ssh_channel_new(loop.session()));
                if (!channel) return fail(fmt::format("Failed to open exec channel: {}", loop.library_error()));
                channel_.emplace(std::move(channel), *this);
            }
            // On SSH_AGAIN the next turn repeats this call on the same channel, which is why the
            // channel is created only once.
            const int opened = ssh_channel_open_session(channel_->get());
            if (opened == SSH_AGAIN) return true;
            if (opened != SSH_OK)
                return fail(fmt::format("Failed to open exec channel: {}", loop.library_error()));
            phase_ = Phase::Requesting;
            // Both clocks start once the channel is open, so a slow opening does not use up the
            // command's time. With a limit of 30 s and a start limit of 10 s the answer is due
            // after 10 s; with a limit of 5 s both deadlines fall at 5 s.
            const auto now = SteadyClock::now();
            deadline_ = now + options_.limit;
            start_deadline_ = now + std::min(options_.start_limit, options_.limit);
        }
        if (phase_ == Phase::Requesting) {
            // Non-blocking: SSH_AGAIN until the server's answer is in. Output that comes meanwhile is
            // gathered all the same.
            const int sent = ssh_channel_request_exec(channel_->get(), command_.c_str());
            if (sent == SSH_AGAIN) {
                if (SteadyClock::now() < start_deadline_) return true;
                close_channel();
                return fail(fmt::format("Failed to send command: {}", kExecRefused));
            }
            if (sent != SSH_OK) {
                // A denied request gets the same text as one that was never answered, so callers
                // can recognise both by kExecRefused; other errors keep libssh's text.
                const bool denied = ssh_get_error_code(loop.session()) == SSH_REQUEST_DENIED;
                close_channel();
                return fail(fmt::format("Failed to send command: {}",
                                        denied ? std::string(kExecRefused) : loop.library_error()));
            }
            // Runs on into the checks below in the same turn, since output or a close may already
            // have been recorded while the request was pending.
            phase_ = Phase::Reading;
        }
        const auto now = SteadyClock::now();
        // Asked on each turn in this phase, even while the output is still empty. Stopping this
        // way without an exit status gives NoStatus, not TimedOut.
        const bool stop = options_.should_stop && options_.should_stop(output_);
        if (stop || capped_) {
            close_channel();
            return finish(status_ ? ExecOutcome::exited(*status_) : ExecOutcome::no_status());
        }
        // Comes before the deadline check, so a channel that closed is not reported as timed out
        // merely because this turn ran late. With `end_at_eof`, a status that has not arrived by
        // then is not waited for.
        if (server_closed_ || (options_.end_at_eof && eof_) || ssh_channel_is_closed(channel_->get()) != 0) {
            close_channel();
            return finish(status_ ? ExecOutcome::exited(*status_) : ExecOutcome::no_status());
        }
        if (now >= deadline_) {
            close_channel();
            // A status may be in while the channel stays open; the run then counts as exited even
            // though the limit has passed.
            return finish(status_ ? ExecOutcome::exited(*status_) : ExecOutcome::timed_out());
        }
        // Never later than the deadline: with a poll of 150 ms and 40 ms left, the next check is
        // due in 40 ms.
        next_check_ = std::min(now + options_.poll, deadline_);
        return true;
    }

    void shutdown(IoLoop& loop) override {
        // The connection went: before the command was accepted that is a failure, after it the end.
        if (phase_ != Phase::Reading) {
            static_cast<void>(fail(fmt::format("Failed to open exec channel: {}", loop.library_error())));
            return;
        }
        finish(status_ ? ExecOutcome::exited(*status_) : ExecOutcome::no_status());
    }

    // Opening has no time limit and so asks for no timed turn. The other times are set before pump
    // first returns true in their phase, so their initial values are not handed out.
    [[nodiscard]] std::optional<SteadyClock::time_point> next_deadline() const override {
        switch (phase_) {
            case Phase::Opening:
                return std::nullopt;
            case Phase::Requesting:
                return start_deadline_;
            case Phase::Reading:
                return next_check_;
        }
        return std::nullopt;
    }

  private:
    enum class Phase { Opening, Requesting, Reading };

    void on_data(std::string_view bytes, bool is_stderr) override {
        if ((is_stderr && options_.stdout_only) || capped_) return;
        // The inner min keeps the unsigned subtraction from wrapping. With a cap of 10 and 8 bytes
        // held, room is 2: a chunk of 5 is cut to 2 and sets `capped_`, and so does a chunk of
        // exactly 2.
        const std::size_t room = options_.output_cap - std::min(options_.output_cap, output_.size());
        output_.append(bytes.substr(0, room));
        if (bytes.size() >= room) capped_ = true;  // the pump closes the channel
    }
    void on_eof() override { eof_ = true; }
    void on_close() override { server_closed_ = true; }
    void on_exit_status(int status) override { status_ = static_cast<std::uint32_t>(status); }

    // Works before a channel exists and after it has closed. It only closes; the handle is freed
    // with the driver.
    bool close_channel() {
        if (channel_ && ssh_channel_is_closed(channel_->get()) == 0) ssh_channel_close(channel_->get());
        return false;
    }

    bool fail(std::string text) {
        // Qualified because the member of the same name hides the namespace function.
        done_->complete(velmoxia::fail(std::move(text)));
        return false;
    }

    bool finish(ExecOutcome outcome) {
        // Invalid UTF-8 is replaced over the whole buffer, so a character split between two chunks
        // survives. With `raw_output` the buffer is moved out, so nothing may read `output_`
        // afterwards.
        done_->complete(ExecResult{outcome, options_.raw_output ? std::move(output_) : utf8_lossy(output_)});
        return false;
    }

    std::shared_ptr<Done> done_;
    const std::string command_;
    const ExecOptions options_;
    Phase phase_ = Phase::Opening;
    bool server_closed_ = false;
    bool eof_ = false;
    bool capped_ = false;
    SteadyClock::time_point deadline_{};
    SteadyClock::time_point start_deadline_{};
    SteadyClock::time_point next_check_{};
    std::optional<std::uint32_t> status_;
    std::string output_;
    std::optional<ListenedChannel> channel_;  // last: unhooked and freed first
};

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    // Doubled braces are literal in fmt, so the innermost pair alone is the
                    // placeholder.
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else if (byte == 0xC2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                    // C1 control characters, U+0080 to U+009F.
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
                    // Skips the second byte of the pair; the increment after the switch passes the
                    // first.
                    ++i;
                } else {
                    out += static_cast<char>(byte);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string debug_text(const ExecOutcome& outcome) {
    switch (outcome.kind) {
        case ExecOutcome::Kind::Exited:
            return fmt::format("Exited({})", outcome.status);
        case ExecOutcome::Kind::NoStatus:
            return "NoStatus";
        case ExecOutcome::Kind::TimedOut:
            return "TimedOut";
    }
    return "NoStatus";
}

std::string debug_text(const ExecResult& result) {
    return fmt::format("ExecResult {{ outcome: {}, output: {} }}", debug_text(result.outcome),
                       debug_quoted(result.output));
}

std::string debug_text(const Result<ExecResult>& result) {
    if (result) return fmt::format("Ok({})", debug_text(*result));
    return fmt::format("Err({})", debug_quoted(result.error()));
}

asio::awaitable<Result<ExecResult>> run_command(std::shared_ptr<SessionIo> io, std::string command,
                                                ExecOptions options) {
    if (!io) co_return fail("Failed to open exec channel: the session has no connection");
    // Held weakly so that the abandon hook does not keep the waker alive. Waking lets pump run,
    // see the abandoned wait and close the channel.
    std::weak_ptr<Waker> waker = io->waker();
    auto done = std::make_shared<Done>([waker] {
        if (auto alive = waker.lock()) alive->wake();
    });
    auto start = [done, command = std::move(command), options = std::move(options)](IoLoop* loop) mutable {
        if (loop == nullptr) {
            // Without this completion the coroutine would wait forever, as no driver exists to
            // finish the run.
            done->complete(fail("Failed to open exec channel: the session's I/O thread ended"));
            return;
        }
        // The command and options are moved out here, so this function can serve only one call.
        loop->add_driver(std::make_unique<ExecDriver>(done, std::move(command), std::move(options)));
    };
    io->post(std::move(start));
    // A result that arrives before this wait begins is kept by the Completion, so posting first
    // loses nothing.
    auto outcome = co_await done->wait();
    if (!outcome) co_return fail("Command abandoned");
    co_return std::move(*outcome);
}

asio::awaitable<Result<ExecResult>> run_command(std::shared_ptr<SessionIo> io, std::string command,
                                                std::chrono::steady_clock::duration limit) {
    ExecOptions options;
    options.limit = limit;
    co_return co_await run_command(std::move(io), std::move(command), std::move(options));
}

}  // namespace velmoxia::ssh
