#include "runtime/runtime.h"

#include "base/log.h"

#include <fmt/core.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmoxia::runtime {

namespace {

// The worker pool: one io_context per thread, so a task runs on the thread it was started on from
// first step to last. A shared context let every resumption go to whichever thread was free, and
// each hand-over (a reply from a session, a job back from the blocking pool) then woke threads and
// made them fight over the context's one lock; with a context each, a hand-over wakes exactly the
// thread that waits for it. A new task goes to the thread with the fewest tasks still running, so
// one busy task does not hold up the tasks started after it. Made once and deliberately never
// destroyed (see runtime.h).
class WorkerPool {
  public:
    WorkerPool() {
        const std::size_t threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
        for (std::size_t i = 0; i < threads; ++i) lanes_.push_back(std::make_unique<Lane>());
        for (auto& lane : lanes_) std::thread([&context = lane->context] { run(context); }).detach();
    }

    // A thread's executor, each in turn (for work that is not a task of its own: timers, strands).
    [[nodiscard]] Executor executor() { return lanes_[next_lane()]->context.get_executor(); }
    [[nodiscard]] std::size_t threads() const { return lanes_.size(); }
    [[nodiscard]] std::size_t tasks() const {
        std::size_t total = 0;
        for (const auto& lane : lanes_) total += lane->tasks.load(std::memory_order_relaxed);
        return total;
    }

    void spawn(asio::awaitable<void> task) {
        Lane& lane = least_busy();
        lane.tasks.fetch_add(1, std::memory_order_relaxed);
        asio::co_spawn(lane.context, std::move(task), [&lane](std::exception_ptr error) {
            lane.tasks.fetch_sub(1, std::memory_order_relaxed);
            if (error) report_task_exception(error);
        });
    }

  private:
    struct Lane {
        asio::io_context context{1};  // run by one thread
        asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(context)};
        std::atomic<std::size_t> tasks{0};  // spawned here and not yet finished
    };

    static void run(asio::io_context& context) {
        for (;;) {
            try {
                context.run();
                return;  // only when stopped
            } catch (...) {
                // A handler that throws must not take a worker thread with it.
                report_task_exception(std::current_exception());
            }
        }
    }

    std::size_t next_lane() { return next_.fetch_add(1, std::memory_order_relaxed) % lanes_.size(); }

    // Ties go to the first lane: work that comes one task after another stays on one thread, whose
    // caches are warm and which has only just gone idle, instead of waking a thread that has slept
    // longest (on a virtual machine, its processor as well). Tasks that run at once still spread,
    // since a lane with a task is no longer the least busy.
    Lane& least_busy() {
        Lane* best = lanes_.front().get();
        for (std::size_t i = 1; i < lanes_.size() && best->tasks.load(std::memory_order_relaxed) > 0; ++i) {
            Lane* lane = lanes_[i].get();
            if (lane->tasks.load(std::memory_order_relaxed) < best->tasks.load(std::memory_order_relaxed)) best = lane;
        }
        return *best;
    }

    std::vector<std::unique_ptr<Lane>> lanes_;
    std::atomic<std::size_t> next_{0};
};

WorkerPool& worker_pool() {
    static auto* pool = new WorkerPool();  // leaked on purpose: outlives every static destructor
    return *pool;
}

// The blocking pool: a FIFO job queue served by up to kBlockingPoolLimit threads. A job wakes the
// thread that went idle last, for the reasons the worker pool's ties go to its first lane: a job
// that follows another runs where that one ran, and threads left idle the longest time out and go.
class BlockingPool {
  public:
    void submit(std::unique_ptr<detail::BlockingJob> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (!idle_.empty()) {
                // Woken with the lock held: the thread cannot time out and leave in between.
                Idle* waking = idle_.back();
                idle_.pop_back();
                waking->picked = true;
                waking->wake.notify_one();
                return;
            }
            if (threads_ >= kBlockingPoolLimit) return;  // the job waits in turn for a thread to be free
            ++threads_;
        }
        try {
            std::thread([this] { serve(); }).detach();
        } catch (const std::system_error& e) {
            std::lock_guard lock(mutex_);
            --threads_;  // the job stays queued for a thread that does exist
            fmt::print(stderr, "velmoxia: could not start a blocking thread: {}\n", e.what());
        }
    }

  private:
    // A thread waiting for work; listed in idle_ until a job picks it or it times out.
    struct Idle {
        std::condition_variable wake;
        bool picked = false;
    };

    void serve() {
        Idle me;
        std::unique_lock lock(mutex_);
        for (;;) {
            // A picked thread may find its job taken by one that finished first: it waits again.
            while (jobs_.empty()) {
                me.picked = false;
                idle_.push_back(&me);
                if (!me.wake.wait_for(lock, kBlockingIdleTimeout, [&me] { return me.picked; })) {
                    std::erase(idle_, &me);
                    --threads_;
                    return;
                }
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job->run();
            job.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::deque<std::unique_ptr<detail::BlockingJob>> jobs_;
    std::vector<Idle*> idle_;  // the one that went idle last at the back
    std::size_t threads_ = 0;  // started and not yet left
};

BlockingPool& blocking_pool() {
    static auto* pool = new BlockingPool();  // leaked on purpose, like the worker pool
    return *pool;
}

}  // namespace

Executor workers() { return worker_pool().executor(); }

std::size_t worker_count() { return worker_pool().threads(); }

std::size_t running_tasks() { return worker_pool().tasks(); }

void spawn(asio::awaitable<void> task) { worker_pool().spawn(std::move(task)); }

void report_task_exception(std::exception_ptr error) noexcept {
    if (!error) return;
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            log::error("app_lib::runtime", "a background task failed: {}", e.what());
        } catch (...) {
            log::error("app_lib::runtime", "a background task failed with an unknown exception");
        }
    } catch (...) {
        // Standard error is gone; there is nowhere left to report to.
    }
}

namespace detail {

void submit_blocking(std::unique_ptr<BlockingJob> job) { blocking_pool().submit(std::move(job)); }

}  // namespace detail

}  // namespace velmoxia::runtime
