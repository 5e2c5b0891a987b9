/*
 * Keeps a reader count, a writer flag and a queue of suspended coroutines, all guarded by one
 * mutex that is held only for short state changes. read() and write() first try to enter; when
 * refused, they suspend and hand their completion handler to enqueue. A guard's release updates
 * the state and admits waiters from the head of the queue. The state is changed on a waiter's
 * behalf before it is resumed, so a resumed task already holds the lock and merely wraps it in a
 * guard.
 */
#include "runtime/async_rw_lock.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace velmoxia::runtime {

struct AsyncRwLock::Waiter {
    explicit Waiter(bool wants_write) : writer(wants_write) {}
    virtual ~Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Resumes the waiting task through its own executor. Called with the internal mutex released.
    virtual void complete() = 0;

    const bool writer;
};

template <class Handler>
struct AsyncRwLock::WaiterFor final : AsyncRwLock::Waiter {
    WaiterFor(bool wants_write, Handler h)
        : Waiter(wants_write),
          handler(std::move(h)),
          // Keeps the task's executor from running out of work while the task sits in the queue.
          work(asio::prefer(asio::get_associated_executor(handler),
                            asio::execution::outstanding_work.tracked)) {}

    // Moves the handler out, so it may be called once per waiter.
    void complete() override { asio::post(std::move(handler)); }

    // Must stay declared before `work`: members are initialised in declaration order, and `work`
    // is made from this handler's executor.
    Handler handler;
    decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                          asio::execution::outstanding_work.tracked)) work;
};

// Constructor and destructor are defined here, where Waiter is complete, because the queue's
// unique_ptrs need its full type to delete it.
AsyncRwLock::AsyncRwLock() = default;
AsyncRwLock::~AsyncRwLock() = default;

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
    if (!try_acquire(false)) {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                enqueue(std::make_unique<WaiterFor<decltype(handler)>>(false, std::move(handler)));
            },
            asio::use_awaitable);
    }
    // Both paths arrive with the reader already counted, so the guard's constructor must not count
    // it again. The guard keeps a plain pointer, so the lock must outlive it.
    co_return ReadGuard(this);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
    if (!try_acquire(true)) {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                enqueue(std::make_unique<WaiterFor<decltype(handler)>>(true, std::move(handler)));
            },
            asio::use_awaitable);
    }
    co_return WriteGuard(this);
}

namespace {

// The admission rule, applied with the mutex held: nobody may pass a queued task.
bool may_enter(bool writer, bool queue_empty, std::size_t readers, bool writer_holds) {
    if (!queue_empty || writer_holds) return false;
    return !writer || readers == 0;
}

}  // namespace

bool AsyncRwLock::try_acquire(bool writer) {
    std::lock_guard lock(mutex_);
    if (!may_enter(writer, queue_.empty(), readers_, writer_)) return false;
    if (writer) {
        writer_ = true;
    } else {
        ++readers_;
    }
    return true;
}

void AsyncRwLock::enqueue(std::unique_ptr<Waiter> waiter) {
    {
        std::lock_guard lock(mutex_);
        // The lock may have been released between the failed try and this call.
        if (!may_enter(waiter->writer, queue_.empty(), readers_, writer_)) {
            queue_.push_back(std::move(waiter));
            return;
        }
        if (waiter->writer) {
            writer_ = true;
        } else {
            ++readers_;
        }
    }
    waiter->complete();
}

// Call with the mutex held. With R1, R2, W, R3 queued and the lock free, it admits R1 and R2 and
// stops at W; once both have left, W enters alone and R3 keeps waiting.
std::vector<std::unique_ptr<AsyncRwLock::Waiter>> AsyncRwLock::admit_locked() {
    std::vector<std::unique_ptr<Waiter>> admitted;
    while (!queue_.empty() && !writer_) {
        auto& next = queue_.front();
        if (next->writer) {
            if (readers_ == 0) {
                writer_ = true;
                admitted.push_back(std::move(next));
                queue_.pop_front();
            }
            // Stops at a writer whether or not it was admitted, so readers behind it cannot
            // overtake.
            break;
        }
        ++readers_;
        admitted.push_back(std::move(next));
        queue_.pop_front();
    }
    return admitted;
}

void AsyncRwLock::release_read() {
    std::vector<std::unique_ptr<Waiter>> admitted;  // (empty, it costs nothing: most releases admit nobody)
    {
        std::lock_guard lock(mutex_);
        --readers_;
        // While readers hold the lock, the head of the queue can only be a writer, so there is
        // nobody to admit until the last one leaves.
        if (readers_ == 0) admitted = admit_locked();
    }
    // Runs after the mutex is released, so posting a handler never happens under it.
    for (auto& waiter : admitted) waiter->complete();
}

void AsyncRwLock::release_write() {
    std::vector<std::unique_ptr<Waiter>> admitted;
    {
        std::lock_guard lock(mutex_);
        writer_ = false;
        admitted = admit_locked();
    }
    for (auto& waiter : admitted) waiter->complete();
}

// ---- guards ----

AsyncRwLock::ReadGuard::ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

AsyncRwLock::ReadGuard& AsyncRwLock::ReadGuard::operator=(ReadGuard&& other) noexcept {
    if (this != &other) {
        // Gives up the lock held so far before taking over the other one; otherwise its reader
        // count would never drop.
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

AsyncRwLock::ReadGuard::~ReadGuard() { unlock(); }

void AsyncRwLock::ReadGuard::unlock() {
    // Clears the pointer first, so a second unlock, or the destructor after an early unlock, does
    // nothing.
    if (auto* lock = std::exchange(lock_, nullptr)) lock->release_read();
}

AsyncRwLock::WriteGuard::WriteGuard(WriteGuard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)) {}

AsyncRwLock::WriteGuard& AsyncRwLock::WriteGuard::operator=(WriteGuard&& other) noexcept {
    if (this != &other) {
        // Without this release the old lock's writer flag would stay set and block everyone after
        // it.
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

AsyncRwLock::WriteGuard::~WriteGuard() { unlock(); }

void AsyncRwLock::WriteGuard::unlock() {
    if (auto* lock = std::exchange(lock_, nullptr)) lock->release_write();
}

}  // namespace velmoxia::runtime
