// A one-shot result handed from the I/O thread (or any other thread) to one waiting coroutine.
//
// The producer calls `complete` once; later calls do nothing. One coroutine awaits `wait()` and is
// resumed on its own executor (posted, never run inline by the producer) with the value. The wait
// reacts to asio's per-operation cancellation (a deadline around it, a parallel group): it then
// resumes at once with nothing, the completion counts as abandoned, and the abandon hook runs (the
// owner of the work behind it uses that to wake the I/O thread, which then drops the work). A value
// that arrives after an abandoned wait is discarded.
//
// Must be owned by a shared_ptr (the cancellation hook holds a weak reference). Any thread may call
// any member.
//
//     auto done = std::make_shared<Completion<Result<int>>>();
//     io->post([done](IoLoop*) { done->complete(42); });
//     auto value = co_await done->wait();    // std::optional<Result<int>>
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmoxia::ssh {

template <class T>
class Completion : public std::enable_shared_from_this<Completion<T>> {
  public:
    explicit Completion(std::function<void()> on_abandon = {}) : on_abandon_(std::move(on_abandon)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // Hands the value to the waiter (now, or when it starts waiting). False when the wait was
    // abandoned or a value was given before: the value is then dropped.
    bool complete(T value) {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard guard(lock_);
            if (completed_ || abandoned_) return false;
            completed_ = true;
            if (!waiter_) {
                value_.emplace(std::move(value));
                return true;
            }
            waiter = std::move(waiter_);
        }
        waiter->resume(std::optional<T>(std::move(value)));
        return true;
    }

    // The value, or nothing when the wait was cancelled. Await it once.
    [[nodiscard]] asio::awaitable<std::optional<T>> wait() {
        auto self = this->shared_from_this();
        auto initiate = [self](auto handler) { self->start_wait(std::move(handler)); };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
            std::move(initiate), asio::use_awaitable);
    }

    // The value when it has come and nobody waits for it yet; it is then taken, as a wait would take
    // it, without suspending (await nothing afterwards). Nothing otherwise: wait() as usual.
    [[nodiscard]] std::optional<T> take_ready() {
        std::lock_guard guard(lock_);
        if (!value_) return std::nullopt;
        std::optional<T> ready = std::move(value_);
        value_.reset();
        return ready;
    }

    // True once a wait was cancelled before the value came.
    [[nodiscard]] bool abandoned() const {
        std::lock_guard guard(lock_);
        return abandoned_;
    }

  private:
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void resume(std::optional<T> value) = 0;
    };

    template <class Handler>
    struct WaiterFor final : Waiter {
        explicit WaiterFor(Handler h)
            : home(asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked)),
              handler(std::move(h)) {}

        void resume(std::optional<T> value) override {
            asio::post(home, [handler = std::move(handler), value = std::move(value)]() mutable {
                std::move(handler)(std::move(value));
            });
        }

        decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                              asio::execution::outstanding_work.tracked)) home;
        Handler handler;
    };

    template <class Handler>
    void start_wait(Handler handler) {
        // The hook goes in before the waiter is published: once published, the producer may resume the
        // coroutine, which then owns its cancellation slot again.
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            std::weak_ptr<Completion> weak = this->shared_from_this();
            slot.assign([weak](asio::cancellation_type) {
                if (auto self = weak.lock()) self->cancel_wait();
            });
        }
        auto waiter = std::make_unique<WaiterFor<Handler>>(std::move(handler));
        std::unique_lock guard(lock_);
        if (value_) {
            std::optional<T> ready = std::move(value_);
            value_.reset();
            guard.unlock();
            waiter->resume(std::move(ready));
            return;
        }
        if (cancel_pending_) {
            abandoned_ = true;
            guard.unlock();
            waiter->resume(std::nullopt);
            if (on_abandon_) on_abandon_();
            return;
        }
        waiter_ = std::move(waiter);
    }

    void cancel_wait() {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard guard(lock_);
            if (!waiter_) {
                // Cancelled while the wait was being set up; a late signal after the value is ignored.
                if (!completed_) cancel_pending_ = true;
                return;
            }
            waiter = std::move(waiter_);
            abandoned_ = true;
        }
        waiter->resume(std::nullopt);
        if (on_abandon_) on_abandon_();
    }

    mutable std::mutex lock_;
    std::optional<T> value_;
    std::unique_ptr<Waiter> waiter_;
    bool completed_ = false;
    bool abandoned_ = false;
    bool cancel_pending_ = false;
    std::function<void()> on_abandon_;
};

}  // namespace velmoxia::ssh
