#include "ssh/exec.h"

#include <fmt/format.h>

#include <optional>

#include "ssh/completion.h"
#include "ssh/listened_channel.h"
#include "util/text.h"

namespace velmoxia::ssh {
namespace {

using Done = Completion<Result<ExecResult>>;

class ExecDriver final : public IoDriver, public ChannelListener {
  public:
    ExecDriver(std::shared_ptr<Done> done, std::string command, SteadyClock::duration limit)
        : done_(std::move(done)), command_(std::move(command)), limit_(limit) {}

    bool pump(IoLoop& loop) override {
        if (done_->abandoned()) {
            if (channel_) ssh_channel_close(channel_->get());
            return false;
        }
        if (!reading_) {
            if (!channel_) {
                ChannelHandle channel(ssh_channel_new(loop.session()));
                if (!channel)
                    return fail(fmt::format("Failed to open exec channel: {}", loop.library_error()));
                channel_.emplace(std::move(channel), *this);
            }
            const int opened = ssh_channel_open_session(channel_->get());
            if (opened == SSH_AGAIN) return true;
            if (opened != SSH_OK)
                return fail(fmt::format("Failed to open exec channel: {}", loop.library_error()));
            // Handed over with want-reply set; the reply is left to libssh. A refusal (already in, on
            // a fast server) is no failure here: the server then closes the channel or the deadline
            // ends the run.
            const int sent = ssh_channel_request_exec(channel_->get(), command_.c_str());
            if (sent == SSH_ERROR && ssh_get_error_code(loop.session()) != SSH_REQUEST_DENIED)
                return fail(fmt::format("Failed to send command: {}", loop.library_error()));
            reading_ = true;
            deadline_ = SteadyClock::now() + limit_;
        }
        if (server_closed_ || ssh_channel_is_closed(channel_->get()) != 0) {
            finish(status_ ? ExecOutcome::exited(*status_) : ExecOutcome::no_status());
            return false;
        }
        if (SteadyClock::now() >= deadline_) {
            ssh_channel_close(channel_->get());
            finish(status_ ? ExecOutcome::exited(*status_) : ExecOutcome::timed_out());
            return false;
        }
        return true;
    }

    void shutdown(IoLoop& loop) override {
        if (!reading_) {
            static_cast<void>(fail(fmt::format("Failed to open exec channel: {}", loop.library_error())));
            return;
        }
        finish(status_ ? ExecOutcome::exited(*status_) : ExecOutcome::no_status());
    }

    [[nodiscard]] std::optional<SteadyClock::time_point> next_deadline() const override {
        if (!reading_) return std::nullopt;
        return deadline_;
    }

  private:
    void on_data(std::string_view bytes, bool /*is_stderr*/) override { output_.append(bytes); }
    void on_close() override { server_closed_ = true; }
    void on_exit_status(int status) override { status_ = static_cast<std::uint32_t>(status); }

    bool fail(std::string text) {
        done_->complete(velmoxia::fail(std::move(text)));
        return false;
    }

    void finish(ExecOutcome outcome) { done_->complete(ExecResult{outcome, utf8_lossy(output_)}); }

    std::shared_ptr<Done> done_;
    const std::string command_;
    const SteadyClock::duration limit_;
    bool reading_ = false;
    bool server_closed_ = false;
    SteadyClock::time_point deadline_{};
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
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else if (byte == 0xC2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                    // C1 control characters, U+0080 to U+009F.
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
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
                                                std::chrono::steady_clock::duration limit) {
    if (!io) co_return fail("Failed to open exec channel: the session has no connection");
    std::weak_ptr<Waker> waker = io->waker();
    auto done = std::make_shared<Done>([waker] {
        if (auto alive = waker.lock()) alive->wake();
    });
    auto start = [done, command = std::move(command), limit](IoLoop* loop) {
        if (loop == nullptr) {
            done->complete(fail("Failed to open exec channel: the session's I/O thread ended"));
            return;
        }
        loop->add_driver(std::make_unique<ExecDriver>(done, command, limit));
    };
    io->post(std::move(start));
    auto outcome = co_await done->wait();
    if (!outcome) co_return fail("Command abandoned");
    co_return std::move(*outcome);
}

}  // namespace velmoxia::ssh
