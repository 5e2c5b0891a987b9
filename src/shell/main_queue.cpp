/*
 * Runs tasks posted from any thread in batches on a GLib main loop. post() appends under lock_,
 * raises ready_ and wakes the context; GLib then asks prepare() and check(), both answered by
 * due(), and calls dispatch(), which drains. ready_ lets due() answer without taking lock_.
 */
#include "shell/main_queue.h"

#include <utility>

namespace velmoxia::shell {

// GLib allocates this block and hands it back as a GSource*, so base must stay the first member
// for the casts to hold.
struct MainQueue::Source {
    GSource base;
    MainQueue* queue;
};

namespace {

GSourceFuncs source_funcs = {};

}  // namespace

MainQueue::MainQueue(GMainContext* context, MainQueueLimits limits)
    : context_(context ? context : g_main_context_default()),
      limits_(limits),
      main_thread_(std::this_thread::get_id()) {
    source_funcs.prepare = &MainQueue::prepare;
    source_funcs.check = &MainQueue::check;
    source_funcs.dispatch = &MainQueue::dispatch;
    source_ = g_source_new(&source_funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->queue = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_name(source_, "velmoxia main queue");
    g_source_attach(source_, context_);
}

MainQueue::~MainQueue() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

void MainQueue::post(Task task, std::size_t weight) {
    {
        std::unique_lock lock(lock_);
        if (std::this_thread::get_id() != main_thread_) {
            // An empty queue admits a task of any weight; without that, one heavier than the limit
            // would wait forever.
            room_.wait(lock, [&] { return weight_ == 0 || weight_ + weight <= limits_.queued_weight; });
        }
        tasks_.push_back({std::move(task), weight});
        weight_ += weight;
    }
    ready_.store(true, std::memory_order_release);
    g_main_context_wakeup(context_);
}

std::size_t MainQueue::queued_weight() const {
    std::lock_guard lock(lock_);
    return weight_;
}

void MainQueue::set_batch_hook(std::function<void()> hook) { batch_hook_ = std::move(hook); }

bool MainQueue::due(gint* timeout) const {
    if (!ready_.load(std::memory_order_acquire)) {
        *timeout = -1;
        return false;
    }
    // With the default limits, 70,000 bytes drained 5 ms ago leave 11.667 ms, rounded up to 12 so
    // the loop does not wake too early.
    const auto left = last_drain_ + limits_.frame - std::chrono::steady_clock::now();
    if (last_batch_weight_ < limits_.light_batch || left <= std::chrono::steady_clock::duration::zero()) {
        *timeout = 0;
        return true;
    }
    *timeout = static_cast<gint>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    return false;
}

gboolean MainQueue::prepare(GSource* source, gint* timeout) {
    return reinterpret_cast<Source*>(source)->queue->due(timeout);
}

gboolean MainQueue::check(GSource* source) {
    gint timeout = 0;
    return reinterpret_cast<Source*>(source)->queue->due(&timeout);
}

gboolean MainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->queue->drain();
    return G_SOURCE_CONTINUE;
}

void MainQueue::drain() {
    last_drain_ = std::chrono::steady_clock::now();
    std::deque<Entry> batch;
    {
        std::lock_guard lock(lock_);
        std::size_t taken = 0;
        // With the 8 MiB default and three 5 MiB tasks, two are taken (10 MiB) and the third
        // stays.
        while (!tasks_.empty() && (batch.empty() || taken < limits_.batch_weight)) {
            taken += tasks_.front().weight;
            batch.push_back(std::move(tasks_.front()));
            tasks_.pop_front();
        }
        weight_ -= taken;
        last_batch_weight_ = taken;
        ready_.store(!tasks_.empty(), std::memory_order_relaxed);
    }
    // Wakes all waiters, since each may need a different amount of room.
    room_.notify_all();
    // lock_ is free by now, so a task may itself call post(); what it posts goes to a later batch.
    for (auto& entry : batch) entry.task();
    if (batch_hook_ && !batch.empty()) batch_hook_();
}

}  // namespace velmoxia::shell
