// The page permission table: which of the shell's own services ("plugin:<service>|<operation>")
// the page may ask for. Every grant is for requests from the embedded page (the app:// origin) in
// the window labelled "main"; there are no denying entries and no scopes, so anything not listed is
// refused. The program's own commands never pass through here: they go to the dispatcher.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmoxia::shell {

inline constexpr std::string_view kShellServicePrefix = "plugin:";

struct PermissionGrant {
    std::string_view service;    // "window", "webview", "app", "event", "path", "image", ...
    std::string_view operation;  // "minimize", "start_resize_dragging", ...
};

struct PagePermissionTable {
    std::string_view window_label;  // the window the grants apply to
    std::span<const PermissionGrant> grants;
};

[[nodiscard]] const PagePermissionTable& page_permissions();

struct ShellRequest {
    std::string_view service;
    std::string_view operation;
};

// "plugin:window|minimize" -> {window, minimize}; nothing for a name of any other form.
[[nodiscard]] std::optional<ShellRequest> parse_shell_request(std::string_view name);

// Granted when the table lists the operation, the request comes from the window the table is for
// and from the embedded page.
[[nodiscard]] bool is_granted(const PagePermissionTable& table, std::string_view name,
                              std::string_view window_label, bool from_embedded_page);

// The rejection the page receives: names the operation as requested.
[[nodiscard]] std::string refusal_message(std::string_view name);

}  // namespace velmoxia::shell
