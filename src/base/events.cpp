/*
 * Checks an event's name, turns its payload into JSON text and passes both to the sink on the
 * caller's thread.
 */
#include "base/events.h"

#include <fmt/format.h>

#include "util/text.h"

namespace velmoxia {

// Text that is not valid UTF-8 is refused.
bool is_valid_event_name(std::string_view name) {
    auto decoded = decode_utf8_strict(name);
    if (!decoded) return false;
    for (char32_t c : *decoded) {
        if (c == U'-' || c == U'/' || c == U':' || c == U'_') continue;
        if (!is_unicode_alphanumeric(c)) return false;
    }
    return true;
}

Emitter::Emitter(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

Result<void> Emitter::emit(std::string_view name, const Json& payload) const {
    if (!is_valid_event_name(name)) {
        return fail(fmt::format("only alphanumeric, '-', '/', ':', '_' permitted for event names: {}", name));
    }
    // Without a sink a valid event is dropped and still reported as success.
    if (sink_) sink_->deliver(std::string(name), to_json_text(payload));
    return {};
}

}  // namespace velmoxia
