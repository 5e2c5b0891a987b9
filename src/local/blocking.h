// How the local file operations use the blocking pool: each blocking file-system call is one job,
// awaited before the next. A job that dies (throws) instead of answering gives the cause
// "background task failed", which the caller puts into its own sentence like any other cause.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/runtime.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

namespace detail {
template <class T>
struct AsResult {
    using type = Result<T>;
};
template <class T>
struct AsResult<Result<T>> {
    using type = Result<T>;
};
}  // namespace detail

// Runs `fn` as one job on the blocking pool. `fn` answers a value or a Result; either way the caller
// gets a Result whose error is fn's own or kBackgroundTaskFailed. Jobs that capture by reference are
// safe: the caller stays suspended until the job is done.
template <class Fn>
auto blocking_call(Fn fn) -> asio::awaitable<typename detail::AsResult<std::invoke_result_t<Fn&>>::type> {
    using R = typename detail::AsResult<std::invoke_result_t<Fn&>>::type;
    try {
        R result = co_await runtime::run_blocking(std::move(fn));
        co_return std::move(result);
    } catch (...) {
        co_return R(fail(std::string(kBackgroundTaskFailed)));
    }
}

namespace detail {

template <class T>
struct LimitedRun {
    explicit LimitedRun(asio::strand<runtime::Executor> strand) : strand(strand), timer(strand) {}
    asio::strand<runtime::Executor> strand;
    asio::steady_timer timer;  // touched on `strand` only, like the fields below
    bool done = false;
    std::optional<T> result;
    std::exception_ptr error;
};

template <class T>
asio::awaitable<void> finish_limited(std::shared_ptr<LimitedRun<T>> run, asio::awaitable<T> op) {
    try {
        run->result.emplace(co_await std::move(op));
    } catch (...) {
        run->error = std::current_exception();
    }
    run->done = true;
    run->timer.cancel();
}

template <class T>
asio::awaitable<std::optional<T>> wait_limited(std::shared_ptr<LimitedRun<T>> run, asio::awaitable<T> op) {
    auto finishing = finish_limited(run, std::move(op));
    asio::co_spawn(run->strand, std::move(finishing), asio::detached);
    if (!run->done) {
        asio::error_code ignored;
        co_await run->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (!run->done) co_return std::nullopt;
    if (run->error) std::rethrow_exception(run->error);
    co_return std::move(run->result);
}

}  // namespace detail

// Runs `op` and answers its result, or nullopt when `limit` passes first. Blocking jobs cannot be
// stopped, so on time-out `op` is not cancelled: it runs on to its end in the background and its
// outcome is dropped. `op` must therefore own everything it uses (take its arguments by value).
template <class T>
asio::awaitable<std::optional<T>> await_with_limit(asio::awaitable<T> op,
                                                   std::chrono::steady_clock::duration limit) {
    auto executor = co_await asio::this_coro::executor;
    auto run = std::make_shared<detail::LimitedRun<T>>(asio::make_strand(executor));
    run->timer.expires_after(limit);
    auto waiting = detail::wait_limited(run, std::move(op));
    auto result = co_await asio::co_spawn(run->strand, std::move(waiting), asio::use_awaitable);
    co_return result;
}

}  // namespace velmoxia::sftp
