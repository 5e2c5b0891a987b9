// What the page receives in one call: a batch of replies and events written as one JSON array, which
// the page's bridge hands to JSON.parse.
//
// Script text is slow for JavaScriptCore to read (a 4.5 MB listing as object literals costs hundreds
// of milliseconds, and even as one string literal tens), while JSON.parse of the same text takes a
// few; so the batch reaches the page as a string value, never as script. Each entry is made on the
// thread that produced it, and the main thread only joins them:
//
//   [0, id, ok, payload]    the answer to request `id` (ok false: the payload is the error text)
//   [1, id, "base64"]       a successful answer that is bytes; the page turns it back into the
//                           array of numbers the command answers, never sent as "[1,2,...]"
//   [2, "name", payload]    an event
//   [3, id, packed]         a successful answer that is a listing, [folder, entries], its entries
//                           packed (RemoteListing::to_packed_text); the page unpacks them into the
//                           records, after the parts that went ahead of it
//   [4, id, packed]         a part of such a listing sent ahead while the folder is read
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmoxia::shell {

[[nodiscard]] std::string reply_entry(std::int64_t id, bool ok, std::string_view json_text);
[[nodiscard]] std::string bytes_reply_entry(std::int64_t id, std::string_view bytes);
[[nodiscard]] std::string packed_reply_entry(std::int64_t id, std::string_view packed_text);
[[nodiscard]] std::string packed_part_entry(std::int64_t id, std::string_view packed_part);
[[nodiscard]] std::string event_entry(std::string_view name, std::string_view payload_json);

// Collects entries in order and writes the script that hands them to the page.
class PageBatch {
  public:
    void add(std::string_view entry);
    [[nodiscard]] bool empty() const { return count_ == 0; }
    // The JSON array of everything added since the last take (empty when nothing was); starts over.
    [[nodiscard]] std::string take_text();

  private:
    std::string text_;
    std::size_t count_ = 0;
};

}  // namespace velmoxia::shell
