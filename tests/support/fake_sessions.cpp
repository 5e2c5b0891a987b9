/*
 * Both close() coroutines run one shared sequence: count the call, raise the started flag, run the
 * hook, wait on a timer, raise the finished flag, and only then report a failure.
 */
#include "support/fake_sessions.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

namespace velmoxia::testing {
namespace {

asio::awaitable<void> run_close(FakeCloseBehaviour& behaviour, std::atomic<int>& calls,
                                std::atomic<bool>& started, std::atomic<bool>& finished) {
    calls.fetch_add(1);
    started.store(true);
    if (behaviour.on_start) behaviour.on_start();
    if (behaviour.delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, behaviour.delay);
        co_await timer.async_wait(asio::use_awaitable);
    }
    // Set before any throw, so a failing close still counts as finished.
    finished.store(true);
    if (behaviour.fail && behaviour.throw_instead) throw std::runtime_error("QUIT failed");
}

}  // namespace

asio::awaitable<void> FakeSession::close() {
    // Set before the first suspension, so is_closed() holds during the delay and after a failure.
    closed_->store(true);
    co_await run_close(behaviour, close_calls, close_started, close_finished);
    if (behaviour.fail) throw std::runtime_error("close failed");
}

asio::awaitable<Result<void>> FakeFtpSession::close() {
    co_await run_close(behaviour, close_calls, close_started, close_finished);
    if (behaviour.fail) co_return fail("Failed to close FTP session: the blocking pool is gone");
    co_return Result<void>{};
}

}  // namespace velmoxia::testing
