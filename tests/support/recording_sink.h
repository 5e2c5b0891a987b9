// An EventSink that keeps every delivered event in order, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/events.h"

namespace velmoxia::testing {

// Events are stored and read under one mutex, since they may be delivered on other threads than
// the test's.
class RecordingSink : public EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    void deliver(std::string name, std::string payload_json) override {
        std::lock_guard lock(mu_);
        events_.push_back({std::move(name), std::move(payload_json)});
        cv_.notify_all();
    }

    // Returns a copy, so a test can walk it while more events arrive.
    [[nodiscard]] std::vector<Event> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }

    // Counts all events since construction, so ones delivered before the call count too; false
    // means the limit passed first.
    bool wait_for_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

}  // namespace velmoxia::testing
