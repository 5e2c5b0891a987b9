// The bridge between the page and the native half, on the main thread.
//
// Page -> native: a WebKit script message handler "velmoxia". A script injected at document start
// into the top frame of app://localhost pages only holds this run's random token and prefixes every
// message with it; messages without it, or arriving while the view shows anything but our own
// origin, are dropped. A message is JSON: {"id": n, "cmd": name, "args": {...}} or, for raw bytes,
// {"id": n, "cmd": name, "raw": true}.
//
// Names beginning "plugin:" are the shell's own services, checked against the page permission
// table; every other name goes to the dispatcher ("Command {} not found" when it declines).
//
// Native -> page: replies and events are posted to the one MainQueue, from any thread, each already
// written as an entry of a page batch (shell/page_batch.h) by the thread that produced it; each
// drained batch is sent as one `webkit_web_view_call_async_javascript_function` of the injected
// `window.__VELMOXIA_IPC__.deliver(batch)`, the batch's JSON text passed as its string argument
// (never as script text for the engine to read), which the page hands to JSON.parse, entries in
// posting order. Bytes results travel as base64 inside that text.
// Replies to requests of an earlier page (the page was reloaded) are dropped, and a reload forgets
// the page's listeners; events go only to names the current page listens to.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lib/dispatcher.h"
#include "base/events.h"
#include "shell/main_queue.h"
#include "shell/page_batch.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::shell {

class WindowOps;

inline constexpr std::string_view kMessageHandlerName = "velmoxia";
inline constexpr std::string_view kPageOrigin = "app://localhost/";

class Bridge {
  public:
    // The bridge lives until the process ends: tasks on the queue refer to it.
    Bridge(std::shared_ptr<MainQueue> queue, std::shared_ptr<Dispatcher> dispatcher,
           std::string window_label);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The script to inject at document start, top frame, app:// pages only.
    [[nodiscard]] std::string user_script() const;

    // Main thread; the view and the window operations outlive the bridge's use of them.
    void attach(WebKitWebView* view, WindowOps* window_ops);

    // Main thread: one message of the "velmoxia" handler.
    void on_message(std::string_view text);

    // Main thread: a new document was committed in the view.
    void on_page_committed();

    // Main thread: an event from the queue, written as its batch entry.
    void deliver_event(const std::string& name, const std::string& entry);

  private:
    std::function<void(std::string entry)> entry_poster();
    Reply make_reply(std::int64_t id);
    BytesReply make_bytes_reply(std::int64_t id);
    PackedReply make_packed_reply(std::int64_t id);
    PackedReply make_packed_part(std::int64_t id);
    void send_reply(std::uint64_t generation, const std::string& entry);
    void handle_shell_request(const std::string& name, const Json& args, const Reply& reply);
    Result<Json> listen(const Json& args);
    Result<Json> unlisten(const Json& args);
    [[nodiscard]] bool showing_own_page() const;
    void flush();

    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Dispatcher> dispatcher_;
    std::string window_label_;
    std::string token_;
    WebKitWebView* view_ = nullptr;
    WindowOps* window_ops_ = nullptr;
    std::uint64_t generation_ = 1;  // which page a request came from
    std::unordered_map<std::string, std::unordered_set<std::int64_t>> listeners_;
    PageBatch batch_;  // the batch being drained
};

// The application handle's event sink: queues every event to the main thread, where the bridge
// (once attached) passes it to the page.
class PageEventSink : public EventSink {
  public:
    explicit PageEventSink(std::shared_ptr<MainQueue> queue);
    void deliver(std::string name, std::string payload_json) override;

    // Main thread.
    void attach(Bridge* bridge);

  private:
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Bridge*> bridge_;  // read and written on the main thread only
};

}  // namespace velmoxia::shell
