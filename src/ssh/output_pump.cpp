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

class OutputPump final : public IoDriver, public ChannelListener {
  public:
    explicit OutputPump(OutputPumpStart start)
        : app_(std::move(start.app)),
          output_event_(fmt::format("ssh:stdout:{}", start.session_id)),
          exit_event_(fmt::format("ssh:exit:{}", start.session_id)),
          commands_(std::move(start.commands)),
          closed_(std::move(start.closed)),
          history_(std::move(start.history)),
          channel_(std::move(start.channel), *this) {}

    bool pump(IoLoop& /*loop*/) override {
        if (!started_) {
            started_ = true;
            drain_buffered_output();
        }
        // close() marks the session before it queues its message; a pump stuck behind a write the
        // shell does not take must not keep that close (and the registry it holds) waiting.
        if (closed_->load()) {
            ssh_channel_close(channel_.get());
            return end_quietly();
        }
        // Output up to the end has gone out from the listener already; writes still queued for a shell
        // that has ended are moot, and the page must hear of the end.
        if (ended_by_server_) {
            end_with_exit_event();
            return false;
        }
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
        if (ended_by_server_ || ssh_channel_is_closed(channel_.get()) != 0 ||
            ssh_channel_is_eof(channel_.get()) != 0) {
            end_with_exit_event();
            return false;
        }
        return true;
    }

    void shutdown(IoLoop& /*loop*/) override { end_with_exit_event(); }

  private:
    void on_data(std::string_view bytes, bool /*is_stderr*/) override { publish(bytes); }
    void on_eof() override { ended_by_server_ = true; }
    void on_close() override { ended_by_server_ = true; }

    // Output that reached the channel before the listener was hooked (the shell's first prompt may
    // come in with the reply to the shell request).
    void drain_buffered_output() {
        char buffer[kMaxOutputChunk];
        for (const int is_stderr : {0, 1}) {
            while (true) {
                const int got =
                    ssh_channel_read_nonblocking(channel_.get(), buffer, sizeof buffer, is_stderr);
                if (got <= 0) break;
                publish(std::string_view(buffer, static_cast<std::size_t>(got)));
            }
        }
    }

    void publish(std::string_view bytes) {
        while (!bytes.empty()) {
            std::size_t size = std::min(bytes.size(), kMaxOutputChunk);
            if (size < bytes.size()) {
                // Cut before the character that straddles the limit, so a long piece does not grow
                // replacement characters of its own.
                for (std::size_t back = 0; back < 4; ++back) {
                    if ((static_cast<unsigned char>(bytes[size - back]) & 0xC0) != 0x80) {
                        size -= back;
                        break;
                    }
                }
            }
            const auto chunk = bytes.substr(0, size);
            static_cast<void>(app_->events.emit(output_event_, Json(utf8_lossy(chunk))));
            history_->append(chunk);
            bytes.remove_prefix(size);
        }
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
    std::string pending_write_;
    std::size_t written_ = 0;
    bool started_ = false;
    bool ended_by_server_ = false;
    bool finished_ = false;
    ListenedChannel channel_;  // last: unhooked and freed before the state its listener touches
};

}  // namespace

std::unique_ptr<IoDriver> make_output_pump(OutputPumpStart start) {
    return std::make_unique<OutputPump>(std::move(start));
}

}  // namespace velmoxia::ssh
