// Helpers for driving coroutines in the runtime tests.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmoxia::runtime::testing {

// Runs `ctx` on `threads` threads until it runs out of work.
inline void run_context(asio::io_context& ctx, std::size_t threads = 1) {
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < threads; ++i) pool.emplace_back([&ctx] { ctx.run(); });
    ctx.run();
    for (auto& t : pool) t.join();
}

// Lets every task that is ready on this executor take a step.
inline asio::awaitable<void> yield_now(int times = 1) {
    for (int i = 0; i < times; ++i)
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Runs `task` on a fresh single-thread io_context (the calling thread) and returns its result.
template <class T>
T run_sync(asio::awaitable<T> task) {
    asio::io_context ctx;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(task);
                } else {
                    result.emplace(co_await std::move(task));
                }
            } catch (...) {
                error = std::current_exception();
            }
        },
        asio::detached);
    ctx.run();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace velmoxia::runtime::testing
