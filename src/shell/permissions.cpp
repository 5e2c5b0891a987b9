/*
 * Decides whether a shell service request from the page is allowed. is_granted() first checks
 * where the request comes from, then has parse_shell_request() split the name and looks for the
 * pair in a table fixed at compile time. Nothing here changes at run time, so the functions can be
 * called from any thread. A name that does not parse is refused just like one that is not listed.
 */
#include "shell/permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmoxia::shell {

namespace {

using G = PermissionGrant;

// Service and operation are matched together, so a grant in one service says nothing about
// another: "set_icon" is listed for menu and tray, and "window|set_icon" is still refused.
constexpr std::array kGrants{
    // window: queries
    G{"window", "get_all_windows"}, G{"window", "scale_factor"}, G{"window", "inner_position"},
    G{"window", "outer_position"}, G{"window", "inner_size"}, G{"window", "outer_size"},
    G{"window", "is_fullscreen"}, G{"window", "is_minimized"}, G{"window", "is_maximized"},
    G{"window", "is_focused"}, G{"window", "is_decorated"}, G{"window", "is_resizable"},
    G{"window", "is_maximizable"}, G{"window", "is_minimizable"}, G{"window", "is_closable"},
    G{"window", "is_visible"}, G{"window", "is_enabled"}, G{"window", "is_always_on_top"},
    G{"window", "title"}, G{"window", "theme"}, G{"window", "current_monitor"},
    G{"window", "primary_monitor"}, G{"window", "available_monitors"}, G{"window", "monitor_from_point"},
    G{"window", "cursor_position"}, G{"window", "activity_name"}, G{"window", "scene_identifier"},
    // window: actions
    G{"window", "close"}, G{"window", "minimize"}, G{"window", "maximize"}, G{"window", "unmaximize"},
    G{"window", "toggle_maximize"}, G{"window", "internal_toggle_maximize"}, G{"window", "start_dragging"},
    G{"window", "start_resize_dragging"},
    // web view
    G{"webview", "get_all_webviews"}, G{"webview", "webview_position"}, G{"webview", "webview_size"},
    G{"webview", "internal_toggle_devtools"},
    // application
    G{"app", "name"}, G{"app", "version"}, G{"app", "identifier"}, G{"app", "shell_version"},
    G{"app", "bundle_type"}, G{"app", "register_listener"}, G{"app", "remove_listener"},
    G{"app", "supports_multiple_windows"}, G{"app", "exit"},
    // events
    G{"event", "emit"}, G{"event", "emit_to"}, G{"event", "listen"}, G{"event", "unlisten"},
    // paths
    G{"path", "resolve_directory"}, G{"path", "resolve"}, G{"path", "normalize"}, G{"path", "join"},
    G{"path", "dirname"}, G{"path", "extname"}, G{"path", "basename"}, G{"path", "is_absolute"},
    // images
    G{"image", "new"}, G{"image", "from_bytes"}, G{"image", "from_path"}, G{"image", "rgba"},
    G{"image", "size"},
    // resources
    G{"resources", "close"},
    // menus
    G{"menu", "new"}, G{"menu", "append"}, G{"menu", "prepend"}, G{"menu", "insert"}, G{"menu", "remove"},
    G{"menu", "remove_at"}, G{"menu", "items"}, G{"menu", "get"}, G{"menu", "popup"},
    G{"menu", "create_default"}, G{"menu", "set_as_app_menu"}, G{"menu", "set_as_window_menu"},
    G{"menu", "set_as_windows_menu"}, G{"menu", "set_as_help_menu"}, G{"menu", "text"}, G{"menu", "set_text"},
    G{"menu", "is_enabled"}, G{"menu", "set_enabled"}, G{"menu", "is_checked"}, G{"menu", "set_checked"},
    G{"menu", "set_accelerator"}, G{"menu", "set_icon"},
    // tray
    G{"tray", "new"}, G{"tray", "get_by_id"}, G{"tray", "remove_by_id"}, G{"tray", "set_icon"},
    G{"tray", "set_menu"}, G{"tray", "set_tooltip"}, G{"tray", "set_title"}, G{"tray", "set_visible"},
    G{"tray", "set_temp_dir_path"}, G{"tray", "set_icon_as_template"}, G{"tray", "set_icon_with_as_template"},
    G{"tray", "set_show_menu_on_left_click"},
    // logging: nothing
};

// Adding or removing a grant stops the build until this number is changed too, so the table cannot
// grow or shrink unnoticed.
static_assert(kGrants.size() == 100);

// The table holds only a span over kGrants, which must therefore keep static storage.
constexpr PagePermissionTable kTable{"main", kGrants};

}  // namespace

const PagePermissionTable& page_permissions() { return kTable; }

std::optional<ShellRequest> parse_shell_request(std::string_view name) {
    if (!name.starts_with(kShellServicePrefix)) return std::nullopt;
    // The returned views point into the caller's text, so a ShellRequest must not outlive the
    // string behind the name.
    name.remove_prefix(kShellServicePrefix.size());
    const auto bar = name.find('|');
    // Both sides of the bar must be non-empty: "plugin:window|" leaves "window|", where bar is 6
    // and bar + 1 equals the size, so it is rejected. Only the first bar splits, so "plugin:a|b|c"
    // gives the operation "b|c".
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
    return ShellRequest{name.substr(0, bar), name.substr(bar + 1)};
}

bool is_granted(const PagePermissionTable& table, std::string_view name, std::string_view window_label,
                bool from_embedded_page) {
    // The origin is checked before the name is looked at, so no listed operation can be reached
    // from another window or from a page that is not embedded.
    if (!from_embedded_page || window_label != table.window_label) return false;
    const auto request = parse_shell_request(name);
    if (!request) return false;
    // The comparison is exact and case-sensitive, with no wildcards.
    return std::any_of(table.grants.begin(), table.grants.end(), [&](const PermissionGrant& grant) {
        return grant.service == request->service && grant.operation == request->operation;
    });
}

std::string refusal_message(std::string_view name) {
    return fmt::format("{} not allowed: the page has no permission for this operation", name);
}

}  // namespace velmoxia::shell
