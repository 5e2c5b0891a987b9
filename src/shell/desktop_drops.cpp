/*
 * Takes file drops from other programs before the web view sees them and reports their local paths
 * through a callback. Two signal handlers work as a pair: on_drag_drop claims the drop and
 * requests its URI list, and on_data_received later parses the answer, ends the drag and notifies.
 * pending_ links them by naming the drag whose data is awaited, so the view's other data requests
 * pass through untouched.
 */
#include "shell/desktop_drops.h"

#include <glib.h>

#include <memory>
#include <utility>

#include "base/log.h"

namespace velmoxia::shell {

namespace {

constexpr std::string_view kLogTarget = "app_lib::shell::drops";
constexpr const char* kUriListTarget = "text/uri-list";

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

bool is_local_host(const gchar* host) {
    if (host == nullptr || *host == '\0') return true;
    const std::string_view name(host);
    return name == "localhost" || name == g_get_host_name();
}

// The local path of one URI, or "" when it names nothing on this machine.
std::string path_of_uri(const std::string& uri) {
    gchar* host = nullptr;
    GError* error = nullptr;
    GString_ path(g_filename_from_uri(uri.c_str(), &host, &error));
    GString_ host_owner(host);
    if (error) g_error_free(error);
    if (!path || !is_local_host(host)) return {};
    std::string text(path.get());
    if (text.empty() || text.front() != '/') return {};
    return text;
}

bool offers_uri_list(GdkDragContext* context) {
    const GdkAtom wanted = gdk_atom_intern_static_string(kUriListTarget);
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        // Atoms are interned, so equal names give equal atoms and no string comparison is needed.
        if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> paths_of_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        // A stray NUL (some sources end the list with one) ends the line.
        if (auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
        // A line that held only a NUL passes the first empty test and becomes empty through the
        // cut.
        if (line.empty()) continue;
        auto path = path_of_uri(std::string(line));
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

Json desktop_drop_payload(const std::vector<std::string>& paths, double x, double y) {
    Json payload = Json::object();
    payload["type"] = "drop";
    payload["paths"] = paths;
    payload["position"] = Json{{"x", x}, {"y", y}};
    return payload;
}

DesktopDrops::DesktopDrops(GtkWidget* view, Notify notify) : view_(view), notify_(std::move(notify)) {
    // The view may go first: the pointer is cleared when it is finalised.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    drop_handler_ = g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    data_handler_ = g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_data_received), this);
}

DesktopDrops::~DesktopDrops() {
    // A null view_ means the view was finalised and took its handlers with it. Otherwise the
    // handlers and the weak pointer must be removed, since both refer to this object's memory.
    if (view_) {
        if (drop_handler_) g_signal_handler_disconnect(view_, drop_handler_);
        if (data_handler_) g_signal_handler_disconnect(view_, data_handler_);
        g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
    if (pending_) g_object_unref(pending_);
}

// Runs before the web view's own handler: a drop of files from outside the page is taken here.
gboolean DesktopDrops::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer data) {
    auto* self = static_cast<DesktopDrops*>(data);
    if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;  // a drag inside this program
    if (!offers_uri_list(context)) return FALSE;
    // A new drop can arrive before the previous one's data; the older drag's reference is released
    // and its late answer no longer matches pending_.
    if (self->pending_) g_object_unref(self->pending_);
    self->pending_ = GDK_DRAG_CONTEXT(g_object_ref(context));
    self->pending_x_ = x;
    self->pending_y_ = y;
    // pending_ must be set before this request, because on_data_received recognises the answer by
    // it. Returning TRUE then claims the drop and keeps the signal from reaching the web view's
    // handler.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
    return TRUE;
}

void DesktopDrops::on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* self = static_cast<DesktopDrops*>(data);
    if (self->pending_ != context) return;  // the web view's own request
    if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string(kUriListTarget)) return;
    // Keeps the web view's handler from receiving data that it did not ask for.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    g_object_unref(self->pending_);
    self->pending_ = nullptr;

    std::vector<std::string> paths;
    const gint length = gtk_selection_data_get_length(selection);
    if (const guchar* bytes = gtk_selection_data_get_data(selection); bytes && length > 0) {
        paths = paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
    // Called even when no path was found, so that the source learns the drag is over. The second
    // FALSE tells it not to delete the originals, as it would for a move.
    gtk_drag_finish(context, paths.empty() ? FALSE : TRUE, FALSE, time);
    if (paths.empty()) {
        log::info(kLogTarget, "a drop from outside held no local files");
        return;
    }
    // GTK reports logical pixels: at scale 2 a drop at (100, 50) is reported as (200, 100).
    const int scale = gtk_widget_get_scale_factor(widget);
    log::info(kLogTarget, "{} file(s) dropped from outside the window", paths.size());
    self->notify_(desktop_drop_payload(paths, static_cast<double>(self->pending_x_) * scale,
                                       static_cast<double>(self->pending_y_) * scale));
}

}  // namespace velmoxia::shell
