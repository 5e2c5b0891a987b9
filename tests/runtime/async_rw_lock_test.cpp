/*
 * Checks a coroutine reader-writer lock: the order in which waiters get it, who may hold it
 * together, where a waiter resumes, and what moving or unlocking a guard does. Tests spawn
 * coroutines that capture the test's locals by reference, then run the context until no work is
 * left, so the expectations read final state. The ordering tests use one thread, where yields
 * decide which task queues first; two others use several threads and therefore atomics.
 */
#include "runtime/async_rw_lock.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "runtime/coro_test_support.h"

namespace velmoxia::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_context;
using testing::yield_now;

// Takes the lock, notes "+name", lets the other ready tasks run a few steps, notes "-name".
asio::awaitable<void> hold(AsyncRwLock& lock, bool writer, std::string name, std::vector<std::string>& log) {
    // Each guard is local to its branch, so the lock is released only after "-name" is logged. The
    // name is a by-value parameter and lives in the coroutine frame, while lock and log are
    // references that must outlive the task.
    if (writer) {
        auto guard = co_await lock.write();
        log.push_back("+" + name);
        co_await yield_now(3);
        log.push_back("-" + name);
    } else {
        auto guard = co_await lock.read();
        log.push_back("+" + name);
        co_await yield_now(3);
        log.push_back("-" + name);
    }
}

TEST(AsyncRwLock, queuedWriterHoldsBackReadersThatCameAfterIt) {
    asio::io_context ctx;
    AsyncRwLock lock;
    std::vector<std::string> log;
    // co_spawn gets the lambda itself, not the awaitable it returns, so asio keeps the captures
    // alive while the coroutine runs.
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            auto first = co_await lock.read();
            log.push_back("+r1");
            asio::co_spawn(ctx, hold(lock, true, "w", log), asio::detached);
            // Gives w time to reach the queue before r2 is spawned; the test depends on that
            // arrival order.
            co_await yield_now(3);
            asio::co_spawn(ctx, hold(lock, false, "r2", log), asio::detached);
            co_await yield_now(3);
            // A reader holds the lock, so r2 could share it; the queued writer must keep it out.
            log.push_back("-r1");
        },
        asio::detached);
    run_context(ctx);
    // Had r2 shared the lock with the first reader, "+r2" would stand before "-r1".
    EXPECT_EQ(log, (std::vector<std::string>{"+r1", "-r1", "+w", "-w", "+r2", "-r2"}));
}

TEST(AsyncRwLock, mixedQueueIsServedInArrivalOrderWithReaderRunsTogether) {
    asio::io_context ctx;
    AsyncRwLock lock;
    std::vector<std::string> log;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            // Held while all eight arrivals queue up, so none can be served before the whole queue
            // is built.
            auto guard = co_await lock.write();
            log.push_back("+w0");
            const std::vector<std::pair<bool, std::string>> arrivals = {
                {false, "r1"}, {false, "r2"}, {true, "w3"},  {false, "r4"},
                {true, "w5"},  {false, "r6"}, {false, "r7"}, {false, "r8"}};
            for (const auto& [writer, name] : arrivals) {
                // The name must be copied into the task: arrivals is destroyed when this coroutine
                // ends, before the waiters get the lock and log their names.
                asio::co_spawn(ctx, hold(lock, writer, name, log), asio::detached);
                // Lets each task queue before the next is spawned, which makes arrival order the
                // same as list order.
                co_await yield_now(2);
            }
            log.push_back("-w0");
        },
        asio::detached);
    run_context(ctx);
    // Neighbouring readers enter together, so r1 and r2 both log "+" before either logs "-". The
    // reader r4 runs alone because w3 is ahead of it and w5 behind it, although more readers wait
    // further back.
    EXPECT_EQ(log, (std::vector<std::string>{"+w0", "-w0",                              //
                                             "+r1", "+r2", "-r1", "-r2",                //
                                             "+w3", "-w3", "+r4", "-r4", "+w5", "-w5",  //
                                             "+r6", "+r7", "+r8", "-r6", "-r7", "-r8"}));
}

TEST(AsyncRwLock, guardHeldAcrossTimerWaitKeepsOthersOutWithoutBlockingTheThread) {
    // One thread only: if a waiting reader blocked it, the writer's timer could never fire.
    asio::io_context ctx;
    AsyncRwLock lock;
    bool writer_done = false;
    bool reader_saw_writer_done = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.write();
            asio::co_spawn(
                ctx,
                [&]() -> asio::awaitable<void> {
                    auto shared = co_await lock.read();
                    // Copies the flag at the moment the read lock is granted; it is true only if
                    // the writer got past its timer first.
                    reader_saw_writer_done = writer_done;
                },
                asio::detached);
            asio::steady_timer timer(ctx, 30ms);
            co_await timer.async_wait(asio::use_awaitable);
            // Set while the write guard is still held, so a reader let in afterwards must see it.
            writer_done = true;
        },
        asio::detached);
    run_context(ctx);
    EXPECT_TRUE(writer_done);
    EXPECT_TRUE(reader_saw_writer_done);
}

TEST(AsyncRwLock, waiterResumesOnItsOwnExecutor) {
    asio::io_context holder_ctx;
    asio::io_context waiter_ctx;
    AsyncRwLock lock;
    std::atomic<bool> held{false};
    std::atomic<bool> queued{false};
    bool resumed_on_own_context = false;
    bool resumed_off_holder_thread = false;

    std::thread holder([&] {
        asio::co_spawn(
            holder_ctx,
            [&]() -> asio::awaitable<void> {
                // The guard is released on the holder's thread when this coroutine ends, so the
                // waiter has to be handed back to its own context to resume there.
                auto guard = co_await lock.write();
                held = true;
                while (!queued) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(20ms);  // let the waiter reach the queue
            },
            asio::detached);
        holder_ctx.run();
    });
    while (!held) std::this_thread::sleep_for(1ms);
    // Taken before join(), after which get_id() would no longer name the thread.
    const auto holder_id = holder.get_id();
    asio::co_spawn(
        waiter_ctx,
        [&]() -> asio::awaitable<void> {
            // Set just before write() is called, so the holder's extra sleep covers the gap
            // between this flag and the actual queueing.
            queued = true;
            auto guard = co_await lock.write();
            resumed_on_own_context = waiter_ctx.get_executor().running_in_this_thread();
            resumed_off_holder_thread = std::this_thread::get_id() != holder_id;
        },
        asio::detached);
    waiter_ctx.run();
    holder.join();
    EXPECT_TRUE(resumed_on_own_context);
    EXPECT_TRUE(resumed_off_holder_thread);
}

TEST(AsyncRwLock, manyThreadsNeverSeeAWriterBesideAnyoneElse) {
    constexpr int kTasks = 64;
    constexpr int kRounds = 150;
    asio::io_context ctx;
    AsyncRwLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<int> violations{0};
    std::atomic<int> max_readers{0};
    long long counter = 0;  // written only under the write lock
    std::atomic<long long> writes{0};

    for (int t = 0; t < kTasks; ++t) {
        asio::co_spawn(
            ctx,
            [&, t]() -> asio::awaitable<void> {
                for (int i = 0; i < kRounds; ++i) {
                    // Shifting by t mixes reads and writes across tasks. Tasks with t % 4 of 0 or
                    // 3 write 38 times, the others 37, so 16 tasks of each kind give 16 * 150 =
                    // 2400 writes, which is kTasks * kRounds / 4.
                    if ((i + t) % 4 == 0) {
                        auto guard = co_await lock.write();
                        if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
                        // Reading, yielding and only then storing leaves a gap on purpose: a
                        // second writer let in there would lose an increment, and counter would
                        // fall short of writes.
                        const auto before = counter;
                        co_await yield_now();
                        counter = before + 1;
                        writers.fetch_sub(1);
                        ++writes;
                    } else {
                        auto guard = co_await lock.read();
                        const int now = readers.fetch_add(1) + 1;
                        int seen = max_readers.load();
                        // Raises the maximum without losing a higher one. A failed exchange
                        // reloads seen: with now 3 and seen 2, if another task has stored 5, seen
                        // becomes 5 and the loop ends.
                        while (now > seen && !max_readers.compare_exchange_weak(seen, now)) {
                        }
                        if (writers.load() != 0) ++violations;
                        co_await yield_now();
                        // Checked again after the yield, to catch a writer let in while this read
                        // was already under way.
                        if (writers.load() != 0) ++violations;
                        // Must come before the guard is released, or the next writer could still
                        // count this reader and report a false violation.
                        readers.fetch_sub(1);
                    }
                }
            },
            asio::detached);
    }
    // Eight threads in total, the calling one included, so a task may resume on another thread
    // while it holds a guard.
    run_context(ctx, 8);
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(counter, writes.load());
    EXPECT_EQ(writes.load(), kTasks * kRounds / 4);
    EXPECT_GT(max_readers.load(), 1);  // readers really did share the lock
}

TEST(AsyncRwLock, movedGuardReleasesOnceAndEarlyUnlockFreesTheLock) {
    asio::io_context ctx;
    AsyncRwLock lock;
    bool second_writer_got_it = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            auto a = co_await lock.write();
            AsyncRwLock::WriteGuard b = std::move(a);
            EXPECT_FALSE(a.owns_lock());
            EXPECT_TRUE(b.owns_lock());
            b.unlock();
            auto c = co_await lock.write();  // would never come if b still held it
            AsyncRwLock::WriteGuard d;
            d = std::move(c);
            d = AsyncRwLock::WriteGuard{};  // assignment releases the old lock
            // Granted only if d gave up its write lock in the assignment above.
            auto r1 = co_await lock.read();
            auto r2 = co_await lock.read();
            r1 = std::move(r2);  // one read released, one still held
            r1.unlock();
            // Needs both reads gone: the move assignment dropped r1's own, and unlock() dropped
            // the one taken over from r2.
            auto e = co_await lock.write();
            // Reached only if every lock request above was granted, so this one flag covers all
            // the releases.
            second_writer_got_it = true;
        },
        asio::detached);
    run_context(ctx);
    EXPECT_TRUE(second_writer_got_it);
}

}  // namespace
}  // namespace velmoxia::runtime
