// Files dragged into the window from the desktop. WebKitGTK hands the page File objects without a
// path, so the window takes such drops itself: a drop that offers "text/uri-list" and did not start
// in the page is answered here (the web view never sees it), its file:// URIs become absolute local
// paths, and the page is told with the event "webview:drag-drop"
//   {"type": "drop", "paths": [...], "position": {"x": ..., "y": ...}}
// where the position is the drop point in the view, in physical pixels. URIs that are not file://,
// or name a file on another host, are left out. Drags inside the page go to the web view as before,
// and the page's own dragover/drop handling still keeps the view from opening a dropped file.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace velmoxia::shell {

inline constexpr std::string_view kDesktopDropEvent = "webview:drag-drop";

// The local paths named by a text/uri-list (lines separated by CR LF or LF; "#" lines are comments).
[[nodiscard]] std::vector<std::string> paths_of_uri_list(std::string_view text);

// The event's payload.
[[nodiscard]] Json desktop_drop_payload(const std::vector<std::string>& paths, double x, double y);

// Watches the drops of one view; lives as long as the view.
class DesktopDrops {
  public:
    using Notify = std::function<void(const Json& payload)>;

    DesktopDrops(GtkWidget* view, Notify notify);
    ~DesktopDrops();
    DesktopDrops(const DesktopDrops&) = delete;
    DesktopDrops& operator=(const DesktopDrops&) = delete;

  private:
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer self);
    static void on_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 GtkSelectionData* data, guint info, guint time, gpointer self);

    GtkWidget* view_;
    Notify notify_;
    gulong drop_handler_ = 0;
    gulong data_handler_ = 0;
    GdkDragContext* pending_ = nullptr;  // the drop whose data was asked for (a reference)
    int pending_x_ = 0;
    int pending_y_ = 0;
};

}  // namespace velmoxia::shell
