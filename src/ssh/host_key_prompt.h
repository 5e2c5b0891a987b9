// Questions to the user about a server's host key, and their answers.
//
// A connect that meets an unknown or changed key opens a `HostKeyQuestion`: its request id goes into
// a process-wide table of waiting questions (PENDING) before the "ssh:host_key_prompt" event is
// emitted, and leaves it when the wait ends. `ssh_host_key_respond` hands the user's answer to
// `resolve_host_key_prompt`, which takes the entry out and delivers the answer; an answer for an id
// that is no longer (or never was) waiting is answered false. The table's lock is held for single
// insertions and removals only, never across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velmoxia::ssh {

// The payload of "ssh:host_key_prompt".
struct HostKeyPrompt {
    std::string request_id;
    std::string host;
    std::uint16_t port = 0;
    std::string algorithm;
    std::string fingerprint;
    std::string status;                          // "unknown" or "changed"
    std::optional<std::string> old_fingerprint;  // "changed" only

    // Members in the order above; "old_fingerprint" is null when absent.
    [[nodiscard]] Json to_json() const;
};

// One waiting question; the entry leaves PENDING when this is dropped (if no answer took it).
class HostKeyQuestion {
  public:
    explicit HostKeyQuestion(std::string request_id);
    ~HostKeyQuestion();
    HostKeyQuestion(const HostKeyQuestion&) = delete;
    HostKeyQuestion& operator=(const HostKeyQuestion&) = delete;

    // Blocks the calling thread until an answer arrives, `limit` passes or `stop` is set (looked at
    // every 100 ms). Nothing when no answer came. After it returns, later answers are refused.
    std::optional<bool> wait(std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr);

    // Takes the entry out of PENDING now (the question could not be asked).
    void withdraw();

    struct Slot;

  private:
    std::string request_id_;
    std::shared_ptr<Slot> slot_;
};

// Delivers the user's answer. True when a waiting question received it.
bool resolve_host_key_prompt(std::string_view request_id, bool accept);

}  // namespace velmoxia::ssh
