/*
 * Checks a one-time handover of a value to a waiting coroutine, also from another thread. The
 * first complete wins and says so in its result; a wait that is cut off marks the object
 * abandoned, runs the hook given at construction and makes later values count for nothing.
 */
#include "ssh/completion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/deadline.h"
#include "support/ssh_harness.h"

namespace velmoxia::ssh {
namespace {

using namespace std::chrono_literals;
using testing::run_on_workers;
using IntCompletion = Completion<int>;

// Takes the pointer by value, so the coroutine frame shares ownership while it is suspended.
asio::awaitable<std::optional<int>> wait_on(std::shared_ptr<IntCompletion> done) {
    co_return co_await done->wait();
}

// The outer optional is empty when the limit ran out; the inner one is the result of wait itself.
asio::awaitable<std::optional<std::optional<int>>> wait_with_limit(std::shared_ptr<IntCompletion> done,
                                                                   std::chrono::milliseconds limit) {
    co_return co_await runtime::with_timeout(done->wait(), limit);
}

TEST(Completion, aValueGivenBeforeTheWaitIsThere) {
    auto done = std::make_shared<IntCompletion>();
    EXPECT_TRUE(done->complete(7));
    EXPECT_FALSE(done->complete(8)) << "only the first value counts";
    EXPECT_EQ(run_on_workers(wait_on(done)), 7);
}

TEST(Completion, aValueFromAnotherThreadResumesTheWaiter) {
    auto done = std::make_shared<IntCompletion>();
    std::thread producer([done] {
        // Gives the waiter time to suspend first, so that the value has to wake it. The result is
        // the same if it does not.
        std::this_thread::sleep_for(50ms);
        done->complete(42);
    });
    EXPECT_EQ(run_on_workers(wait_on(done)), 42);
    producer.join();
    EXPECT_FALSE(done->abandoned());
}

TEST(Completion, aCancelledWaitIsAbandonedRunsTheHookAndDropsTheLateValue) {
    // Declared before the completion, whose hook holds a reference to it.
    std::atomic<int> hooks{0};
    auto done = std::make_shared<IntCompletion>([&hooks] { ++hooks; });
    const auto outcome = run_on_workers(wait_with_limit(done, 100ms));
    EXPECT_FALSE(outcome.has_value()) << "the time limit ends the wait";
    EXPECT_TRUE(done->abandoned());
    EXPECT_EQ(hooks.load(), 1);
    EXPECT_FALSE(done->complete(1)) << "nobody waits any more";
}

TEST(Completion, aValueInTimeWinsOverTheLimit) {
    auto done = std::make_shared<IntCompletion>();
    std::thread producer([done] { done->complete(5); });
    const auto outcome = run_on_workers(wait_with_limit(done, 5s));
    producer.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 5);
    EXPECT_FALSE(done->abandoned());
}

}  // namespace
}  // namespace velmoxia::ssh
