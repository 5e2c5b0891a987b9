/*
 * These tests check two helpers for slow work: one runs a plain callable and hands back its
 * result, the other waits for a coroutine up to a time limit. A shared gate decides when the work
 * may end, so the order of events is fixed by the test.
 */
#include "local/blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "runtime/coro_test_support.h"

namespace velmoxia::sftp {
namespace {

using runtime::testing::run_sync;

TEST(BlockingCall, aJobThatDiesGivesTheBackgroundTaskCause) {
    // The exception text "boom" is dropped for a fixed cause, while a failure the job returns
    // itself keeps its own words.
    const auto died = run_sync(blocking_call([]() -> Result<int> { throw std::runtime_error("boom"); }));
    ASSERT_FALSE(died.ok());
    EXPECT_EQ(died.error(), "background task failed");
    EXPECT_EQ(run_sync(blocking_call([] { return 7; })).value(), 7);
    EXPECT_EQ(run_sync(blocking_call([]() -> Result<int> { return fail("own cause"); })).error(),
              "own cause");
}

// Parameters are taken by value so that they stay valid after the waiting side has given up.
asio::awaitable<int> wait_for_release(std::shared_future<void> release,
                                      std::shared_ptr<std::atomic<bool>> finished) {
    auto job = [release] { release.wait(); };
    co_await runtime::run_blocking(std::move(job));
    finished->store(true);
    co_return 1;
}

TEST(AwaitWithLimit, answersNothingOnTimeOutWhileTheWorkRunsOn) {
    std::promise<void> gate;
    std::shared_future<void> release = gate.get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Both variables start with the value the test must not end with, so a skipped assignment is
    // noticed.
    bool finished_when_answered = true;
    std::optional<int> answer = 5;

    asio::io_context ctx;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            auto op = wait_for_release(release, finished);
            answer = co_await await_with_limit(std::move(op), std::chrono::milliseconds(20));
            finished_when_answered = finished->load();
            // The gate opens only after the answer, so a helper that waited for the work would
            // hang here.
            gate.set_value();
        },
        asio::detached);
    ctx.run();  // returns once the orphaned work has ended too

    EXPECT_EQ(answer, std::nullopt);
    EXPECT_FALSE(finished_when_answered);
    EXPECT_TRUE(finished->load());
}

TEST(AwaitWithLimit, answersTheResultWhenTheWorkEndsInTime) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> gate;
    gate.set_value();
    auto op = wait_for_release(gate.get_future().share(), finished);
    EXPECT_EQ(run_sync(await_with_limit(std::move(op), std::chrono::seconds(10))), std::optional<int>(1));
}

}  // namespace
}  // namespace velmoxia::sftp
