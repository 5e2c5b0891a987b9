/*
 * Carries out named window operations on a GTK window and reports changes of its size and state.
 * perform turns a name into a GTK call; the two drag operations also need the last button press,
 * which on_press records, on_release ends and a started drag uses up. Size and state events both
 * end in notify_if_changed, which compares with the last reported size and calls the notify
 * function. Everything runs in GTK's main thread, so the shared fields need no lock.
 */
#include "shell/window_ops.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace velmoxia::shell {

namespace {

struct Edge {
    std::string_view name;
    GdkWindowEdge edge;
};

// The names are the values of the page's "direction" argument and are compared exactly:
// "NorthWest" is found, "northwest" is not.
constexpr std::array kEdges{
    Edge{"North", GDK_WINDOW_EDGE_NORTH},
    Edge{"South", GDK_WINDOW_EDGE_SOUTH},
    Edge{"West", GDK_WINDOW_EDGE_WEST},
    Edge{"East", GDK_WINDOW_EDGE_EAST},
    Edge{"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
    Edge{"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
    Edge{"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    Edge{"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
};

// Must stay in step with the branches of perform: handles() answers from this list alone, so a
// branch missing here is reported as not handled, and a name without a branch ends in perform's
// error.
constexpr std::array<std::string_view, 8> kOperations{
    "is_maximized",    "minimize", "maximize",       "unmaximize",
    "toggle_maximize", "close",    "start_dragging", "start_resize_dragging",
};

}  // namespace

// Neither widget is referenced, so both must outlive this object; the destructor still uses them.
WindowOps::WindowOps(GtkWindow* window, GtkWidget* press_source, Notify notify_resized)
    : window_(window), press_source_(press_source), notify_(std::move(notify_resized)) {
    // GDK delivers only the event kinds a widget has asked for; without these the press would not
    // be seen and no drag could start.
    gtk_widget_add_events(press_source_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    handlers_[0] = g_signal_connect(press_source_, "button-press-event", G_CALLBACK(on_press), this);
    handlers_[1] = g_signal_connect(press_source_, "button-release-event", G_CALLBACK(on_release), this);
    handlers_[2] = g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    handlers_[3] = g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
}

// The handlers carry a bare `this`, so an event arriving after destruction would reach freed
// memory if they stayed connected. Each id goes back to the object it came from: 0 and 1 to the
// press source, 2 and 3 to the window.
WindowOps::~WindowOps() {
    g_signal_handler_disconnect(press_source_, handlers_[0]);
    g_signal_handler_disconnect(press_source_, handlers_[1]);
    g_signal_handler_disconnect(window_, handlers_[2]);
    g_signal_handler_disconnect(window_, handlers_[3]);
}

bool WindowOps::handles(std::string_view operation) {
    for (auto known : kOperations) {
        if (known == operation) return true;
    }
    return false;
}

// Apart from is_maximized, success is a JSON null, and it means that the request was made, not
// that the window has changed: the window manager acts later, and the result shows up in
// on_configure and on_state.
Result<Json> WindowOps::perform(std::string_view operation, const Json& args) {
    if (operation == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(window_)));
    if (operation == "minimize") {
        gtk_window_iconify(window_);
    } else if (operation == "maximize") {
        gtk_window_maximize(window_);
    } else if (operation == "unmaximize") {
        gtk_window_unmaximize(window_);
    } else if (operation == "toggle_maximize") {
        if (gtk_window_is_maximized(window_)) {
            gtk_window_unmaximize(window_);
        } else {
            gtk_window_maximize(window_);
        }
    } else if (operation == "close") {
        // Asks for closing the way the title bar's button does, so a "delete-event" handler can
        // still refuse.
        gtk_window_close(window_);
    } else if (operation == "start_dragging") {
        if (press_.held) {
            // The window manager continues the drag from the original press, hence its button,
            // position and time rather than the current ones.
            gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), press_.x_root,
                                       press_.y_root, press_.time);
            press_.held = false;  // the window manager owns the pointer now
        }
    } else if (operation == "start_resize_dragging") {
        // Arguments that are no object and objects without the key both end up as end(), so a
        // single test covers them. The direction is checked before the button, so a bad one is an
        // error even when no drag could start.
        const auto direction = args.is_object() ? args.find("direction") : args.end();
        if (direction == args.end() || !direction->is_string()) {
            return fail("start_resize_dragging needs a direction");
        }
        const auto& name = direction->get_ref<const std::string&>();
        const Edge* edge = nullptr;
        for (const auto& e : kEdges) {
            if (e.name == name) edge = &e;
        }
        if (!edge) return fail(fmt::format("unknown resize direction: {}", name));
        if (press_.held) {
            gtk_window_begin_resize_drag(window_, edge->edge, static_cast<gint>(press_.button), press_.x_root,
                                         press_.y_root, press_.time);
            press_.held = false;
        }
    } else {
        return fail(fmt::format("plugin:window|{} is not available", operation));
    }
    return Json(nullptr);
}

gboolean WindowOps::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* ops = static_cast<WindowOps*>(self);
    // GTK sends a double click as two ordinary presses plus an extra double-press event; the extra
    // one is skipped because its press is already recorded.
    if (event->type == GDK_BUTTON_PRESS) {
        ops->press_ = Press{true, event->button, static_cast<int>(event->x_root),
                            static_cast<int>(event->y_root), event->time};
    }
    return FALSE;  // the page gets the press as usual
}

gboolean WindowOps::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* ops = static_cast<WindowOps*>(self);
    // Only the recorded button ends the press. With button 1 down, then 3 down, then 1 up, the
    // recorded button is 3 and the press still counts as held.
    if (event->button == ops->press_.button) ops->press_.held = false;
    return FALSE;
}

gboolean WindowOps::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    // This runs before the window takes the new size in: read it from the event.
    static_cast<WindowOps*>(self)->notify_if_changed(event->width, event->height, false);
    return FALSE;
}

gboolean WindowOps::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    constexpr auto kWatched =
        GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN;
    // Other state bits, such as the focus, change often and do not concern the page.
    if (event->changed_mask & kWatched) {
        auto* ops = static_cast<WindowOps*>(self);
        int width = 0;
        int height = 0;
        gtk_window_get_size(ops->window_, &width, &height);
        // The state alone is reason enough to notify: a window restored from the taskbar may have
        // exactly the size it had before.
        ops->notify_if_changed(width, height, true);
    }
    return FALSE;
}

void WindowOps::notify_if_changed(int width, int height, bool state_changed) {
    // GTK counts in logical pixels: 800 x 600 at a scale of 2 is reported as 1600 x 1200.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    width *= scale;
    height *= scale;
    // Configure events also come when the window only moves; those repeat the last size and stop
    // here. The initial -1 matches no real size, so the first event gets through.
    if (!state_changed && width == last_width_ && height == last_height_) return;
    last_width_ = width;
    last_height_ = height;
    notify_(Json{{"width", width}, {"height", height}});
}

}  // namespace velmoxia::shell
