// What the page receives in one script: a batch of replies and events written as one JSON array
// inside one JavaScript string, which the page's bridge hands to JSON.parse.
//
// Script text is slow for JavaScriptCore to parse as object literals (a 4.5 MB listing costs
// hundreds of milliseconds), while JSON.parse of the same text takes a few; so nothing the page
// gets is a literal but the one string. Each entry is made on the thread that produced it, already
// escaped for the string, and the main thread only joins them:
//
//   [0, id, ok, payload]    the answer to request `id` (ok false: the payload is the error text)
//   [1, id, "base64"]       a successful answer that is bytes; the page turns it back into the
//                           array of numbers the command answers, never sent as "[1,2,...]"
//   [2, "name", payload]    an event
//
// Inside the string only the backslash, the apostrophe and the two JavaScript line separators
// (U+2028, U+2029) are escaped; compact JSON text holds no other character a string may not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmoxia::shell {

[[nodiscard]] std::string reply_entry(std::int64_t id, bool ok, std::string_view json_text);
[[nodiscard]] std::string bytes_reply_entry(std::int64_t id, std::string_view bytes);
[[nodiscard]] std::string event_entry(std::string_view name, std::string_view payload_json);

// Collects entries in order and writes the script that hands them to the page.
class PageBatch {
  public:
    void add(std::string_view entry);
    [[nodiscard]] bool empty() const { return count_ == 0; }
    // The script for everything added since the last take (empty when nothing was); starts over.
    [[nodiscard]] std::string take_script();

  private:
    std::string text_;
    std::size_t count_ = 0;
};

// Appends `text` to `out` escaped for a single-quoted JavaScript string.
void append_for_js_string(std::string& out, std::string_view text);

}  // namespace velmoxia::shell
