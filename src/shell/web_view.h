// The web engine side of the window: the context (persistent website data, the app:// scheme served
// from the embedded assets, downloads, automation in test builds) and the one web view with its
// navigation rules.
//
// Navigation: the view shows only our own origin (app://localhost) and inline documents (about:,
// blob: of our origin, data:). Navigations and new windows to any other address are refused and
// handed to the desktop's opener, `xdg-open`, as one argument of an argument vector; a new window of
// our own origin is not opened (there is one window). Responses the view cannot show, and downloads
// the page starts, are saved to the user's Downloads folder under a name that overwrites nothing.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/asset_table.h"
#include "util/result.h"

namespace velmoxia::shell {

inline constexpr std::string_view kPageScheme = "app";

enum class NavigationTarget {
    own,      // stays in the view
    outside,  // refused in the view, opened by the desktop
    inert,    // refused, nothing else happens (javascript:, unparsable addresses)
};

[[nodiscard]] NavigationTarget classify_navigation(std::string_view uri);

// `suggested` reduced to a plain file name (no folders; "download" when nothing is left), made unique
// in `folder` by " (1)", " (2)", … before the extension.
[[nodiscard]] std::filesystem::path download_destination(const std::filesystem::path& folder,
                                                         std::string_view suggested);

struct WebContextSettings {
    std::filesystem::path data_dir;   // website data (local storage, IndexedDB, ...): persistent
    std::filesystem::path cache_dir;  // the engine's caches
    const AssetTable* assets = nullptr;
    bool automation = false;  // test builds: let WebKitWebDriver drive the window
    std::string application_name;
    int version_major = 0;
    int version_minor = 0;
    int version_patch = 0;
};

// Returns a new reference. `automation_view` is asked for the view to hand to an automation session.
// Sets JSC_forceRAMSize in the environment (unless set) for the web process it starts, and keeps it
// from the other children (runtime::keep_from_children).
[[nodiscard]] Result<WebKitWebContext*> create_web_context(const WebContextSettings& settings,
                                                           std::function<WebKitWebView*()> automation_view);

// A new view of `context` (floating reference, as gtk widgets are) that runs `user_script` at
// document start in the top frame of our own pages and delivers the "velmoxia" script messages to
// `on_message`.
[[nodiscard]] Result<WebKitWebView*> create_web_view(WebKitWebContext* context, bool automation,
                                                     const std::string& user_script,
                                                     std::function<void(std::string_view)> on_message,
                                                     std::function<void()> on_committed);

}  // namespace velmoxia::shell
