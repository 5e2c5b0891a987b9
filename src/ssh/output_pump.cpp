#include "ssh/output_pump.h"

#include <fmt/format.h>

#include <climits>
#include <optional>
#include <type_traits>

#include "ssh/listened_channel.h"
#include "util/text.h"

namespace velmoxia::ssh {
namespace {

int as_int(std::uint32_t value) {
    return value > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where a chunk of `bytes` of at most `limit` bytes ends: before the character that straddles the
// limit, so that a long piece does not grow replacement characters of its own.
std::size_t cut_at_limit(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) return bytes.size();
    for (std::size_t back = 0; back < 4; ++back) {
        if (!is_continuation(bytes[limit - back])) return limit - back;
    }
    return limit;  // not UTF-8 there: cut anywhere
}

// The length of `bytes` without an unfinished character at its end.
std::size_t without_unfinished_tail(std::string_view bytes) {
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto lead = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((lead & 0xC0) == 0x80) continue;
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return length > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

class OutputPump final : public IoDriver, public ChannelListener {
  public:
    explicit OutputPump(OutputPumpStart start)
        : app_(std::move(start.app)),
          output_event_(fmt::format("ssh:stdout:{}", start.session_id)),
          exit_event_(fmt::format("ssh:exit:{}", start.session_id)),
          commands_(std::move(start.commands)),
          closed_(std::move(start.closed)),
          history_(std::move(start.history)),
          credit_(std::move(start.credit)),
          channel_(std::move(start.channel), *this) {}

    bool pump(IoLoop& /*loop*/) override {
        // close() marks the session before it queues its message; a pump stuck behind a write the
        // shell does not take must not keep that close (and the registry it holds) waiting.
        if (closed_->load()) {
            ssh_channel_close(channel_.get());
            return end_quietly();
        }
        holding_ = credit_->holding();
        if (!holding_ && left_in_buffers_) read_buffered_output();
        while (true) {
            if (!pending_write_.empty()) {
                if (!send_pending_write()) return end_quietly();
                if (!pending_write_.empty()) break;  // window full: go on when it opens
            }
            auto command = commands_->try_receive();
            if (!command) break;
            if (auto* write = std::get_if<SessionWrite>(&*command)) {
                pending_write_ = std::move(write->bytes);
                written_ = 0;
            } else if (auto* resize = std::get_if<SessionResize>(&*command)) {
                // A refused or failed window change changes nothing here.
                static_cast<void>(
                    ssh_channel_change_pty_size(channel_.get(), as_int(resize->cols), as_int(resize->rows)));
            } else {
                ssh_channel_close(channel_.get());
                return end_quietly();
            }
        }
        const bool ended = ended_by_server_ || ssh_channel_is_closed(channel_.get()) != 0 ||
                           ssh_channel_is_eof(channel_.get()) != 0;
        if (ended && !holding_ && left_in_buffers_) read_buffered_output();
        // The end is reported after the output before it: held output waits for credit first.
        if (ended && (!holding_ || !has_buffered_output())) {
            emit_pending(/*everything=*/true);
            end_with_exit_event();
            return false;
        }
        emit_pending(/*everything=*/false);
        return true;
    }

    void shutdown(IoLoop& /*loop*/) override {
        emit_pending(/*everything=*/true);
        end_with_exit_event();
    }

    [[nodiscard]] std::optional<SteadyClock::time_point> next_deadline() const override {
        if (pending_.empty()) return std::nullopt;
        return last_event_ + kOutputFrame;
    }

  private:
    void on_data(std::string_view bytes, bool /*is_stderr*/) override { publish(bytes); }
    [[nodiscard]] bool holding_data() const override {
        if (holding_) left_in_buffers_ = true;
        return holding_;
    }
    void on_eof() override { ended_by_server_ = true; }
    void on_close() override { ended_by_server_ = true; }

    // Output left in the channel's buffers: what reached the channel before the listener was hooked
    // (the shell's first prompt may come in with the reply to the shell request), or what libssh kept
    // while the pump was holding. Stops when the credit runs out again.
    void read_buffered_output() {
        left_in_buffers_ = false;
        char buffer[kMaxOutputChunk];
        for (const int is_stderr : {0, 1}) {
            while (!holding_) {
                const int got = ssh_channel_read_nonblocking(channel_.get(), buffer, sizeof buffer, is_stderr);
                if (got <= 0) break;
                publish(std::string_view(buffer, static_cast<std::size_t>(got)));
            }
        }
        if (holding_) left_in_buffers_ = true;
    }

    [[nodiscard]] bool has_buffered_output() {
        return ssh_channel_poll(channel_.get(), 0) > 0 || ssh_channel_poll(channel_.get(), 1) > 0;
    }

    void publish(std::string_view bytes) {
        pending_.append(bytes);
        while (pending_.size() >= kMaxOutputChunk) emit(cut_at_limit(pending_, kMaxOutputChunk));
        holding_ = credit_->holding();
    }

    // A partial chunk goes out once a frame has passed since the last event; `everything` sends what
    // is left, the shell having ended.
    void emit_pending(bool everything) {
        while (pending_.size() >= kMaxOutputChunk) emit(cut_at_limit(pending_, kMaxOutputChunk));
        if (pending_.empty()) return;
        if (!everything && SteadyClock::now() < last_event_ + kOutputFrame) return;
        std::size_t size = everything ? pending_.size() : without_unfinished_tail(pending_);
        if (size == 0) size = pending_.size();  // the rest of that character did not come in a frame
        emit(size);
    }

    void emit(std::size_t size) {
        const std::string_view chunk(pending_.data(), size);
        std::string text = utf8_lossy(chunk);
        credit_->sent(utf16_length(text));
        static_cast<void>(app_->events.emit(output_event_, Json(std::move(text))));
        history_->append(chunk);
        pending_.erase(0, size);
        last_event_ = SteadyClock::now();
    }

    // False when the channel refused the data.
    bool send_pending_write() {
        while (written_ < pending_write_.size()) {
            const auto left = pending_write_.size() - written_;
            const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(left, 1U << 20));
            const int sent = ssh_channel_write(channel_.get(), pending_write_.data() + written_, chunk);
            if (sent == SSH_ERROR) return false;
            if (sent <= 0) return true;  // no window now
            written_ += static_cast<std::size_t>(sent);
        }
        pending_write_.clear();
        written_ = 0;
        return true;
    }

    bool end_quietly() {
        finish();
        return false;
    }

    void end_with_exit_event() {
        if (finished_) return;
        finish();
        static_cast<void>(app_->events.emit(exit_event_, Json(nullptr)));
    }

    void finish() {
        finished_ = true;
        closed_->exchange(true);
        commands_->close();
    }

    std::shared_ptr<AppHandle> app_;
    const std::string output_event_;
    const std::string exit_event_;
    std::shared_ptr<CommandQueue> commands_;
    std::shared_ptr<std::atomic<bool>> closed_;
    std::shared_ptr<ShellHistory> history_;
    std::shared_ptr<OutputCredit> credit_;
    std::string pending_;  // output not yet sent as an event
    SteadyClock::time_point last_event_{};
    std::string pending_write_;
    std::size_t written_ = 0;
    bool holding_ = false;
    // Whether the channel's buffers may hold output: what came before the listener was hooked, or
    // what libssh kept while the pump was holding.
    mutable bool left_in_buffers_ = true;
    bool ended_by_server_ = false;
    bool finished_ = false;
    ListenedChannel channel_;  // last: unhooked and freed before the state its listener touches
};

// No channel at all: the notice, then the session's commands taken and writes dropped.
class NoShellPump final : public IoDriver {
  public:
    explicit NoShellPump(OutputPumpStart start)
        : app_(std::move(start.app)),
          output_event_(fmt::format("ssh:stdout:{}", start.session_id)),
          exit_event_(fmt::format("ssh:exit:{}", start.session_id)),
          commands_(std::move(start.commands)),
          closed_(std::move(start.closed)),
          history_(std::move(start.history)) {}

    bool pump(IoLoop& /*loop*/) override {
        if (!started_) {
            started_ = true;
            static_cast<void>(app_->events.emit(output_event_, Json(std::string(kNoShellNotice))));
            history_->append(kNoShellNotice);
        }
        if (closed_->load()) return end_quietly();
        while (auto command = commands_->try_receive()) {
            if (std::holds_alternative<SessionClose>(*command)) return end_quietly();
            // Writes and window changes have no shell to go to.
        }
        return true;
    }

    void shutdown(IoLoop& /*loop*/) override {
        if (finished_) return;
        finish();
        static_cast<void>(app_->events.emit(exit_event_, Json(nullptr)));
    }

  private:
    bool end_quietly() {
        finish();
        return false;
    }
    void finish() {
        finished_ = true;
        closed_->exchange(true);
        commands_->close();
    }

    std::shared_ptr<AppHandle> app_;
    const std::string output_event_;
    const std::string exit_event_;
    std::shared_ptr<CommandQueue> commands_;
    std::shared_ptr<std::atomic<bool>> closed_;
    std::shared_ptr<ShellHistory> history_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<IoDriver> make_output_pump(OutputPumpStart start) {
    return std::make_unique<OutputPump>(std::move(start));
}

std::unique_ptr<IoDriver> make_no_shell_pump(OutputPumpStart start) {
    return std::make_unique<NoShellPump>(std::move(start));
}

}  // namespace velmoxia::ssh
