// The one FIFO queue from any thread to the main thread.
//
// Replies to the page and events for it both travel here, so whatever one thread posts runs on the
// main thread in the order it was posted. A GLib source attached to the main context drains the
// queue: each turn takes every task posted so far, runs them in order, then calls the batch hook
// (the bridge sends the page everything the batch produced in one go).
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmoxia::shell {

class MainQueue {
  public:
    using Task = std::function<void()>;

    // Attaches the draining source to `context` (the default main context when null).
    explicit MainQueue(GMainContext* context = nullptr);
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Any thread. Never blocks on the main thread.
    void post(Task task);

    // Main thread only: called after every drained batch.
    void set_batch_hook(std::function<void()> hook);

  private:
    struct Source;
    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    void drain();

    GMainContext* context_;
    GSource* source_ = nullptr;
    std::mutex lock_;
    std::deque<Task> tasks_;  // guarded by lock_
    std::atomic<bool> ready_{false};
    std::function<void()> batch_hook_;
};

}  // namespace velmoxia::shell
