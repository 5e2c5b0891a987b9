// The two thread pools every command and background task runs on.
//
// Worker pool: one thread per core (at least one), each running its own io_context, started on first
// use from any thread. Coroutines live here; they never block it. A task spawned here stays on the
// thread it was given (the first of those with the fewest tasks still running) from start to end,
// and so does everything it awaits; other work asking for `workers()` gets the threads in turn. It
// lives as long as the process: its threads are never joined and the pool is never destroyed, so
// nothing at exit tears it down under a task that is still running.
//
// Blocking pool: plain threads for work that blocks (file system, FTP, waiting on child
// processes). Threads start on demand up to kBlockingPoolLimit; past that, jobs wait in arrival
// order. A job goes to the thread that went idle last; a thread that has had nothing to do for
// kBlockingIdleTimeout leaves. Coroutines reach it through run_blocking, which suspends the caller
// until the job is done:
//
//     auto listing = co_await run_blocking([&] { return read_folder(path); });
//
// g++ 12 destroys a lambda (or any aggregate) temporary twice when it is written inside a co_await
// expression and captures something with a destructor (a string, a vector, a shared_ptr). Name
// such a job before awaiting it; lambdas capturing only references or plain values are safe:
//
//     auto job = [path = std::move(path)] { return read_folder(path); };
//     auto listing = co_await run_blocking(std::move(job));
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>

namespace velmoxia::runtime {

using Executor = asio::any_io_executor;

// Threads; bounds memory and open handles when many blocking waits pile up.
constexpr std::size_t kBlockingPoolLimit = 512;
constexpr std::chrono::seconds kBlockingIdleTimeout{10};  // an idle blocking thread leaves after this

// An executor of the worker pool (one thread's, each in turn); starts the pool on first call.
[[nodiscard]] Executor workers();
// Number of worker threads (std::thread::hardware_concurrency(), at least 1).
[[nodiscard]] std::size_t worker_count();
// Tasks started by spawn() and not yet finished (what decides where the next one goes).
[[nodiscard]] std::size_t running_tasks();

// Starts `task` on the worker pool and returns at once. An exception escaping the task is
// handed to report_task_exception.
void spawn(asio::awaitable<void> task);

// Where failures of detached tasks go (standard error for now).
void report_task_exception(std::exception_ptr error) noexcept;

// Runs `fn` on the blocking pool; the calling coroutine is suspended meanwhile and resumes on its
// own executor with fn's result. An exception thrown by fn is rethrown in the caller.
template <class Fn>
[[nodiscard]] auto run_blocking(Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&>>;

namespace detail {

// A move-only job for the blocking pool.
class BlockingJob {
  public:
    virtual ~BlockingJob() = default;
    virtual void run() noexcept = 0;
};

// Queues a job on the blocking pool; never blocks the caller.
void submit_blocking(std::unique_ptr<BlockingJob> job);

}  // namespace detail

}  // namespace velmoxia::runtime

#include "runtime/runtime_inl.h"
