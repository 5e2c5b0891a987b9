#include "runtime/runtime.h"

#include "base/log.h"

#include <fmt/core.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace velmoxia::runtime {

namespace {

// The worker pool. Made once and deliberately never destroyed (see runtime.h).
class WorkerPool {
  public:
    WorkerPool()
        : threads_(std::max<std::size_t>(1, std::thread::hardware_concurrency())),
          guard_(asio::make_work_guard(context_)) {
        for (std::size_t i = 0; i < threads_; ++i) {
            std::thread([this] { run(); }).detach();
        }
    }

    [[nodiscard]] Executor executor() { return context_.get_executor(); }
    [[nodiscard]] std::size_t threads() const { return threads_; }

  private:
    void run() {
        for (;;) {
            try {
                context_.run();
                return;  // only when stopped
            } catch (...) {
                // A handler that throws must not take a worker thread with it.
                report_task_exception(std::current_exception());
            }
        }
    }

    std::size_t threads_;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

WorkerPool& worker_pool() {
    static auto* pool = new WorkerPool();  // leaked on purpose: outlives every static destructor
    return *pool;
}

// The blocking pool: a FIFO job queue served by up to kBlockingPoolLimit threads.
class BlockingPool {
  public:
    void submit(std::unique_ptr<detail::BlockingJob> job) {
        bool start_thread = false;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            // Idle threads are already waiting for work; start one more only when they are too few.
            if (jobs_.size() > idle_ && threads_ < kBlockingPoolLimit) {
                ++threads_;
                start_thread = true;
            }
        }
        if (start_thread) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error& e) {
                std::lock_guard lock(mutex_);
                --threads_;  // the job stays queued for a thread that does exist
                fmt::print(stderr, "velmoxia: could not start a blocking thread: {}\n", e.what());
            }
        }
        wake_.notify_one();
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            const bool got_work =
                wake_.wait_for(lock, kBlockingIdleTimeout, [this] { return !jobs_.empty(); });
            --idle_;
            if (!got_work) {
                --threads_;
                return;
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
    std::condition_variable wake_;
    std::deque<std::unique_ptr<detail::BlockingJob>> jobs_;
    std::size_t threads_ = 0;  // started and not yet left
    std::size_t idle_ = 0;     // waiting for a job
};

BlockingPool& blocking_pool() {
    static auto* pool = new BlockingPool();  // leaked on purpose, like the worker pool
    return *pool;
}

}  // namespace

Executor workers() { return worker_pool().executor(); }

std::size_t worker_count() { return worker_pool().threads(); }

void spawn(asio::awaitable<void> task) {
    asio::co_spawn(workers(), std::move(task), [](std::exception_ptr error) {
        if (error) report_task_exception(error);
    });
}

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
