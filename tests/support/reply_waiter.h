// Collects the replies of dispatched requests, for tests: each reply with the thread it came from.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatcher.h"

namespace velmoxia::testing {

struct ReplyRecord {
    bool ok;
    std::string json;
    std::thread::id thread;
};

class ReplyWaiter {
public:
    Reply reply() {
        return [this](bool ok, std::string json) {
            std::lock_guard lock(mu_);
            replies_.push_back({ok, std::move(json), std::this_thread::get_id()});
            cv_.notify_all();
        };
    }

    // The first reply, waiting up to `limit`.
    std::optional<ReplyRecord> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [&] { return !replies_.empty(); })) return std::nullopt;
        return replies_.front();
    }

    [[nodiscard]] std::size_t count() const {
        std::lock_guard lock(mu_);
        return replies_.size();
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<ReplyRecord> replies_;
};

}  // namespace velmoxia::testing
