// The desktop's file-open and file-save dialogs as the core sees them: a request (kind, title,
// suggested name, start folder, filters) and one answer, the chosen local path or nothing when the
// user cancelled. The window provides the implementation; the core never draws a dialog itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmoxia {

struct FileFilter {
    std::string name;                   // shown to the user
    std::vector<std::string> patterns;  // shell globs matched against the file name: "*", "*.pem"
};

struct FileDialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;  // Open: one existing file; Save: one file name to write
    std::string title;
    std::optional<std::string> suggested_name;         // Save only
    std::optional<std::filesystem::path> start_folder;  // nothing: the dialog picks its own
    std::vector<FileFilter> filters;                   // the first is preselected; none: every file
};

class FileDialogs {
  public:
    using Answer = std::function<void(std::optional<std::filesystem::path> chosen)>;

    virtual ~FileDialogs() = default;
    // Shows one dialog, not attached to any window, and returns at once. `answer` runs exactly once,
    // on any thread: with the chosen path, or with nothing when the user cancelled. Any thread.
    virtual void show(FileDialogRequest request, Answer answer) = 0;
};

}  // namespace velmoxia
