// Events: named JSON payloads pushed from native code to the page.
//
// An `EventSink` is where delivered events go. The window's sink queues them to the main thread in
// the order `deliver` was called, so events emitted one after the other by one task arrive in that
// order; tests use a recording sink. `Emitter` checks the name and turns the payload into JSON text
// once before handing it on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velmoxia {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Called from any thread; must not block on the page.
    virtual void deliver(std::string name, std::string payload_json) = 0;
};

// Every character a letter or digit of any script, or one of '-', '/', ':' and '_'.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

class Emitter {
  public:
    explicit Emitter(std::shared_ptr<EventSink> sink);

    // Fails with "only alphanumeric, '-', '/', ':', '_' permitted for event names: {}" and delivers
    // nothing when the name has any other character.
    Result<void> emit(std::string_view name, const Json& payload) const;

  private:
    std::shared_ptr<EventSink> sink_;
};

}  // namespace velmoxia
