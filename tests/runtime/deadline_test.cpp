/*
 * Checks that a wait ends with whichever comes first: the operation's result, its exception or the
 * time limit. Small coroutines sleep and then return, throw or set a flag, and run_sync drives
 * them on the calling thread. Delays of milliseconds are set against limits of seconds, or the
 * reverse, so the elapsed time shows which side ended the wait.
 */
#include "runtime/deadline.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "runtime/coro_test_support.h"

namespace velmoxia::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::run_sync;

asio::awaitable<int> answer_after(Clock::duration delay, int value) {
    co_await sleep_for(delay);
    co_return value;
}

// The flag is written only after the sleep, so it stays false if the operation is cancelled while
// sleeping.
asio::awaitable<void> finish_after(Clock::duration delay, bool* finished) {
    co_await sleep_for(delay);
    *finished = true;
}

asio::awaitable<int> fail_after(Clock::duration delay) {
    co_await sleep_for(delay);
    throw std::runtime_error("connection reset");
}

// A move-only result, which with_timeout must pass on without copying.
asio::awaitable<std::unique_ptr<int>> owned_after(Clock::duration delay) {
    co_await sleep_for(delay);
    co_return std::make_unique<int>(7);
}

TEST(WithTimeout, operationFinishingInTimeGivesItsValueWithoutWaitingForTheLimit) {
    const auto begun = Clock::now();
    const auto result = run_sync(with_timeout(answer_after(5ms, 42), 5s));
    EXPECT_EQ(result, std::optional<int>(42));
    EXPECT_LT(Clock::now() - begun, 4s);  // the 5 s timer was cancelled, not waited out

    auto owned = run_sync(with_timeout(owned_after(1ms), 5s));
    ASSERT_TRUE(owned.has_value());
    // The first star opens the optional, the second the unique_ptr.
    EXPECT_EQ(**owned, 7);
}

TEST(WithTimeout, operationPastTheLimitIsCancelledAndGivesNothing) {
    const auto begun = Clock::now();
    const auto result = run_sync(with_timeout(answer_after(10s, 42), 20ms));
    EXPECT_EQ(result, std::nullopt);
    const auto took = Clock::now() - begun;
    EXPECT_GE(took, 20ms);
    EXPECT_LT(took, 8s);  // the operation (10 s) was cancelled, not waited out
}

TEST(WithTimeout, failureBeforeTheLimitIsRethrownAtOnce) {
    const auto begun = Clock::now();
    EXPECT_THROW(run_sync(with_timeout(fail_after(1ms), 5s)), std::runtime_error);
    EXPECT_LT(Clock::now() - begun, 4s);  // not at the 5 s limit
}

TEST(WithTimeout, voidOperationTellsWhetherItFinished) {
    bool finished = false;
    // With no value to return, the result is a plain bool: true for finished, false for timed out.
    EXPECT_TRUE(run_sync(with_timeout(finish_after(1ms, &finished), 5s)));
    EXPECT_TRUE(finished);

    finished = false;
    const auto begun = Clock::now();
    EXPECT_FALSE(run_sync(with_timeout(finish_after(10s, &finished), 20ms)));
    EXPECT_FALSE(finished);
    EXPECT_LT(Clock::now() - begun, 8s);  // the 10 s operation was not waited out
}

TEST(SleepFor, waitsAtLeastTheDuration) {
    const auto begun = Clock::now();
    run_sync(sleep_for(15ms));
    // Only the lower bound is checked, since a loaded machine may wake the sleeper late.
    EXPECT_GE(Clock::now() - begun, 15ms);
}

}  // namespace
}  // namespace velmoxia::runtime
