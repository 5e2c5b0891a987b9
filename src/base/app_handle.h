// The application handle every command receives beside `AppState`: events, the application's
// directories and the request to end the event loop. The window fills it in at start-up; tests build
// one with a recording sink and a temporary data directory.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/events.h"
#include "base/file_dialogs.h"

namespace velmoxia {

constexpr const char* kAppIdentifier = "com.velmoxia.desktop";
constexpr const char* kProductName = "velmoxia";

struct AppHandle {
    Emitter events;
    // The application-data directory: the XDG data home followed by kAppIdentifier.
    std::filesystem::path data_dir;
    // Posts "end the event loop with this status" to the main loop; false when it cannot be posted.
    std::function<bool(int)> request_exit;
    // The desktop's file dialogs; null where no window is (tests, start-up): no dialog can be shown.
    std::shared_ptr<FileDialogs> dialogs = nullptr;
};

// <XDG data home>/com.velmoxia.desktop, as GLib reports the data home.
[[nodiscard]] std::filesystem::path default_app_data_dir();

}  // namespace velmoxia
