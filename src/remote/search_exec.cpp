/*
 * Runs one command on its own exec channel and hands its standard output to a waiting coroutine.
 * The coroutine posts a closure to the session's I/O loop, which adds a driver there, and then
 * waits on a shared completion. The driver's pump moves from opening to requesting to reading,
 * while the channel callbacks only collect bytes and set flags that the next pump acts on. Each
 * ending completes the result before pump returns false, except when the waiter has already gone.
 */
#include "remote/search_exec.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "ssh/completion.h"
#include "ssh/listened_channel.h"

namespace velmoxia::sftp {
namespace {

using ssh::IoLoop;
using ssh::SteadyClock;
using Done = ssh::Completion<Result<std::string>>;

class SearchExecDriver final : public ssh::IoDriver, public ssh::ChannelListener {
  public:
    SearchExecDriver(std::shared_ptr<Done> done, std::string command, std::function<bool()> should_stop,
                     ExecSearchTimes times)
        : done_(std::move(done)),
          command_(std::move(command)),
          should_stop_(std::move(should_stop)),
          times_(times) {}

    bool pump(IoLoop& loop) override {
        if (done_->abandoned()) {
            if (channel_) ssh_channel_close(channel_->get());
            return false;
        }
        if (phase_ == Phase::Opening) {
            // Created once and kept: after SSH_AGAIN the open has to be repeated on the same
            // channel, so later pumps skip this block.
            if (!channel_) {
                ssh::ChannelHandle channel(ssh_channel_new(loop.session()));
                if (!channel) return fail(open_failure(loop));
                channel_.emplace(std::move(channel), *this);
            }
            const int opened = ssh_channel_open_session(channel_->get());
            if (opened == SSH_AGAIN) return true;
            if (opened != SSH_OK) return fail(open_failure(loop));
            phase_ = Phase::Requesting;
        }
        // Tested afresh rather than as an else, so one pump can go from opening to reading when
        // libssh answers at once.
        if (phase_ == Phase::Requesting) {
            // Sent with want-reply; libssh answers SSH_AGAIN until the server's reply is in.
            const int sent = ssh_channel_request_exec(channel_->get(), command_.c_str());
            if (sent == SSH_AGAIN) return true;
            if (sent != SSH_OK) return fail(fmt::format("Failed to send command: {}", loop.library_error()));
            phase_ = Phase::Reading;
            deadline_ = SteadyClock::now() + times_.deadline;
        }
        const auto now = SteadyClock::now();
        if ((should_stop_ && should_stop_()) || now >= deadline_ || capped_) {
            ssh_channel_close(channel_->get());  // its failure changes nothing
            return finish();
        }
        if (ended_ || ssh_channel_is_closed(channel_->get()) != 0) return finish();
        // With 150 ms between checks and 100 ms left, the next check falls after 100 ms, so the
        // deadline does not wait for a full poll.
        next_check_ = std::min(now + times_.poll, deadline_);
        return true;
    }

    void shutdown(IoLoop& loop) override {
        // The connection went: before the command was accepted that is a failure, after it the end.
        if (phase_ != Phase::Reading) {
            static_cast<void>(fail(open_failure(loop)));
            return;
        }
        finish();
    }

    // Opening and requesting ask for no timed check. In Reading next_check_ is already set,
    // because the pump that enters the phase goes on to set it before returning true.
    [[nodiscard]] std::optional<SteadyClock::time_point> next_deadline() const override {
        if (phase_ != Phase::Reading) return std::nullopt;
        return next_check_;
    }

  private:
    enum class Phase { Opening, Requesting, Reading };

    void on_data(std::string_view bytes, bool is_stderr) override {
        if (is_stderr || capped_) return;
        output_.append(bytes);
        // The chunk is kept whole, and exactly output_cap bytes do not yet count as over the cap.
        // Chunks arriving between this flag and the close are dropped.
        if (output_.size() > times_.output_cap) capped_ = true;  // the pump closes the channel
    }
    void on_eof() override { ended_ = true; }
    void on_close() override { ended_ = true; }

    static std::string open_failure(IoLoop& loop) {
        return fmt::format("Failed to open exec channel: {}", loop.library_error());
    }

    bool fail(std::string text) {
        done_->complete(velmoxia::fail(std::move(text)));
        return false;
    }

    // Moves the collected output away, so it is the driver's last act.
    bool finish() {
        done_->complete(std::move(output_));
        return false;
    }

    std::shared_ptr<Done> done_;
    const std::string command_;
    const std::function<bool()> should_stop_;
    const ExecSearchTimes times_;
    Phase phase_ = Phase::Opening;
    SteadyClock::time_point deadline_{};
    SteadyClock::time_point next_check_{};
    bool ended_ = false;
    bool capped_ = false;
    std::string output_;
    std::optional<ssh::ListenedChannel> channel_;  // last: unhooked and freed first
};

}  // namespace

asio::awaitable<Result<std::string>> exec_search_command(std::shared_ptr<ssh::SessionIo> io,
                                                         std::string command,
                                                         std::function<bool()> should_stop,
                                                         ExecSearchTimes times) {
    if (!io) co_return fail("Failed to open exec channel: the session has no connection");
    std::weak_ptr<ssh::Waker> waker = io->waker();
    // The waker is held weakly, so a pending completion does not keep it alive.
    auto done = std::make_shared<Done>([waker] {
        if (auto alive = waker.lock()) alive->wake();
    });
    // The closure gets its own reference to done, since both the I/O loop and this coroutine use
    // it; it is mutable so that the command and the stop check can be moved on into the driver.
    auto start = [done, command = std::move(command), should_stop = std::move(should_stop),
                  times](IoLoop* loop) mutable {
        if (loop == nullptr) {
            done->complete(fail("Failed to open exec channel: the session's I/O thread ended"));
            return;
        }
        loop->add_driver(
            std::make_unique<SearchExecDriver>(done, std::move(command), std::move(should_stop), times));
    };
    io->post(std::move(start));
    auto outcome = co_await done->wait();
    if (!outcome) co_return fail("Search command abandoned");
    co_return std::move(*outcome);
}

}  // namespace velmoxia::sftp
