// A bounded first-in-first-out queue between a notifier thread (offers, never waits) and one
// consuming coroutine (waits, with or without a time limit).
//
// Offers beyond the capacity are dropped and answer false; so are offers after close(). The
// consumer must run on the queue's own strand (`executor()`): its wake-up timer lives there, and an
// offer wakes it by cancelling that timer from a handler posted to the same strand. Checking the
// queue and starting the wait happen in one step on the strand, so no wake-up is lost.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/runtime.h"

namespace velmoxia::sync {

enum class Waited { item, timed_out, closed };

template <class T>
struct Received {
    Waited outcome = Waited::closed;
    std::optional<T> item;
};

template <class T>
class BoundedQueue : public std::enable_shared_from_this<BoundedQueue<T>> {
  public:
    explicit BoundedQueue(std::size_t capacity)
        : capacity_(capacity), strand_(asio::make_strand(runtime::workers())), timer_(strand_) {}

    // Where the consumer runs.
    [[nodiscard]] asio::any_io_executor executor() const { return strand_; }

    // Never blocks; false when the queue is full or closed (the item is dropped).
    bool offer(T item) {
        {
            std::lock_guard guard(lock_);
            if (closed_ || items_.size() >= capacity_) return false;
            items_.push_back(std::move(item));
        }
        wake();
        return true;
    }

    // Ends the queue: once the waiting items are taken, receives answer `closed`.
    void close() {
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        wake();
    }

    // Throws away every waiting item.
    void discard_waiting() {
        std::lock_guard guard(lock_);
        items_.clear();
    }

    // The next item, waiting as long as it takes.
    [[nodiscard]] asio::awaitable<Received<T>> receive() {
        co_return co_await wait(std::nullopt);
    }

    // The next item, or `timed_out` when none came within `limit`.
    [[nodiscard]] asio::awaitable<Received<T>> receive_for(std::chrono::steady_clock::duration limit) {
        co_return co_await wait(std::chrono::steady_clock::now() + limit);
    }

  private:
    std::optional<Received<T>> take() {
        std::lock_guard guard(lock_);
        if (!items_.empty()) {
            Received<T> got{Waited::item, std::move(items_.front())};
            items_.pop_front();
            return got;
        }
        if (closed_) return Received<T>{Waited::closed, std::nullopt};
        return std::nullopt;
    }

    void wake() {
        // The timer is only touched on the strand; a cancel with no wait pending changes nothing.
        std::weak_ptr<BoundedQueue> self = this->weak_from_this();
        asio::post(strand_, [self] {
            if (auto queue = self.lock()) queue->timer_.cancel();
        });
    }

    asio::awaitable<Received<T>> wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        for (;;) {
            if (auto got = take()) co_return std::move(*got);
            if (deadline && std::chrono::steady_clock::now() >= *deadline)
                co_return Received<T>{Waited::timed_out, std::nullopt};
            if (deadline) {
                timer_.expires_at(*deadline);
            } else {
                timer_.expires_at(std::chrono::steady_clock::time_point::max());
            }
            auto [error] = co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            (void)error;  // cancelled by an offer, or expired: either way look again
        }
    }

    const std::size_t capacity_;
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    std::mutex lock_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace velmoxia::sync
