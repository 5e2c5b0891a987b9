#include "ssh/host_key_prompt.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace velmoxia::ssh {

struct HostKeyQuestion::Slot {
    std::mutex lock;
    std::condition_variable answered;
    std::optional<bool> answer;
    bool receiver_gone = false;
};

namespace {

struct PendingTable {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<HostKeyQuestion::Slot>, std::less<>> slots;
};

PendingTable& pending() {
    static PendingTable table;
    return table;
}

std::shared_ptr<HostKeyQuestion::Slot> take(std::string_view request_id) {
    auto& table = pending();
    std::lock_guard guard(table.lock);
    const auto it = table.slots.find(request_id);
    if (it == table.slots.end()) return nullptr;
    auto slot = std::move(it->second);
    table.slots.erase(it);
    return slot;
}

}  // namespace

Json HostKeyPrompt::to_json() const {
    Json out = Json::object();
    out["request_id"] = request_id;
    out["host"] = host;
    out["port"] = port;
    out["algorithm"] = algorithm;
    out["fingerprint"] = fingerprint;
    out["status"] = status;
    out["old_fingerprint"] = old_fingerprint ? Json(*old_fingerprint) : Json(nullptr);
    return out;
}

HostKeyQuestion::HostKeyQuestion(std::string request_id)
    : request_id_(std::move(request_id)), slot_(std::make_shared<Slot>()) {
    auto& table = pending();
    std::lock_guard guard(table.lock);
    table.slots[request_id_] = slot_;
}

HostKeyQuestion::~HostKeyQuestion() {
    {
        std::lock_guard guard(slot_->lock);
        slot_->receiver_gone = true;
    }
    withdraw();
}

void HostKeyQuestion::withdraw() {
    auto& table = pending();
    std::lock_guard guard(table.lock);
    const auto it = table.slots.find(request_id_);
    if (it != table.slots.end() && it->second == slot_) table.slots.erase(it);
}

std::optional<bool> HostKeyQuestion::wait(std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock guard(slot_->lock);
    while (!slot_->answer) {
        if (stop != nullptr && stop->load()) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto slice =
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100));
        slot_->answered.wait_for(guard, slice);
    }
    slot_->receiver_gone = true;
    return slot_->answer;
}

bool resolve_host_key_prompt(std::string_view request_id, bool accept) {
    const auto slot = take(request_id);
    if (!slot) return false;
    {
        std::lock_guard guard(slot->lock);
        if (slot->receiver_gone || slot->answer) return false;
        slot->answer = accept;
    }
    slot->answered.notify_all();
    return true;
}

}  // namespace velmoxia::ssh
