#include "shell/main_queue.h"

#include <utility>

namespace velmoxia::shell {

struct MainQueue::Source {
    GSource base;
    MainQueue* queue;
};

namespace {

GSourceFuncs source_funcs = {};

}  // namespace

MainQueue::MainQueue(GMainContext* context) : context_(context ? context : g_main_context_default()) {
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

void MainQueue::post(Task task) {
    {
        std::lock_guard lock(lock_);
        tasks_.push_back(std::move(task));
    }
    ready_.store(true, std::memory_order_release);
    g_main_context_wakeup(context_);
}

void MainQueue::set_batch_hook(std::function<void()> hook) { batch_hook_ = std::move(hook); }

gboolean MainQueue::prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<Source*>(source)->queue->ready_.load(std::memory_order_acquire);
}

gboolean MainQueue::check(GSource* source) {
    return reinterpret_cast<Source*>(source)->queue->ready_.load(std::memory_order_acquire);
}

gboolean MainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->queue->drain();
    return G_SOURCE_CONTINUE;
}

void MainQueue::drain() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(lock_);
        ready_.store(false, std::memory_order_relaxed);
        batch.swap(tasks_);
    }
    for (auto& task : batch) task();
    if (batch_hook_ && !batch.empty()) batch_hook_();
}

}  // namespace velmoxia::shell
