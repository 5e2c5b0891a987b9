/*
 * Carries the page's requests to native code, and answers and events back to the page. A message
 * enters at on_message, which serves shell requests itself and hands other commands to the
 * dispatcher along with answer functions bound to the request's id. Answers and events become text
 * entries on the thread that produces them, cross to the main thread through the queue and gather
 * in one batch, which the queue's batch hook sends by calling flush. Until attach supplies a view,
 * messages are dropped and entries discarded. A generation number ties each answer to the page
 * that asked for it.
 */
#include "shell/bridge.h"
#include "shell/object_ptr.h"

#include <fmt/format.h>

#include <random>
#include <utility>

#include "base/log.h"
#include "shell/page_batch.h"
#include "shell/permissions.h"
#include "shell/window_ops.h"

namespace velmoxia::shell {

namespace {

constexpr std::string_view kLogTarget = "app_lib::shell";

// Writes four random values as eight zero-padded hex digits each (0x1f gives "0000001f"), so the
// token is 32 characters of 0-9 and a-f. Such text needs no escaping inside the script's string
// literal.
std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", device());
    return token;
}

// Replies take finished JSON text, so a plain message has to be quoted and escaped before it is
// passed as an error.
std::string json_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

// What every batch runs in the page, with the batch's text as the string argument `batch`.
constexpr std::string_view kDeliverBody = "window.__VELMOXIA_IPC__.deliver(batch)";

// The receiving end of the page: defined once per document, before the page's own scripts, and not
// replaceable by them.
constexpr std::string_view kUserScript = R"JS((() => {
  if (window.__VELMOXIA_IPC__) return;
  const channel = window.webkit.messageHandlers.velmoxia;
  const token = "@TOKEN@";
  let receiver = null;
  Object.defineProperty(window, '__VELMOXIA_IPC__', {
    value: Object.freeze({
      post(message) { channel.postMessage(token + message); },
      connect(r) { receiver = r; },
      deliver(batch) { if (receiver) receiver.deliver(batch); },
    }),
  });
})();
)JS";

}  // namespace

Bridge::Bridge(std::shared_ptr<MainQueue> queue, std::shared_ptr<Dispatcher> dispatcher,
               std::string window_label)
    : queue_(std::move(queue)),
      dispatcher_(std::move(dispatcher)),
      window_label_(std::move(window_label)),
      token_(random_token()) {
    // Queue tasks only add entries to batch_; this hook is what sends them, so the entries of one
    // drain share a single call into the page.
    queue_->set_batch_hook([this] { flush(); });
}

std::string Bridge::user_script() const {
    std::string script(kUserScript);
    // 7 is the length of "@TOKEN@". The placeholder must stay in kUserScript: if find came back
    // with npos, replace would throw.
    script.replace(script.find("@TOKEN@"), 7, token_);
    return script;
}

void Bridge::attach(WebKitWebView* view, WindowOps* window_ops) {
    view_ = view;
    window_ops_ = window_ops;
}

bool Bridge::showing_own_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && std::string_view(uri).starts_with(kPageOrigin);
}

void Bridge::on_page_committed() {
    // An answer still under way for the old page carries the old number, say 1, and send_reply
    // drops it on comparing it with 2. Without this it could settle a request of the new page that
    // happens to use the same id.
    ++generation_;
    listeners_.clear();
}

void Bridge::on_message(std::string_view text) {
    if (!text.starts_with(token_) || !showing_own_page()) {
        log::warn(kLogTarget, "dropped a bridge message that did not come from the page's own top frame");
        return;
    }
    text.remove_prefix(token_.size());
    // With exceptions off, unparsable text gives a discarded value, which is_object() rejects.
    // Each contains() test must precede its lookup, because operator[] on a non-const object would
    // insert a missing key.
    Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
        !message.contains("cmd") || !message["cmd"].is_string()) {
        log::warn(kLogTarget, "dropped a malformed bridge message");
        return;
    }
    const auto id = message["id"].get<std::int64_t>();
    std::string name = message["cmd"].get<std::string>();
    const bool raw = message.value("raw", false);
    Reply reply = make_reply(id);

    if (name.starts_with(kShellServicePrefix)) {
        // A raw request has no arguments, so the service receives null. A find on null returns
        // end(), which makes listen and unlisten answer with their error message.
        handle_shell_request(name, raw ? Json(nullptr) : message.value("args", Json::object()), reply);
        return;
    }
    // The body stays nullopt for a raw request, which keeps it distinct from a command sent
    // without "args", whose body is an empty object.
    CommandRequest request{name, std::nullopt, reply, make_bytes_reply(id), make_packed_reply(id), make_packed_part(id)};
    if (!raw) request.body = message.contains("args") ? std::move(message["args"]) : Json::object();
    // The request holds its own copies of name and reply, so both can still be used here after the
    // move to answer a declined command.
    if (!dispatcher_->dispatch(std::move(request))) reply(false, json_string(not_found_message(name)));
}

// Each answer is called once, from any thread, which also writes its entry; the entry travels to
// the page through the queue like every event.
std::function<void(std::string)> Bridge::entry_poster() {
    // The generation is copied now, on the main thread, because generation_ may have moved on by
    // the time the answer comes. The shared queue pointer keeps the queue alive for as long as
    // another thread holds the answer function.
    return [this, queue = queue_, generation = generation_](std::string entry) {
        const auto weight = entry.size();
        queue->post([this, generation, entry = std::move(entry)] { send_reply(generation, entry); }, weight);
    };
}

Reply Bridge::make_reply(std::int64_t id) {
    return [post = entry_poster(), id](bool ok, std::string json_text) { post(reply_entry(id, ok, json_text)); };
}

BytesReply Bridge::make_bytes_reply(std::int64_t id) {
    return [post = entry_poster(), id](std::string bytes) {
        std::string entry = bytes_reply_entry(id, bytes);
        bytes = std::string();  // the bytes' memory goes before the entry is queued
        post(std::move(entry));
    };
}

PackedReply Bridge::make_packed_reply(std::int64_t id) {
    return [post = entry_poster(), id](std::string packed_text) {
        std::string entry = packed_reply_entry(id, packed_text);
        // Assigning an empty string gives the buffer back, whereas clear() would keep its capacity
        // while the entry is being posted.
        packed_text = std::string();
        post(std::move(entry));
    };
}

PackedReply Bridge::make_packed_part(std::int64_t id) {
    return [post = entry_poster(), id](std::string packed_part) { post(packed_part_entry(id, packed_part)); };
}

void Bridge::send_reply(std::uint64_t generation, const std::string& entry) {
    if (generation != generation_ || !view_) return;  // the page that asked is gone
    batch_.add(entry);
}

void Bridge::deliver_event(const std::string& name, const std::string& entry) {
    // Checked when the queued task runs, not when the event was raised, so a page that began
    // listening in between still receives it.
    if (!view_ || !listeners_.contains(name)) return;
    batch_.add(entry);
}

void Bridge::flush() {
    if (batch_.empty() || !view_) return;
    std::string text = batch_.take_text();
    // A GVariant string must be UTF-8 without NULs: the entries' JSON always is (invalid UTF-8 is
    // replaced where it is written, NUL escaped); mended here rather than dropped if one ever is not.
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        log::warn(kLogTarget, "a page batch held invalid UTF-8 or a NUL; replaced");
        // Passing the length keeps the text that follows an embedded NUL. The result is a new
        // NUL-terminated string that has to be freed here.
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        text = valid;
        g_free(valid);
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "batch", g_variant_new_string(text.c_str()));
    // The call only reads its arguments (it takes no reference, floating or not), so they are held
    // by a reference of our own and dropped when it returns. Handed over floating, they were never
    // freed, and with them a copy of every batch the page was sent.
    const VariantPtr arguments(g_variant_ref_sink(g_variant_dict_end(&args)));
    // The length -1 makes WebKit read up to the terminating NUL, so kDeliverBody must remain a
    // view of a whole literal. No callback is given, so nothing waits for the script to finish.
    webkit_web_view_call_async_javascript_function(view_, kDeliverBody.data(), -1, arguments.get(), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

void Bridge::handle_shell_request(const std::string& name, const Json& args, const Reply& reply) {
    // Permission is settled before any operation is chosen, so a refused request adds no listener
    // and touches no window.
    if (!is_granted(page_permissions(), name, window_label_, showing_own_page())) {
        reply(false, json_string(refusal_message(name)));
        return;
    }
    const auto request = parse_shell_request(name);
    // Starting from a failure means that a granted name matching no branch, or a window request
    // without window operations attached, still gets an answer.
    Result<Json> result = fail(fmt::format("{} is not available", name));
    if (request->service == "window" && window_ops_ && WindowOps::handles(request->operation)) {
        result = window_ops_->perform(request->operation, args);
    } else if (request->service == "event" && request->operation == "listen") {
        result = listen(args);
    } else if (request->service == "event" && request->operation == "unlisten") {
        result = unlisten(args);
    }
    if (result) {
        reply(true, to_json_text(*result));
    } else {
        reply(false, json_string(result.error()));
    }
}

Result<Json> Bridge::listen(const Json& args) {
    const auto event = args.find("event");
    const auto handler = args.find("handler");
    if (event == args.end() || !event->is_string() || handler == args.end() ||
        !handler->is_number_integer()) {
        return fail("listen needs an event name and a handler id");
    }
    const auto& name = event->get_ref<const std::string&>();
    if (!is_valid_event_name(name)) {
        return fail(fmt::format("only alphanumeric, '-', '/', ':', '_' permitted for event names: {}", name));
    }
    listeners_[name].insert(handler->get<std::int64_t>());
    // The handler id doubles as the "eventId" that unlisten expects: listening with handler 7
    // returns 7. Registering the same handler twice leaves one entry in the set.
    return Json(handler->get<std::int64_t>());
}

Result<Json> Bridge::unlisten(const Json& args) {
    const auto event = args.find("event");
    const auto id = args.find("eventId");
    if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number_integer()) {
        return fail("unlisten needs an event name and a handler id");
    }
    if (auto it = listeners_.find(event->get<std::string>()); it != listeners_.end()) {
        it->second.erase(id->get<std::int64_t>());
        // deliver_event looks only for the name, so an emptied set has to go or events would still
        // be sent to a page with no handler. Removing an unknown name or id is not an error and
        // also answers null.
        if (it->second.empty()) listeners_.erase(it);
    }
    return Json(nullptr);
}

// The sink and its queued tasks share one cell holding the bridge pointer. A task reads the cell
// when it runs, so an event queued before attach is still delivered if the bridge is attached by
// then; otherwise it is discarded.
PageEventSink::PageEventSink(std::shared_ptr<MainQueue> queue)
    : queue_(std::move(queue)), bridge_(std::make_shared<Bridge*>(nullptr)) {}

void PageEventSink::deliver(std::string name, std::string payload_json) {
    std::string entry = event_entry(name, payload_json);
    payload_json.clear();
    // Measured before the call, because the lambda in the argument list moves the entry away.
    const auto weight = entry.size();
    queue_->post(
        [bridge = bridge_, name = std::move(name), entry = std::move(entry)] {
            if (*bridge) (*bridge)->deliver_event(name, entry);
        },
        weight);
}

void PageEventSink::attach(Bridge* bridge) { *bridge_ = bridge; }

}  // namespace velmoxia::shell
