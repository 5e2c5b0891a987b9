/*
 * Builds the JSON text of single entries and joins them into one array. The entry functions share
 * no state, so any thread can call them; PageBatch has no lock and belongs to one thread at a
 * time. Payloads are spliced in as they come, so the caller must pass valid JSON, while event
 * names and raw bytes are encoded here.
 */
#include "shell/page_batch.h"

#include <fmt/format.h>

#include "util/json.h"

namespace velmoxia::shell {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with padding, what the page's atob reads.
void append_base64(std::string& out, std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" gives v = 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 select "TWFu".
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    if (const auto left = bytes.size() - i; left > 0) {
        // A tail of one or two bytes is filled up with zero bits: "M" becomes "TQ==".
        const unsigned v = (byte(i) << 16) | (left == 2 ? byte(i + 1) << 8 : 0U);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += left == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
}

}  // namespace

std::string reply_entry(std::int64_t id, bool ok, std::string_view json_text) {
    std::string entry = fmt::format("[0,{},{},", id, ok);
    // The 5 spare characters cover "null" for an empty payload and the closing bracket.
    entry.reserve(entry.size() + json_text.size() + 5);
    entry.append(json_text.empty() ? std::string_view("null") : json_text);
    entry.push_back(']');
    return entry;
}

std::string bytes_reply_entry(std::int64_t id, std::string_view bytes) {
    // Base64 needs no escaping in JSON.
    std::string entry = fmt::format("[1,{},\"", id);
    // Every started group of three bytes takes four characters, so 4 bytes need 8, plus 2 for the
    // closing quote and bracket.
    entry.reserve(entry.size() + (bytes.size() + 2) / 3 * 4 + 2);
    append_base64(entry, bytes);
    entry += "\"]";
    return entry;
}

namespace {

std::string packed_entry(int kind, std::int64_t id, std::string_view packed_text) {
    std::string entry = fmt::format("[{},{},", kind, id);
    entry.reserve(entry.size() + packed_text.size() + 1);
    entry.append(packed_text);
    entry.push_back(']');
    return entry;
}

}  // namespace

std::string packed_reply_entry(std::int64_t id, std::string_view packed_text) { return packed_entry(3, id, packed_text); }

std::string packed_part_entry(std::int64_t id, std::string_view packed_part) { return packed_entry(4, id, packed_part); }

std::string event_entry(std::string_view name, std::string_view payload_json) {
    // Going through Json quotes and escapes the name, so a quote in it cannot break the array.
    std::string entry = to_json_text(Json(std::string(name)));
    entry.insert(0, "[2,");
    entry.push_back(',');
    entry.append(payload_json.empty() ? std::string_view("null") : payload_json);
    entry.push_back(']');
    return entry;
}

void PageBatch::add(std::string_view entry) {
    if (count_ == 0) {
        // clear + push_back rather than assign("["): g++ 12 at -O3 takes that assign for an
        // overlapping copy (-Wrestrict).
        text_.clear();
        text_.push_back('[');
    } else {
        text_.push_back(',');
    }
    text_.append(entry);
    ++count_;
}

std::string PageBatch::take_text() {
    if (count_ == 0) return {};
    text_.push_back(']');
    // The zero count makes the next add() open a new array; the swap below hands over the buffer
    // without copying it.
    count_ = 0;
    std::string text;
    text.swap(text_);
    return text;
}

}  // namespace velmoxia::shell
