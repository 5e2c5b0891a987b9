// The compiled-in configuration: who the application is, how its only window "main" looks, the
// page's security settings and the icon every window starts with. Built once at start-up, before
// the event loop runs, and read-only from then on (shared without a lock).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/asset_table.h"
#include "util/result.h"

namespace velmoxia::shell {

struct Identity {
    std::string_view identifier = "com.velmoxia.desktop";
    std::string_view product_name = "velmoxia";  // also the package name and the log file's base name
    std::string_view version = VELMOXIA_VERSION;  // from the file VERSION, through the build
    int version_major = VELMOXIA_VERSION_MAJOR;
    int version_minor = VELMOXIA_VERSION_MINOR;
    int version_patch = VELMOXIA_VERSION_PATCH;
    std::string_view description =
        "Velmoxia - Modern dual-pane SFTP and FTP client with integrated SSH terminal";
    std::string_view authors = "The Velmoxia developers";
};

// The window "main". Everything not listed is the toolkit's default: visible, focused, not
// maximized, not full-screen, not always on top, in the task bar, the desktop's theme.
struct WindowSettings {
    std::string_view label = "main";
    std::string_view title = "Velmoxia";
    std::string_view url = "app://localhost/";  // the page's entry document, "index.html"
    int width = 1440;                           // inner size, logical pixels
    int height = 900;
    int min_width = 950;
    int min_height = 600;
    bool centred = true;  // no position given
    bool resizable = true;
    bool decorated = false;  // the page draws its own title bar, buttons and resize edges
};

// The page's security settings: nothing is added to what the page brings.
struct PageSecurity {
    bool content_security_policy = false;  // none sent, none written into documents
    bool developer_tools = false;          // not switched on by the configuration
    bool inject_shell_globals = false;     // the page carries its own bridge client
};

// Rows top to bottom, 4 bytes per pixel (red, green, blue, alpha; alpha not premultiplied).
struct RgbaIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

struct BuiltinConfig {
    Identity identity;
    WindowSettings window;
    PageSecurity security;
    RgbaIcon default_icon;  // "/icons/32x32.png", decoded
    const AssetTable* assets = nullptr;
};

inline constexpr std::string_view kDefaultIconKey = "/icons/32x32.png";
inline constexpr std::string_view kMainIconKey = "/icons/128x128.png";

// The PNG under `key` decoded to raw pixels; fails unless it is `size` × `size`.
[[nodiscard]] Result<RgbaIcon> decode_icon(const AssetTable& assets, std::string_view key, int size);

// The whole configuration over the embedded page. Fails when the default icon cannot be decoded.
[[nodiscard]] Result<BuiltinConfig> build_config(const AssetTable& assets);

}  // namespace velmoxia::shell
