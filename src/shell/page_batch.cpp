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
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    if (const auto left = bytes.size() - i; left > 0) {
        const unsigned v = (byte(i) << 16) | (left == 2 ? byte(i + 1) << 8 : 0U);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += left == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
}

constexpr std::string_view kScriptStart = "window.__VELMOXIA_IPC__.deliver('[";
constexpr std::string_view kScriptEnd = "]');void 0;";

}  // namespace

void append_for_js_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + text.size() / 16);
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* escape = nullptr;
        std::size_t skip = 1;
        if (c == '\\') {
            escape = "\\\\";
        } else if (c == '\'') {
            escape = "\\'";
        } else if (c == '\n') {
            escape = "\\n";
        } else if (c == '\r') {
            escape = "\\r";
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            escape = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            skip = 3;
        }
        if (escape == nullptr) continue;
        out.append(text.substr(plain, i - plain));
        out.append(escape);
        i += skip - 1;
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

std::string reply_entry(std::int64_t id, bool ok, std::string_view json_text) {
    std::string entry = fmt::format("[0,{},{},", id, ok);
    append_for_js_string(entry, json_text.empty() ? std::string_view("null") : json_text);
    entry.push_back(']');
    return entry;
}

std::string bytes_reply_entry(std::int64_t id, std::string_view bytes) {
    // Base64 needs no escaping, neither in JSON nor in the string.
    std::string entry = fmt::format("[1,{},\"", id);
    entry.reserve(entry.size() + (bytes.size() + 2) / 3 * 4 + 2);
    append_base64(entry, bytes);
    entry += "\"]";
    return entry;
}

std::string event_entry(std::string_view name, std::string_view payload_json) {
    std::string entry = "[2,";
    append_for_js_string(entry, to_json_text(Json(std::string(name))));
    entry.push_back(',');
    append_for_js_string(entry, payload_json.empty() ? std::string_view("null") : payload_json);
    entry.push_back(']');
    return entry;
}

void PageBatch::add(std::string_view entry) {
    if (count_ == 0) {
        text_.assign(kScriptStart);
    } else {
        text_.push_back(',');
    }
    text_.append(entry);
    ++count_;
}

std::string PageBatch::take_script() {
    if (count_ == 0) return {};
    text_.append(kScriptEnd);
    count_ = 0;
    std::string script;
    script.swap(text_);
    return script;
}

}  // namespace velmoxia::shell
