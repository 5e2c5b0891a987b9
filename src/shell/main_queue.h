// The one FIFO queue from any thread to the main thread.
//
// Replies to the page and events for it both travel here, so whatever one thread posts runs on the
// main thread in the order it was posted. A GLib source attached to the main context drains the
// queue: each turn takes the tasks posted so far (up to a batch's weight), runs them in order, then
// calls the batch hook (the bridge sends the page everything the batch produced in one script).
//
// Bounds, so that a page that falls behind slows its producers instead of filling memory:
// - a drain follows a heavy one (at least `light_batch` of weight) by at least a frame: answers and
//   small events go at once (a chain of requests, each waiting for the answer before, is not held
//   back a frame a step), a stream of output reaches the page at most once per frame, in one script;
// - one drain takes tasks until their weight (their payload bytes, as the poster gives it) reaches
//   `batch_weight`, at least one task; the rest waits for the next frame;
// - a thread other than the main thread that posts while more than `queued_weight` waits is held
//   until the main thread has drained enough (a task heavier than that alone waits for an empty
//   queue). The main thread itself is never held: it is the one that drains.
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmoxia::shell {

struct MainQueueLimits {
    std::chrono::microseconds frame{16'667};   // least time between a heavy drain and the next
    std::size_t light_batch = 64u << 10;        // bytes of payload below which a drain is not heavy
    std::size_t batch_weight = 8u << 20;        // bytes of payload one drain takes
    std::size_t queued_weight = 64u << 20;      // bytes of payload that may wait
};

class MainQueue {
  public:
    using Task = std::function<void()>;

    // Attaches the draining source to `context` (the default main context when null). The thread
    // that creates the queue is the one that drains it.
    explicit MainQueue(GMainContext* context = nullptr, MainQueueLimits limits = {});
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Any thread. `weight`: the payload bytes the task carries to the page. Off the main thread it
    // may wait for room (see above); it never waits for anything else.
    void post(Task task, std::size_t weight = 0);

    // Main thread only: called after every drained batch.
    void set_batch_hook(std::function<void()> hook);

    // Payload bytes waiting (for tests and diagnostics).
    [[nodiscard]] std::size_t queued_weight() const;

  private:
    struct Source;
    struct Entry {
        Task task;
        std::size_t weight;
    };
    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    // Whether a drain may run now; otherwise how long until it may (milliseconds, -1: nothing waits).
    bool due(gint* timeout) const;
    void drain();

    GMainContext* context_;
    MainQueueLimits limits_;
    std::thread::id main_thread_;
    GSource* source_ = nullptr;
    mutable std::mutex lock_;
    std::condition_variable room_;
    std::deque<Entry> tasks_;  // guarded by lock_
    std::size_t weight_ = 0;   // guarded by lock_
    std::atomic<bool> ready_{false};
    std::chrono::steady_clock::time_point last_drain_{};  // main thread
    std::size_t last_batch_weight_ = 0;                    // main thread
    std::function<void()> batch_hook_;
};

}  // namespace velmoxia::shell
