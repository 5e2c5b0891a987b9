#include "shell/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace velmoxia::shell {
namespace {

// A private main context stands in for the program's main loop.
class MainQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { context_ = g_main_context_new(); }
    void TearDown() override { g_main_context_unref(context_); }

    // Iterates the context until `done` holds or two seconds pass.
    template <class F>
    bool run_until(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            g_main_context_iteration(context_, FALSE);
            std::this_thread::yield();
        }
        return true;
    }

    GMainContext* context_ = nullptr;
};

TEST_F(MainQueueTest, runsWhatEachThreadPostsInItsOrderOnTheContextThread) {
    MainQueue queue(context_);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::map<int, std::vector<int>> seen;  // touched on this thread only
    const auto this_thread = std::this_thread::get_id();
    bool wrong_thread = false;
    int count = 0;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.post([&, t, i] {
                    wrong_thread |= std::this_thread::get_id() != this_thread;
                    seen[t].push_back(i);
                    ++count;
                });
            }
        });
    }
    ASSERT_TRUE(run_until([&] { return count == kThreads * kPerThread; }));
    for (auto& poster : posters) poster.join();

    EXPECT_FALSE(wrong_thread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(MainQueueTest, callsTheBatchHookAfterTheTasksOfEachBatchAndNotWhenIdle) {
    MainQueue queue(context_);
    std::vector<std::string> log;
    queue.set_batch_hook([&] { log.push_back("flush"); });
    queue.post([&] { log.push_back("a"); });
    queue.post([&] { log.push_back("b"); });
    ASSERT_TRUE(run_until([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "flush"}));

    // Nothing posted: iterating does not flush again.
    for (int i = 0; i < 10; ++i) g_main_context_iteration(context_, FALSE);
    EXPECT_EQ(log.size(), 3u);

    // A task posting another: the second runs in a later batch, after the first batch's flush.
    queue.post([&] {
        log.push_back("c");
        queue.post([&] { log.push_back("d"); });
    });
    ASSERT_TRUE(run_until([&] { return log.size() == 7; }));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "flush", "c", "flush", "d", "flush"}));
}

TEST_F(MainQueueTest, wakesASleepingLoop) {
    MainQueue queue(context_);
    bool ran = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.post([&] { ran = true; });
    });
    // A blocking iteration returns only when something woke the context.
    g_main_context_iteration(context_, TRUE);
    poster.join();
    ASSERT_TRUE(run_until([&] { return ran; }));
}

TEST_F(MainQueueTest, aDrainTakesTasksUpToItsBatchWeightAndLeavesTheRestForTheNext) {
    MainQueue queue(context_, {std::chrono::microseconds(0), 0, 100, 1000});
    std::vector<std::string> log;
    queue.set_batch_hook([&] { log.push_back("flush"); });
    queue.post([&] { log.push_back("a"); }, 60);
    queue.post([&] { log.push_back("b"); }, 60);  // reaches the batch's weight: the batch ends here
    queue.post([&] { log.push_back("c"); }, 500);
    queue.post([&] { log.push_back("d"); }, 0);
    EXPECT_EQ(queue.queued_weight(), 620U);
    ASSERT_TRUE(run_until([&] { return log.size() == 7; }));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "flush", "c", "flush", "d", "flush"}));
    EXPECT_EQ(queue.queued_weight(), 0U);
}

TEST_F(MainQueueTest, aPosterOffTheMainThreadWaitsWhileTooMuchWaitsAndTheMainThreadNever) {
    MainQueue queue(context_, {std::chrono::microseconds(0), 0, 1U << 20, 100});
    std::atomic<int> posted{0};
    int ran = 0;
    queue.post([&] { ++ran; }, 90);  // the main thread itself is never held
    queue.post([&] { ++ran; }, 90);
    std::thread poster([&] {
        queue.post([&] { ++ran; }, 10);
        ++posted;
    });
    // The poster is held until the main thread drains (how long it stays held is not the point:
    // it cannot have posted before the queue was drained).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(posted.load(), 0);
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(run_until([&] { return ran == 3; }));
    poster.join();
    EXPECT_EQ(posted.load(), 1);

    // A task heavier than the whole bound still goes, once the queue is empty.
    std::thread heavy([&] { queue.post([&] { ++ran; }, 1000); });
    ASSERT_TRUE(run_until([&] { return ran == 4; }));
    heavy.join();
}

}  // namespace
}  // namespace velmoxia::shell
