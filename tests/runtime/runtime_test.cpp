#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/coro_test_support.h"

namespace velmoxia::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_context;
using testing::run_sync;

// Task bodies for spawn(): parameters live in the coroutine frame (a lambda's captures would not).
// The thread the task runs on, after a wait that resumes it through its executor.
asio::awaitable<void> report_thread(std::promise<std::thread::id>* answer) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
    answer->set_value(std::this_thread::get_id());
}

// Busy on its thread (it never yields) until `released`.
asio::awaitable<void> hold_thread(std::shared_future<void> released, std::atomic<std::size_t>* holding) {
    ++*holding;
    released.wait();
    co_return;
}

asio::awaitable<void> count_and_throw(std::atomic<std::size_t>* thrown) {
    ++*thrown;
    throw std::runtime_error("listing went wrong");
    co_return;
}

asio::awaitable<void> signal_ran(std::promise<void>* ran) {
    ran->set_value();
    co_return;
}

TEST(RunBlocking, returnsTheValueAndResumesOnTheCallersExecutor) {
    asio::io_context ctx;
    const auto caller_thread = std::this_thread::get_id();
    std::thread::id job_thread;
    int value = 0;
    bool resumed_on_caller = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            value = co_await run_blocking([&] {
                job_thread = std::this_thread::get_id();
                return 41 + 1;
            });
            resumed_on_caller = ctx.get_executor().running_in_this_thread();
        },
        asio::detached);
    ctx.run();
    EXPECT_EQ(value, 42);
    EXPECT_NE(job_thread, caller_thread);
    EXPECT_TRUE(resumed_on_caller);
}

TEST(RunBlocking, carriesMoveOnlyResultsAndVoid) {
    auto owned = run_sync(run_blocking([] { return std::make_unique<std::string>("kept"); }));
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(*owned, "kept");

    std::atomic<bool> ran{false};
    run_sync(run_blocking([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

asio::awaitable<std::string> join_on_blocking_pool(std::vector<std::string> parts) {
    auto job = [parts = std::move(parts)] {
        std::string joined;
        for (const auto& part : parts) joined += part;
        return joined;
    };
    auto joined = co_await run_blocking(std::move(job));
    co_return joined;
}

TEST(RunBlocking, jobOwningItsDataHandsItBackIntact) {
    const std::vector<std::string> parts = {"a long enough first part to live on the heap, ", "and a second"};
    EXPECT_EQ(run_sync(join_on_blocking_pool(parts)), parts[0] + parts[1]);
}

TEST(RunBlocking, rethrowsTheJobsExceptionInTheCaller) {
    EXPECT_THROW(run_sync(run_blocking([]() -> int { throw std::runtime_error("disk on fire"); })),
                 std::runtime_error);
    try {
        run_sync(run_blocking([] { throw std::invalid_argument("bad path"); }));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "bad path");
    }
}

TEST(RunBlocking, callerIsSuspendedSoItsThreadKeepsServingOthers) {
    // One thread: the job waits for something only another task on that thread can do.
    asio::io_context ctx;
    std::promise<void> released;
    auto release_seen = released.get_future();
    bool job_saw_release = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            job_saw_release =
                co_await run_blocking([&] { return release_seen.wait_for(3s) == std::future_status::ready; });
        },
        asio::detached);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(ctx, 10ms);
            co_await timer.async_wait(asio::use_awaitable);
            released.set_value();
        },
        asio::detached);
    ctx.run();
    EXPECT_TRUE(job_saw_release);
}

TEST(BlockingPool, neverRunsMoreThanTheLimitAtOnceAndQueuesTheRest) {
    constexpr int kJobs = 600;
    std::mutex mutex;
    std::condition_variable all_started;
    int running = 0;
    int started = 0;
    int peak = 0;
    std::atomic<int> finished{0};

    asio::io_context ctx;
    for (int i = 0; i < kJobs; ++i) {
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                co_await run_blocking([&] {
                    std::unique_lock lock(mutex);
                    ++running;
                    ++started;
                    peak = std::max(peak, running);
                    all_started.notify_all();
                    // Hold the thread until the pool is full, so the peak shows the real limit.
                    all_started.wait_for(lock, 3s,
                                         [&] { return started >= static_cast<int>(kBlockingPoolLimit); });
                    --running;
                });
                ++finished;
            },
            asio::detached);
    }
    ctx.run();
    EXPECT_EQ(finished.load(), kJobs);
    EXPECT_EQ(peak, static_cast<int>(kBlockingPoolLimit));
}

TEST(WorkerPool, hasOneThreadPerCoreAndRunsSpawnedTasksThere) {
    EXPECT_EQ(worker_count(), std::max<std::size_t>(1, std::thread::hardware_concurrency()));
    std::promise<std::thread::id> where;
    spawn(report_thread(&where));
    auto answer = where.get_future();
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
    const std::thread::id worker = answer.get();
    EXPECT_NE(worker, std::this_thread::get_id());

    // What runs on that thread is a worker's: an executor of the pool owns it.
    bool owned = false;
    for (std::size_t i = 0; i < worker_count(); ++i) {
        const Executor executor = workers();
        const auto* lane = executor.target<asio::io_context::executor_type>();
        ASSERT_NE(lane, nullptr);
        std::promise<std::thread::id> on_lane;
        asio::post(*lane, [&on_lane] { on_lane.set_value(std::this_thread::get_id()); });
        if (on_lane.get_future().get() == worker) owned = true;
    }
    EXPECT_TRUE(owned);
}

TEST(WorkerPool, aTaskThatHoldsItsThreadDoesNotHoldUpTasksStartedAfterIt) {
    if (worker_count() < 2) GTEST_SKIP() << "one worker thread";
    // Each held task keeps its thread until released; every thread but one is held.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> holding{0};
    const std::size_t held = worker_count() - 1;
    for (std::size_t i = 0; i < held; ++i) spawn(hold_thread(released, &holding));
    while (holding.load() < held) std::this_thread::sleep_for(1ms);

    // One after another, as commands come: every one runs on the free thread, none waits behind a
    // held one (taking the threads in turn would put most of them there).
    std::size_t ran_meanwhile = 0;
    for (std::size_t i = 0; i < 2 * worker_count(); ++i) {
        std::promise<void> later;
        spawn(signal_ran(&later));
        if (later.get_future().wait_for(2s) != std::future_status::ready) break;
        ++ran_meanwhile;
        while (running_tasks() > held) std::this_thread::sleep_for(1ms);  // it has ended
    }
    release.set_value();
    EXPECT_EQ(ran_meanwhile, 2 * worker_count());
}

TEST(WorkerPool, tasksThatComeOneAfterAnotherStayOnOneThread) {
    // As commands of a one-at-a-time transfer come: each after the one before has ended. Taking the
    // idle threads in turn would give each a thread that has slept longest.
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 6; ++i) {
        std::promise<std::thread::id> where;
        spawn(report_thread(&where));
        auto answer = where.get_future();
        ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
        threads.push_back(answer.get());
        while (running_tasks() > 0) std::this_thread::sleep_for(1ms);  // it has ended
    }
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 6);
}

TEST(WorkerPool, exceptionEscapingASpawnedTaskIsReportedAndThePoolGoesOn) {
    const auto log_dir = std::filesystem::temp_directory_path() / ("velmoxia-rt-log-" + std::to_string(::getpid()));
    auto facility = std::make_shared<log::Facility>(log_dir, nullptr);
    ASSERT_TRUE(facility->start().ok());
    log::install(facility);
    // More failing tasks than threads: if a failure took its thread down, the last task would starve.
    const auto failures = worker_count() + 2;
    std::atomic<std::size_t> thrown{0};
    for (std::size_t i = 0; i < failures; ++i) {
        spawn(count_and_throw(&thrown));
    }
    std::promise<void> later;
    spawn(signal_ran(&later));
    auto ran = later.get_future();
    const bool pool_alive = ran.wait_for(2s) == std::future_status::ready;
    while (thrown < failures) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // let the last report reach the log
    log::install(nullptr);
    std::ifstream in(facility->file_path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(log_dir);
    EXPECT_TRUE(pool_alive);
    EXPECT_NE(text.find("listing went wrong"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmoxia::runtime
