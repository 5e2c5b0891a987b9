// The window operations the page asks for ("plugin:window|…"), on the window "main", and its resize
// notification.
//
// Moving and resizing with the pointer hand the drag to the window manager; it needs the press that
// started it, so the web view's button presses are tracked here. Without a button still held down
// (the page asked too late, or not from a press) the request does nothing.
//
// The notification "window:resized" ({width, height} in device pixels) goes out after every change
// of the window's size and of its maximized, minimized or full-screen state.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velmoxia::shell {

inline constexpr std::string_view kResizedEvent = "window:resized";

class WindowOps {
  public:
    using Notify = std::function<void(const Json& size)>;

    // Main thread. `press_source` is the widget whose presses may start a move or resize.
    WindowOps(GtkWindow* window, GtkWidget* press_source, Notify notify_resized);
    ~WindowOps();
    WindowOps(const WindowOps&) = delete;
    WindowOps& operator=(const WindowOps&) = delete;

    // True when this object answers the operation (granted ones it does not know are answered by
    // the caller).
    [[nodiscard]] static bool handles(std::string_view operation);

    // Main thread. `operation` is the part after "plugin:window|".
    Result<Json> perform(std::string_view operation, const Json& args);

  private:
    struct Press {
        bool held = false;
        guint button = 0;
        int x_root = 0;
        int y_root = 0;
        guint32 time = 0;
    };

    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    void notify_if_changed(int width, int height, bool state_changed);

    GtkWindow* window_;
    GtkWidget* press_source_;
    Notify notify_;
    Press press_;
    int last_width_ = -1;
    int last_height_ = -1;
    gulong handlers_[4] = {};
};

}  // namespace velmoxia::shell
