// Poisonable<T, Mutex>: a value behind a blocking lock that remembers a failed critical section.
//
// Every access runs a callable on the value with the lock held. When an exception leaves the
// callable, the value may be half-changed, so the poison mark is set (still under the lock) and the
// exception goes on to the caller. The mark is never cleared: from then on no callable runs and
// `read`/`write` answer false, which the owner turns into its "empty" answer.
//
// The lock is held only for the callable; never call back into the same Poisonable from inside it.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace velmoxia {

template <class T, class Mutex = std::shared_mutex>
class Poisonable {
  public:
    Poisonable() = default;
    explicit Poisonable(T value) : value_(std::move(value)) {}
    Poisonable(const Poisonable&) = delete;
    Poisonable& operator=(const Poisonable&) = delete;

    // Exclusive access. False, without running `fn`, when the lock is poisoned.
    template <class F>
    bool write(F&& fn) {
        std::unique_lock lock(mutex_);
        return run(std::forward<F>(fn), value_);
    }

    // Shared access where the mutex allows it (a plain mutex is taken exclusively).
    template <class F>
    bool read(F&& fn) const {
        if constexpr (requires(Mutex & m) { m.lock_shared(); }) {
            std::shared_lock lock(mutex_);
            return run(std::forward<F>(fn), static_cast<const T&>(value_));
        } else {
            std::unique_lock lock(mutex_);
            return run(std::forward<F>(fn), static_cast<const T&>(value_));
        }
    }

    [[nodiscard]] bool poisoned() const { return poisoned_.load(); }

  private:
    template <class F, class V>
    bool run(F&& fn, V& value) const {
        if (poisoned_.load()) return false;
        try {
            std::forward<F>(fn)(value);
        } catch (...) {
            poisoned_.store(true);
            throw;
        }
        return true;
    }

    mutable Mutex mutex_;
    mutable std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace velmoxia
