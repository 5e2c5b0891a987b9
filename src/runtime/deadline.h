// Deadlines on awaited operations.
//
// with_timeout runs an operation against a timer on one strand. Whichever finishes
// first wins and the other is cancelled; the call returns once both have finished. The operation
// therefore has to react to cancellation (timers, sockets and channels do) for a time-out to take
// effect promptly; an exception from the operation is rethrown as soon as the operation ends.
// Once the timer has won, whatever the operation still returns counts as nothing (many operations
// answer a cancellation with an ordinary empty value), so an operation that takes something that
// must not be lost, an item from a queue for instance, gives it up on cancellation instead of
// returning it (`Completion` drops a late value; the pairing queue waits with its own timer).
//
//     auto reply = co_await with_timeout(read_reply(socket), 15s);
//     if (!reply) co_return fail("Timed out waiting for the server");
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmoxia::runtime {

namespace detail {

// Gives the operation's result a form that exists even when the operation failed.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> op) {
    co_return std::optional<T>(co_await std::move(op));
}

}  // namespace detail

// The executor for the members of a parallel group started from a coroutine on `executor`. A
// group's members signal each other's cancellation slots, which are not safe to touch from two
// threads at once; on the multi-threaded worker pool they therefore share one strand. A caller
// already on a strand keeps it, so nested groups (a time-out inside a raced operation) stay on the
// same one.
inline asio::any_io_executor serial_executor(const asio::any_io_executor& executor) {
    if (executor.target<asio::strand<asio::any_io_executor>>() != nullptr) return executor;
    return asio::make_strand(executor);
}

// The operation's result, or nullopt when `limit` passed first (the operation is then cancelled).
template <class T>
requires(!std::is_void_v<T>) asio::awaitable<std::optional<T>> with_timeout(
    asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
    auto executor = serial_executor(co_await asio::this_coro::executor);
    asio::steady_timer timer(executor, limit);
    auto [order, op_error, result, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, detail::as_optional(std::move(op)), asio::experimental::deferred),
            timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0 || timer_error) {
        // The operation ended first, or the wait as a whole was cancelled from outside.
        if (op_error) std::rethrow_exception(op_error);
        co_return std::move(result);
    }
    co_return std::nullopt;
}

// True when the operation finished within `limit`; false when it was cancelled on time-out.
inline asio::awaitable<bool> with_timeout(asio::awaitable<void> op,
                                          std::chrono::steady_clock::duration limit) {
    auto executor = serial_executor(co_await asio::this_coro::executor);
    asio::steady_timer timer(executor, limit);
    auto [order, op_error, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(op), asio::experimental::deferred),
            timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0 || timer_error) {
        if (op_error) std::rethrow_exception(op_error);
        co_return true;
    }
    co_return false;
}

// Suspends the calling coroutine for `duration` without holding its thread.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace velmoxia::runtime
