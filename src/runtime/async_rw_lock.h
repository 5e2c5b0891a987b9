// A fair asynchronous reader-writer lock for coroutines on the worker pool.
//
// Waiters are served strictly first come, first served: a queued writer holds back every reader
// that arrives after it, and a run of readers queued together is admitted together. A task that
// has to wait suspends and frees its worker thread; when its turn comes it is resumed through its
// own executor (posted, never run inline by the releasing thread). A guard may be held across
// suspension points; the lock has no poison mark. Guards are move-only and release on destruction.
//
// The lock may be used from any number of threads. Waiting for it does not react to cancellation:
// a task that asked for the lock gets it in its turn.
//
//     auto guard = co_await lock.write();
//     registry.erase(id);
//     co_await session->close();   // still held
//     // released when `guard` goes
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <vector>
#include <memory>
#include <mutex>

namespace velmoxia::runtime {

class AsyncRwLock {
  public:
    class ReadGuard;
    class WriteGuard;

    AsyncRwLock();
    ~AsyncRwLock();
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    // Shared access; waits while a writer holds the lock or any task is queued ahead.
    [[nodiscard]] asio::awaitable<ReadGuard> read();
    // Exclusive access; waits while anyone holds the lock or is queued ahead.
    [[nodiscard]] asio::awaitable<WriteGuard> write();

  private:
    // A waiting task, type-erased; defined in the source file.
    struct Waiter;
    template <class Handler>
    struct WaiterFor;

    friend class ReadGuard;
    friend class WriteGuard;

    // Takes the lock at once when the rules allow it; no suspension.
    bool try_acquire(bool writer);
    // Queues `waiter`, or completes it at once when the lock became free meanwhile.
    void enqueue(std::unique_ptr<Waiter> waiter);
    void release_read();
    void release_write();
    // Hands the lock to the waiters now at the head of the queue; returns them for posting.
    std::vector<std::unique_ptr<Waiter>> admit_locked();

    std::mutex mutex_;
    std::size_t readers_ = 0;  // readers holding the lock
    bool writer_ = false;      // a writer holds the lock
    std::deque<std::unique_ptr<Waiter>> queue_;
};

class AsyncRwLock::ReadGuard {
  public:
    ReadGuard() = default;
    ReadGuard(ReadGuard&& other) noexcept;
    ReadGuard& operator=(ReadGuard&& other) noexcept;
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard();

    [[nodiscard]] bool owns_lock() const { return lock_ != nullptr; }
    // Releases early; the guard then owns nothing.
    void unlock();

  private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_ = nullptr;
};

class AsyncRwLock::WriteGuard {
  public:
    WriteGuard() = default;
    WriteGuard(WriteGuard&& other) noexcept;
    WriteGuard& operator=(WriteGuard&& other) noexcept;
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    ~WriteGuard();

    [[nodiscard]] bool owns_lock() const { return lock_ != nullptr; }
    // Releases early; the guard then owns nothing.
    void unlock();

  private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_ = nullptr;
};

}  // namespace velmoxia::runtime
