/*
 * Shows a file dialog and passes the chosen path, or nothing, to the caller's answer. show() moves
 * the work to the main context, where start_on_main() either opens GTK's chooser or goes through
 * on_bus() to the portal call; on_call_done() learns whether the portal took the request, and
 * on_response() brings the user's choice. The steps share one Pending, kept alive by a reference
 * in each outstanding callback. Both routes end in finish(), which answers once, and a failure
 * before that leads to fall_back().
 */
#include "shell/portal_dialogs.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/log.h"

namespace velmoxia::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "app_lib::shell::dialogs";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr guint32 kGlobPattern = 0;  // a filter entry that is a shell glob (1 would be a MIME type)

// One dialog on its way: the request, who waits for the answer, and the portal state.
struct Pending {
    FileDialogRequest request;
    FileDialogs::Answer answer;
    // An owned reference, set by on_bus() and dropped by the destructor; it stays null when GTK's
    // chooser is used directly.
    GDBusConnection* bus = nullptr;
    // Zero means that no subscription is active.
    guint response_subscription = 0;
    // The object path now listened on, kept so that on_call_done() can compare it with the one the
    // portal returns.
    std::string handle;
    bool finished = false;

    ~Pending() {
        if (bus) g_object_unref(bus);
    }
};
using PendingRef = std::shared_ptr<Pending>;

// A reference to hand to C callbacks; each owner frees its own.
PendingRef* hold(const PendingRef& pending) { return new PendingRef(pending); }
void release(gpointer data) { delete static_cast<PendingRef*>(data); }

void unsubscribe(Pending& p) {
    if (p.response_subscription != 0 && p.bus) g_dbus_connection_signal_unsubscribe(p.bus, p.response_subscription);
    // Clearing the id makes a second call do nothing, so finish() and fall_back() can both call
    // this without checking.
    p.response_subscription = 0;
}

void finish(Pending& p, std::optional<fs::path> chosen) {
    if (p.finished) return;
    // The flag is set and the answer moved out before the call, so if the answer leads back here,
    // the second call returns at the top.
    p.finished = true;
    unsubscribe(p);
    auto answer = std::move(p.answer);
    answer(std::move(chosen));
}

// ---- GTK's own chooser ---------------------------------------------------------------------------

void on_gtk_response(GtkDialog* dialog, gint response, gpointer data) {
    // A copy, not a reference: destroying the dialog below frees the one behind `data`, and
    // finish() still needs the Pending.
    const PendingRef pending = *static_cast<PendingRef*>(data);
    std::optional<fs::path> chosen;
    // Cancel, Escape and closing the window arrive as other response codes and leave the choice
    // empty.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = fs::path(name);
            g_free(name);
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `data` through the signal's destroy notify
    finish(*pending, std::move(chosen));
}

void show_gtk_chooser(const PendingRef& pending) {
    const auto& r = pending->request;
    const bool save = r.kind == FileDialogRequest::Kind::Save;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        r.title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The answer is a filesystem path, so only files that have one should be offered.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    for (std::size_t i = 0; i < r.filters.size(); ++i) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, r.filters[i].name.c_str());
        for (const auto& pattern : r.filters[i].patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        // The first filter is the one selected when the dialog opens.
        if (i == 0) gtk_file_chooser_set_filter(chooser, filter);
    }
    if (r.start_folder) gtk_file_chooser_set_current_folder(chooser, r.start_folder->c_str());
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (r.suggested_name) gtk_file_chooser_set_current_name(chooser, r.suggested_name->c_str());
    }
    // The signal connection owns this reference; its destroy notify releases it when the dialog
    // goes away.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_gtk_response), hold(pending),
                          [](gpointer data, GClosure*) { release(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

void fall_back(const PendingRef& pending, std::string_view why) {
    // The Response signal may have been handled before the call reported an error; the user has
    // then answered and must not see a second dialog.
    if (pending->finished) return;
    // Stops a late portal signal from answering while GTK's chooser is open.
    unsubscribe(*pending);
    log::info(kLog, "no desktop portal file chooser ({}); showing GTK's own", why);
    show_gtk_chooser(pending);
}

// ---- the portal ----------------------------------------------------------------------------------

// ":1.42" -> "1_42", as the portal names request objects.
std::string sender_part(const char* unique_name) {
    std::string out;
    // A null name ends the loop at once and gives an empty string.
    for (const char* c = unique_name; c && *c; ++c) {
        if (*c == ':') continue;
        out.push_back(*c == '.' ? '_' : *c);
    }
    return out;
}

std::string fresh_token() {
    // The counter keeps tokens within this process distinct even if the random number repeats. The
    // result uses only letters, digits and underscores, as an object path element requires.
    static std::atomic<unsigned> counter{0};
    return "velmoxia_" + std::to_string(g_random_int()) + "_" + std::to_string(++counter);
}

// A filter "Text" with the pattern "*.txt" becomes ("Text", [(0, "*.txt")]). The result is a
// floating reference, which the builder it is added to takes over.
GVariant* filter_variant(const FileFilter& filter) {
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    for (const auto& pattern : filter.patterns) g_variant_builder_add(&patterns, "(us)", kGlobPattern, pattern.c_str());
    return g_variant_new("(sa(us))", filter.name.c_str(), &patterns);
}

GVariant* call_parameters(const FileDialogRequest& r, const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
    // The options differ by kind: opening asks for a single file and no folder, while only saving
    // can carry a suggested name.
    if (r.kind == FileDialogRequest::Kind::Open) {
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(FALSE));
    } else if (r.suggested_name) {
        g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(r.suggested_name->c_str()));
    }
    if (!r.filters.empty()) {
        GVariantBuilder filters;
        g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
        for (const auto& filter : r.filters) g_variant_builder_add_value(&filters, filter_variant(filter));
        g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
        // The first filter is built a second time to preselect it, since the earlier value already
        // belongs to the list.
        g_variant_builder_add(&options, "{sv}", "current_filter", filter_variant(r.filters.front()));
    }
    if (r.start_folder) {
        // A byte string with its terminating NUL, as the portal expects paths.
        g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(r.start_folder->c_str()));
    }
    // This consumes the options builder and returns a floating value, which g_dbus_connection_call
    // takes over.
    return g_variant_new("(ssa{sv})", "", r.title.c_str(), &options);
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
    // The copy keeps the Pending alive through finish(), which gives up the subscription that owns
    // `data`.
    const PendingRef pending = *static_cast<PendingRef*>(data);
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    std::optional<fs::path> chosen;
    const gchar** uris = nullptr;
    // "^a&s" allocates only the array; the strings stay inside `results`. They must be read before
    // `results` is released, and g_free on the array alone is enough.
    if (response == 0 && results && g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) {
        // A URI that is not a local file gives null here, so the choice stays empty and counts as
        // a cancel.
        if (gchar* name = g_filename_from_uri(uris[0], nullptr, nullptr)) {
            chosen = fs::path(name);
            g_free(name);
        }
    }
    g_free(uris);
    if (results) g_variant_unref(results);
    finish(*pending, std::move(chosen));  // unsubscribes, which frees `data` later
}

// Overwrites the stored id without ending an earlier subscription, so a caller that replaces one
// must call unsubscribe() first.
void subscribe(const PendingRef& pending, const std::string& handle) {
    pending->handle = handle;
    pending->response_subscription = g_dbus_connection_signal_subscribe(
        pending->bus, kPortalName, kRequest, "Response", handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_response, hold(pending), release);
}

void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the reference made for this callback, so every return path frees it.
    std::unique_ptr<PendingRef> ref(static_cast<PendingRef*>(data));
    const PendingRef pending = *ref;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // An error, including a timeout, means the portal did not accept the request. A reply means
    // only that it did; the user's choice comes separately through on_response().
    if (!reply) {
        const std::string why = error ? error->message : "no reply";
        g_clear_error(&error);
        fall_back(pending, why);
        return;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Portals older than the handle_token rule pick their own object: follow it.
    if (!pending->finished && handle && pending->handle != handle) {
        // When the Response has already been handled, the check above keeps a new subscription
        // from being made that nothing would end.
        unsubscribe(*pending);
        subscribe(pending, handle);
    }
    // `handle` points into the reply, so the reply can go only after its last use.
    g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingRef> ref(static_cast<PendingRef*>(data));
    const PendingRef pending = *ref;
    GError* error = nullptr;
    pending->bus = g_bus_get_finish(result, &error);
    if (!pending->bus) {
        const std::string why = error ? error->message : "no session bus";
        g_clear_error(&error);
        fall_back(pending, why);
        return;
    }
    const std::string token = fresh_token();
    const std::string handle = "/org/freedesktop/portal/desktop/request/" +
                               sender_part(g_dbus_connection_get_unique_name(pending->bus)) + "/" + token;
    // Must come before the call: the portal may send Response as soon as it has the request, and a
    // signal sent before the subscription would be lost.
    subscribe(pending, handle);
    const bool open = pending->request.kind == FileDialogRequest::Kind::Open;
    // Asking for the reply type "(o)" makes GLib report any other shape as an error, so
    // on_call_done() can unpack the path without checking. The timeout is passed as 25000 ms and
    // covers only this call, not the time the user spends in the dialog.
    g_dbus_connection_call(pending->bus, kPortalName, kPortalPath, kFileChooser, open ? "OpenFile" : "SaveFile",
                           call_parameters(pending->request, token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                           static_cast<gint>(std::chrono::milliseconds(kPortalCallTimeout).count()), nullptr,
                           on_call_done, hold(pending));
}

struct Start {
    PendingRef pending;
    bool use_portal;
};

gboolean start_on_main(gpointer data) {
    // Owns the Start from here on; the callbacks take their own references through hold(), so it
    // can be freed on return.
    std::unique_ptr<Start> start(static_cast<Start*>(data));
    if (start->use_portal) {
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, hold(start->pending));
    } else {
        show_gtk_chooser(start->pending);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void PortalDialogs::show(FileDialogRequest request, Answer answer) {
    auto pending = std::make_shared<Pending>();
    pending->request = std::move(request);
    pending->answer = std::move(answer);
    // A null context means the global default one. If the calling thread already owns it,
    // start_on_main() runs before show() returns; otherwise it is queued for the main loop.
    // Pending has no lock, so nothing may touch it from the calling thread after this point.
    g_main_context_invoke(nullptr, start_on_main, new Start{std::move(pending), use_portal_});
}

}  // namespace velmoxia::shell
