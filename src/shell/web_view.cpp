/*
 * Sets up the WebKitGTK side of the window in two calls: create_web_context makes the shared
 * context, then create_web_view makes a view in it. A request for the page's scheme runs through
 * serve_page_request into the asset table. Navigations go through on_decide_policy, which asks
 * classify_navigation whether to show, hand over or drop an address; unsupported responses become
 * downloads, which take their file name from download_destination. State passed to the C callbacks
 * is heap-allocated and owned by a signal connection, so it lives as long as the object that emits
 * the signal.
 */
#include "shell/web_view.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.h"
#include "runtime/child_process.h"
#include "shell/bridge.h"
#include "shell/embedded_assets.h"

namespace velmoxia::shell {

namespace {

// The target given with each log line here.
constexpr std::string_view kLogTarget = "app_lib::shell";

// The memory JavaScriptCore in the web process sizes its collections to, instead of the machine's.
// It lets its heap grow to twice its live size between full collections while the heap is below a
// quarter of the memory it believes the machine has: on a desktop with tens of gigabytes, the page's
// garbage during a flood of terminal output (30 MB through `base64`) grew the web process by about
// 200 MB before it was collected; sized to 512 MiB, by 60 to 110 MB, as fast. A page whose live
// heap nears that size is collected more often, not refused.
constexpr std::uint64_t kScriptHeapMemory = 512ULL << 20;  // bytes

// A GClosureNotify: GLib calls it when the signal connection it was passed with goes away, on
// disconnect or when the emitting object is finalized. F must be the exact type that was allocated
// with new, because the pointer arrives untyped.
template <class F>
void delete_callback(gpointer data, GClosure*) {
    delete static_cast<F*>(data);
}

// ---- app:// ---------------------------------------------------------------------------------------

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
    // The table is the pointer registered with the scheme in create_web_context; it is borrowed,
    // not owned.
    const auto* assets = static_cast<const AssetTable*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A null address becomes an empty one, so the lookup gets a valid string and a bad request
    // takes the error path below.
    auto served = serve_asset(*assets, uri ? uri : "", decode_asset);
    if (!served) {
        log::error(kLogTarget, "{}", served.error());
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        // Each request has to be finished, with an error or a response, or the page would wait for
        // it for ever. The request does not take the error over, hence the free after it.
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // WebKit reads the body after this function has returned, so the bytes move into a heap
    // vector. The GBytes points into that vector's storage, and its free function deletes the
    // vector once the last reader is done.
    auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        bytes);
    const auto length = static_cast<gint64>(g_bytes_get_size(body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    // From here on each object keeps the previous one alive: the stream holds the bytes, the
    // response holds the stream, the request holds the response. Our own reference is dropped as
    // soon as the next holder exists.
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    const std::string type(served->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The same type as a header, so that fetch() sees it as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// ---- downloads ------------------------------------------------------------------------------------

std::filesystem::path downloads_folder() {
    // GLib returns null when the desktop has no downloads folder configured; then it is
    // "Downloads" in the home directory.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Chooses where a download is written. Returning TRUE tells WebKit that the decision has been made
// here, in the cancelled case as well.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const auto folder = downloads_folder();
    std::error_code ec;
    // The error code overload does not throw, which matters inside a C callback. A folder that
    // could not be made is not reported here: the write into it fails later and reaches
    // on_download_failed.
    std::filesystem::create_directories(folder, ec);
    const auto target = download_destination(folder, suggested ? suggested : "");
    // The destination is set as a file: URI. The conversion gives null for a path that is not
    // absolute, and the download is then cancelled.
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (!uri) {
        log::error(kLogTarget, "cannot save a download under {}", target.string());
        webkit_download_cancel(download);
        return TRUE;
    }
    // The name was free when download_destination looked, but another program may create it before
    // WebKit writes. With overwriting off, the download then fails instead of replacing that file.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    log::info(kLogTarget, "saving a download to {}", target.string());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
    log::error(kLogTarget, "download failed: {}", error ? error->message : "unknown error");
}

// Covers downloads the page starts as well as responses that on_decide_policy turned into
// downloads. The handlers must be connected here, before WebKit asks the download for its
// destination.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// ---- automation -----------------------------------------------------------------------------------

using ViewProvider = std::function<WebKitWebView*()>;

// WebKit asks for a view when the automation client wants a window; the answer is whatever view
// the provider returns, not a new one made here.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return (*static_cast<ViewProvider*>(data))();
}

// Owned by the context's "automation-started" connection, and so valid for as long as that
// connection exists.
struct AutomationInfo {
    ViewProvider provider;
    std::string name;
    int major = 0;
    int minor = 0;
    int patch = 0;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* info = static_cast<AutomationInfo*>(data);
    WebKitApplicationInfo* app = webkit_application_info_new();
    webkit_application_info_set_name(app, info->name.c_str());
    webkit_application_info_set_version(app, static_cast<guint64>(info->major),
                                        static_cast<guint64>(info->minor), static_cast<guint64>(info->patch));
    webkit_automation_session_set_application_info(session, app);
    webkit_application_info_unref(app);
    // The session gets a pointer into the context's AutomationInfo rather than a copy, so the info
    // must outlive the session's use of this handler.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), &info->provider);
}

// ---- navigation -----------------------------------------------------------------------------------

void open_outside(const char* uri) {
    auto started = runtime::start_detached({"xdg-open", uri});
    gchar* scheme = g_uri_parse_scheme(uri);
    if (started) {
        log::info(kLogTarget, "opened a {} address with the desktop's opener", scheme ? scheme : "?");
    } else {
        log::error(kLogTarget, "cannot start xdg-open: {}", started.error());
    }
    g_free(scheme);
}

// TRUE means the decision was settled here with use, ignore or download; FALSE leaves it to
// WebKit's default. A branch that returned TRUE without settling the decision would leave the load
// hanging.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const auto target = classify_navigation(uri ? uri : "");
            // Our own address is shown only for a navigation in the view. The same address asked
            // for as a new window falls through to the ignore below, and as it is not `outside`
            // nothing else happens.
            if (target == NavigationTarget::own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            webkit_policy_decision_ignore(decision);
            // The address cannot be null here: a null one was classified as "", which has no colon
            // and is inert.
            if (target == NavigationTarget::outside) open_outside(uri);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                // Turns the response into a WebKitDownload; the context then emits
                // "download-started", and on_download_started takes over.
                webkit_policy_decision_download(decision);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// One object serves signals of two emitters: the content manager's script messages and the view's
// load changes. The connection on the content manager owns it.
struct ViewCallbacks {
    std::function<void(std::string_view)> on_message;
    std::function<void()> on_committed;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Messages are expected as strings; a number, an object or undefined is dropped without an
    // answer.
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    // The text is freed right after the call, so on_message must copy whatever it wants to keep.
    static_cast<ViewCallbacks*>(data)->on_message(text ? text : "");
    g_free(text);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // A load passes through several events; committed is the point where the new document replaces
    // the old one. It comes again with each reload, so on_committed has to cope with repeated
    // calls.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    log::info(kLogTarget, "page loaded: {}", uri ? uri : "?");
    static_cast<ViewCallbacks*>(data)->on_committed();
}

// The page's process is gone: the window stays, blank, and says why in the log.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                                          : "it was ended";
    log::error(kLogTarget, "the page's web process is gone: {}", why);
}

}  // namespace

NavigationTarget classify_navigation(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return NavigationTarget::inert;
    std::string scheme(uri.substr(0, colon));
    // Schemes are case-insensitive, so "JavaScript:" must compare equal to "javascript". The ASCII
    // function keeps the result independent of the user's locale.
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    const auto rest = uri.substr(colon + 1);
    if (scheme == kPageScheme) {
        // app://localhost is ours; any other host of the scheme is not a page we serve.
        return rest == "//localhost" || rest.starts_with("//localhost/") ||
                       rest.starts_with("//localhost?") || rest.starts_with("//localhost#")
                   ? NavigationTarget::own
                   : NavigationTarget::inert;
    }
    if (scheme == "about" || scheme == "data") return NavigationTarget::own;
    if (scheme == "blob")
        return rest.starts_with("app://localhost/") ? NavigationTarget::own : NavigationTarget::inert;
    if (scheme == "javascript") return NavigationTarget::inert;
    for (char c : scheme) {
        // Only characters a URI scheme may contain are let through to the desktop's opener, so "a
        // b:c" is inert.
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return NavigationTarget::inert;
    }
    return NavigationTarget::outside;
}

// Checks for existing files but creates none, so the name is free only at the moment of the check.
std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested) {
    // Keeps what follows the last slash: "a/b/report.pdf" gives "report.pdf", and "a/" gives an
    // empty name, replaced below.
    std::string name(suggested.substr(
        suggested.find_last_of('/') == std::string_view::npos ? 0 : suggested.find_last_of('/') + 1));
    // Must come before the test for "." and "..": a name of two dots with a control character
    // between them becomes ".." only after this step.
    std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (name.empty() || name == "." || name == "..") name = "download";

    const std::filesystem::path plain(name);
    std::error_code ec;
    // When the check itself fails, exists() returns false and the name counts as free. The same
    // holds in the loop below, so an unreadable folder cannot keep it running.
    if (!std::filesystem::exists(folder / plain, ec)) return folder / plain;
    // "archive.tar.gz" -> "archive (1).tar.gz"; a leading dot is part of the stem (".bashrc (1)").
    const auto dot = name.find('.', 1);
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    // With "a.txt" and "a (1).txt" present, n = 1 is taken and n = 2 gives "a (2).txt".
    for (int n = 1;; ++n) {
        auto candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
        if (!std::filesystem::exists(candidate, ec)) return candidate;
    }
}

// Has to run before the first web process starts, as a process reads its environment once, at its
// start. settings.assets must be set and must outlive the context.
Result<WebKitWebContext*> create_web_context(const WebContextSettings& settings,
                                             ViewProvider automation_view) {
    // The web process reads JavaScriptCore's options from the environment it inherits (WebKit has no
    // call for them); a value the user set is kept. Ours is for our web process only: the programs
    // started from the window (a browser, an editor) do not get it.
    if (g_getenv("JSC_forceRAMSize") == nullptr) {
        // Written as plain bytes: 512 << 20 is 536870912. When the user had set the variable,
        // neither call is made, and the programs started from the window inherit the user's value
        // as usual.
        g_setenv("JSC_forceRAMSize", fmt::format("{}", kScriptHeapMemory).c_str(), TRUE);
        runtime::keep_from_children("JSC_forceRAMSize");
    }
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", settings.data_dir.c_str(),
                                        "base-cache-directory", settings.cache_dir.c_str(), nullptr);
    if (!data) return fail("the web engine's data manager cannot be created");
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, so ours is dropped before the
    // result is checked, on success and failure alike.
    g_object_unref(data);
    if (!context) return fail("the web engine's context cannot be created");

    // One local page: the engine need not keep a browser's caches.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // The cast only fits the table through the untyped pointer; serve_page_request casts it back
    // to const. No destroy function is given because the table belongs to the caller.
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page_request,
                                           const_cast<AssetTable*>(settings.assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure and CORS-enabled, never "local": module scripts, workers, fetch and WebCrypto work.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

    if (settings.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        // The provider is moved in here, so without automation it is dropped when this function
        // returns. The connection deletes the info through delete_callback.
        auto* info =
            new AutomationInfo{std::move(automation_view), settings.application_name, settings.version_major,
                               settings.version_minor, settings.version_patch};
        g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started), info,
                              delete_callback<AutomationInfo>, GConnectFlags{});
    }
    return context;
}

Result<WebKitWebView*> create_web_view(WebKitWebContext* context, bool automation,
                                       const std::string& user_script,
                                       std::function<void(std::string_view)> on_message,
                                       std::function<void()> on_committed) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* callbacks = new ViewCallbacks{std::move(on_message), std::move(on_committed)};
    const std::string signal = fmt::format("script-message-received::{}", kMessageHandlerName);
    // Connected before the handler is registered below, so that no message can arrive without a
    // receiver. From this line on the content manager owns the callbacks.
    g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_script_message), callbacks,
                          delete_callback<ViewCallbacks>, GConnectFlags{});
    if (!webkit_user_content_manager_register_script_message_handler(
            content, std::string(kMessageHandlerName).c_str())) {
        // Drops the only reference to the manager, which ends its connection and so deletes the
        // callbacks too; deleting them here as well would free them twice.
        g_object_unref(content);
        return fail("the bridge's message handler cannot be registered");
    }
    const std::string origin_pattern = fmt::format("{}*", kPageOrigin);
    // The allow list ends with a null pointer, as WebKit expects. Pages outside the pattern, and
    // frames inside our own pages, do not get the script.
    const gchar* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings =
        webkit_settings_new_with_settings("enable-javascript", TRUE, "enable-developer-extras", FALSE,
                                          "javascript-can-open-windows-automatically", FALSE,
                                          "enable-back-forward-navigation-gestures", FALSE, nullptr);

    // Built with g_object_new because the context, the content manager and the automation flag can
    // only be set while the view is constructed.
    GtkWidget* widget = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings", settings,
        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    // The view now holds the last reference to the content manager, which ties the callbacks'
    // lifetime to the view.
    g_object_unref(content);
    if (!widget) return fail("the web view cannot be created");
    auto* view = WEBKIT_WEB_VIEW(widget);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Borrows the callbacks, with no delete function: the content manager's connection already
    // owns them, and the view keeps that manager alive.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), callbacks);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    return view;
}

}  // namespace velmoxia::shell
