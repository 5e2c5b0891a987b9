// Template part of runtime.h; include runtime.h, not this file.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmoxia::runtime {

namespace detail {

// Moves a blocking call off the caller's executor: run_blocking suspends the calling coroutine,
// wraps the function and the coroutine's completion handler in one closure, and submits that as a
// type-erased job to the blocking pool. The function runs there, and its value or exception is
// posted back to the caller's executor, where the coroutine resumes.
template <class Fn>
class BlockingJobFor final : public BlockingJob {
  public:
    explicit BlockingJobFor(Fn fn) : fn_(std::move(fn)) {}
    // An exception leaving fn_ here would end the process through std::terminate, so
    // run_blocking's closure catches what the caller's function throws.
    void run() noexcept override { fn_(); }

  private:
    Fn fn_;
};

// Runs `fn` (which must not throw) on the blocking pool.
template <class Fn>
void post_blocking(Fn fn) {
    submit_blocking(std::make_unique<BlockingJobFor<Fn>>(std::move(fn)));
}

}  // namespace detail

template <class Fn>
auto run_blocking(Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&>> {
    using R = std::invoke_result_t<Fn&>;
    static_assert(!std::is_reference_v<R>, "run_blocking returns values, not references");

    // The reference to fn points into this coroutine's frame, which outlives the suspended
    // co_await; the job then takes fn by move, so the initiation can run only once.
    auto initiate = [&fn](auto handler) {
        // The caller's executor keeps counting this job as outstanding work until it resumes.
        auto home =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        detail::post_blocking([fn = std::move(fn), handler = std::move(handler), home]() mutable {
            std::exception_ptr error;
            if constexpr (std::is_void_v<R>) {
                try {
                    fn();
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(home,
                           [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
            } else {
                // The optional spares R a default constructor and stays empty when fn throws.
                std::optional<R> result;
                try {
                    result.emplace(fn());
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(home, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                    std::move(handler)(error, std::move(result));
                });
            }
        });
    };

    if constexpr (std::is_void_v<R>) {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
            std::move(initiate), asio::use_awaitable);
    } else {
        auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                    void(std::exception_ptr, std::optional<R>)>(
            std::move(initiate), asio::use_awaitable);
        // The co_await rethrows a non-null error, so result holds a value whenever this line is
        // reached.
        co_return std::move(*result);
    }
}

}  // namespace velmoxia::runtime
