// The command dispatcher: the single handler for every command request of the page.
//
// `dispatch` runs on the main thread. It matches the name exactly against the command table; an
// unknown name returns false and the caller answers not_found_message(name). The four inline commands
// run to completion before `dispatch` returns; every other command becomes a detached coroutine on
// the worker pool. Each request's reply is called exactly once, possibly from a worker thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "util/json.h"

namespace velmoxia {

class AppState;

// ok = true: `json_text` is the result; ok = false: it is the error, a JSON string.
using Reply = std::function<void(bool ok, std::string json_text)>;
// A successful answer that is bytes (a command answering an array of numbers), handed over raw.
using BytesReply = std::function<void(std::string bytes)>;
// A successful answer in the packed form only the page's bridge reads (see packed_json).
using PackedReply = std::function<void(std::string packed_text)>;

struct CommandRequest {
    std::string name;
    // The request body; nullopt when the page sent raw bytes instead of JSON.
    std::optional<Json> body;
    Reply reply;
    // When set, bytes results go here instead of `reply` as "[1,2,...]"; every other answer (and
    // every failure) still goes to `reply`. Exactly one of the two is called, once.
    BytesReply reply_bytes = nullptr;
    // When set, the caller reads packed answers: a command may answer one (a large listing), and it
    // goes here instead of `reply`. Still exactly one of them is called, once.
    PackedReply reply_packed = nullptr;
    // With reply_packed: parts of a packed answer sent ahead of it, each before the answer.
    PackedReply reply_part = nullptr;
};

[[nodiscard]] std::string not_found_message(std::string_view name);  // "Command {} not found"

class Dispatcher {
  public:
    Dispatcher(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app);

    // True when the name is in the table: the request is consumed and will be answered.
    bool dispatch(CommandRequest request);

  private:
    std::shared_ptr<AppState> state_;
    std::shared_ptr<AppHandle> app_;
};

}  // namespace velmoxia
