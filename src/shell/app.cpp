/*
 * Starts the desktop application, runs its GTK main loop and ends the process with a status. run
 * builds the parts in dependency order into one Shell, which the callbacks reach through g_shell,
 * and the window itself is made from inside the loop. Messages from the page go through the web
 * view's callback to the bridge; events are emitted through the sink, which is attached to that
 * bridge. The loop ends when the window is destroyed or when request_exit posts a quit along with
 * its status.
 */
#include "shell/app.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/app_handle.h"
#include "lib/dispatcher.h"
#include "base/events.h"
#include "base/log.h"
#include "base/openssl_lifetime.h"
#include "shell/bridge.h"
#include "shell/config.h"
#include "shell/desktop_drops.h"
#include "shell/embedded_assets.h"
#include "shell/library_log.h"
#include "shell/main_queue.h"
#include "shell/portal_dialogs.h"
#include "shell/software_gl.h"
#include "shell/web_view.h"
#include "shell/window_ops.h"
#include "state/app_state.h"

namespace velmoxia::shell {

namespace {

constexpr int kFatalStatus = 101;
constexpr std::string_view kLogTarget = "app_lib::shell";

#ifdef VELMOXIA_AUTOMATION
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif

// Everything the running application holds. Created once and kept until the process ends: queued
// tasks and signal handlers refer to it.
struct Shell {
    std::shared_ptr<log::Facility> facility;
    std::shared_ptr<AppState> state;
    std::shared_ptr<MainQueue> queue;
    std::shared_ptr<PageEventSink> sink;
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<Dispatcher> dispatcher;
    BuiltinConfig config;
    WebKitWebContext* context = nullptr;
    std::unique_ptr<Bridge> bridge;
    // window and view are null before creation and again once the window is destroyed, so check
    // them before use.
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<WindowOps> window_ops;
    std::unique_ptr<DesktopDrops> drops;
};

// Set at the start of run, before any callback that reads it can be registered, and never deleted.
Shell* g_shell = nullptr;
std::atomic<bool> g_loop_running{false};
std::atomic<int> g_exit_status{0};

// _Exit runs no exit handlers or static destructors and need not flush stdio, hence the flushes by
// hand.
[[noreturn]] void fail_start(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(kFatalStatus);
}

// The application handle's exit request: posted to the loop from any thread, acted on only after
// the current dispatch (the caller's answer is queued ahead of it, at a higher priority).
bool request_exit(int status) {
    // Without a running loop nothing would serve the request, so the caller is told false.
    if (!g_loop_running.load()) return false;
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            g_exit_status.store(GPOINTER_TO_INT(data));
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(status), nullptr);
    // A null context means the default one, which gtk_main runs. Attaching takes its own
    // reference, so ours is released right after.
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
}

// g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the icon
// may go away afterwards. Rows are packed four bytes per pixel: 512 bytes for a width of 128. The
// caller owns the returned reference.
GdkPixbuf* pixbuf_of(const RgbaIcon& icon) {
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

void on_window_destroyed(GtkWidget*, gpointer) {
    // The bridge was given a raw pointer to window_ops, so it is detached before that object is
    // freed.
    g_shell->bridge->attach(nullptr, nullptr);
    g_shell->window_ops.reset();
    g_shell->window = nullptr;
    g_shell->view = nullptr;
    // The last (only) window is gone: the loop ends, with status 0 unless an exit asked otherwise.
    if (gtk_main_level() > 0) gtk_main_quit();
}

void on_view_close(WebKitWebView*, gpointer) {
    // Destroying the window triggers on_window_destroyed, which clears the pointer, so a repeated
    // close does nothing.
    if (g_shell->window) gtk_widget_destroy(GTK_WIDGET(g_shell->window));
}

// Needs the web context and the bridge in place, since the view takes its user script from the
// bridge. An error goes back to the caller, which ends the process.
Result<void> create_main_window(Shell& shell) {
    const auto& settings = shell.config.window;
    auto view = create_web_view(
        shell.context, kAutomation, shell.bridge->user_script(),
        [](std::string_view text) { g_shell->bridge->on_message(text); },
        [] { g_shell->bridge->on_page_committed(); });
    if (!view) return std::move(view).take_error();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return fail("the window cannot be created");
    gtk_window_set_title(GTK_WINDOW(window), std::string(settings.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (settings.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), settings.decorated);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(*view));

    shell.window = GTK_WINDOW(window);
    shell.view = *view;
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
    g_signal_connect(*view, "close", G_CALLBACK(on_view_close), nullptr);
    shell.window_ops = std::make_unique<WindowOps>(
        GTK_WINDOW(window), GTK_WIDGET(*view),
        [](const Json& size) { (void)g_shell->app->events.emit(kResizedEvent, size); });
    // Attached before the page is loaded, so the bridge already has its view and window operations
    // when the first messages arrive.
    shell.bridge->attach(*view, shell.window_ops.get());
    shell.drops = std::make_unique<DesktopDrops>(
        GTK_WIDGET(*view), [](const Json& drop) { (void)g_shell->app->events.emit(kDesktopDropEvent, drop); });

    webkit_web_view_load_uri(*view, std::string(settings.url).c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(*view));
    return {};
}

// The set-up step: the window "main" takes the 128×128 icon. Any failure leaves the default icon.
void set_up(Shell& shell) {
    if (!shell.window) return;
    auto icon = decode_icon(*shell.config.assets, kMainIconKey, 128);
    if (!icon) {
        log::warn(kLogTarget, "the window keeps its default icon: {}", icon.error());
        return;
    }
    GdkPixbuf* pixbuf = pixbuf_of(*icon);
    if (!pixbuf) return;
    gtk_window_set_icon(shell.window, pixbuf);
    // The window holds its own reference to the icon, so this one is given up.
    g_object_unref(pixbuf);
}

// Creates the window "main" once, on the loop's first turn, or earlier when an automation session
// asks for the view before that turn came.
void ensure_main_window() {
    static bool created = false;
    if (created) return;
    // Set before the work starts, so a nested call during creation cannot make a second window. A
    // failed creation is not retried, as it ends the process.
    created = true;
    if (auto made = create_main_window(*g_shell); !made) {
        fail_start(fmt::format("Failed to setup app: {}", made.error()));
    }
    set_up(*g_shell);
}

gboolean on_loop_ready(gpointer) {
    ensure_main_window();
    return G_SOURCE_REMOVE;
}

}  // namespace

// Never returns to its caller: the process ends in fail_start or at the last line. The order of
// the steps matters, as later parts are built from earlier ones.
void run() {
    base::keep_openssl_until_exit();
    // Writing to a closed pipe or socket then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    g_shell = new Shell;
    Shell& shell = *g_shell;
    shell.facility = std::make_shared<log::Facility>(log::default_log_dir(), stdout);
    route_library_logs();

    shell.state = std::make_shared<AppState>();
    shell.queue = std::make_shared<MainQueue>();
    // The sink breaks a cycle: the application handle needs it for its emitter, the dispatcher
    // needs the handle, and the bridge needs the dispatcher. It is therefore made without a bridge
    // and gets one below.
    shell.sink = std::make_shared<PageEventSink>(shell.queue);
    shell.app = std::make_shared<AppHandle>(AppHandle{Emitter(shell.sink), default_app_data_dir(), request_exit,
                                                      std::make_shared<PortalDialogs>()});
    shell.dispatcher = std::make_shared<Dispatcher>(shell.state, shell.app);

    auto config = build_config(embedded_assets());
    if (!config)
        fail_start(fmt::format("the generated configuration failed during its creation: {}", config.error()));
    shell.config = std::move(config).value();

    GError* error = nullptr;
    // Unlike gtk_init, this reports failure instead of ending the process itself. The error can
    // stay null when the display cannot be opened, hence the fallback text; the message is copied
    // before the error is freed.
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string cause = error ? error->message : "cannot open the display";
        g_clear_error(&error);
        fail_start(fmt::format("Failed to initialize gtk backend!: {}", cause));
    }

    if (auto started = shell.facility->start(); !started) {
        fail_start(fmt::format("error while running the application: {}", started.error()));
    }
    log::install(shell.facility);
    // Before the web context: the engine reads these variables as it sets the context up, and its web
    // process inherits them.
    adapt_to_software_gl();

    const auto& identity = shell.config.identity;
    WebContextSettings web;
    web.data_dir = shell.app->data_dir / "webview";
    web.cache_dir =
        std::filesystem::path(g_get_user_cache_dir()) / std::string(identity.identifier) / "webview";
    web.assets = shell.config.assets;
    web.automation = kAutomation;
    web.application_name = std::string(identity.product_name);
    web.version_major = identity.version_major;
    web.version_minor = identity.version_minor;
    web.version_patch = identity.version_patch;
    // The callback creates the window if need be, which uses the context and the bridge, so it
    // must not run until both are stored below.
    auto context = create_web_context(web, [] {
        ensure_main_window();
        return g_shell->view;
    });
    if (!context) fail_start(fmt::format("error while running the application: {}", context.error()));
    shell.context = *context;

    shell.bridge =
        std::make_unique<Bridge>(shell.queue, shell.dispatcher, std::string(shell.config.window.label));
    shell.sink->attach(shell.bridge.get());

    if (GdkPixbuf* icon = pixbuf_of(shell.config.default_icon)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    // Default priority puts the window's creation ahead of idle sources, such as the one
    // request_exit posts.
    g_idle_add_full(G_PRIORITY_DEFAULT, on_loop_ready, nullptr, nullptr);
    // Raised just before the loop starts: an exit request arriving in between waits in the default
    // context and is served once gtk_main runs.
    g_loop_running.store(true);
    gtk_main();
    g_loop_running.store(false);

    // The shell's own resources go; the web engine's processes end with their view and context.
    if (shell.window) gtk_widget_destroy(GTK_WIDGET(shell.window));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(g_exit_status.load());
}

}  // namespace velmoxia::shell
