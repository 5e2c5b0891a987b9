// A file-change notifier over Linux inotify: the changes below one or more folders, reported as
// "created", "modified", "removed" or "access" notifications with the path they concern.
//
// Each watched folder gets one inotify watch; a recursive watch also watches every folder below it
// (links are not followed) and adds the folders that appear later (IN_CREATE or IN_MOVED_TO of a
// folder) before it reports them, so their content is found when the folder itself is handled. The
// watch descriptor → path map follows renamed folders when they arrive again; IN_IGNORED drops a
// descriptor, and a lost-events notice (IN_Q_OVERFLOW) is logged and otherwise dropped.
//
// A notification about a watched folder itself (a permission change, say) carries that folder's
// path. The handler runs on the notifier's own thread, one notification at a time; it must not
// block. Destroying the watcher stops that thread and waits for it, so the handler is never called
// afterwards; do not destroy it from inside the handler.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "util/result.h"
#include "util/unique_fd.h"

namespace velmoxia::sync {

enum class ChangeKind { created, modified, removed, access };

struct Change {
    ChangeKind kind;
    std::filesystem::path path;
};

using ChangeHandler = std::function<void(const Change&)>;

class InotifyWatcher {
  public:
    // The inotify instance and the stop signal; the failure is the system's message.
    [[nodiscard]] static Result<std::unique_ptr<InotifyWatcher>> create(ChangeHandler handler);
    ~InotifyWatcher();
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    // Watches `folder` (and, when recursive, the folders below it). Only a failure on `folder`
    // itself is an error (the system's message); folders below that cannot be watched are skipped.
    [[nodiscard]] Result<void> watch(const std::filesystem::path& folder, bool recursive);

  private:
    InotifyWatcher(UniqueFd inotify, UniqueFd stop, ChangeHandler handler);
    // Adds a watch on `folder` and, when recursive, on every folder below it; the error of the top one.
    Result<void> add_tree(const std::filesystem::path& folder, bool recursive);
    Result<void> add_one(const std::filesystem::path& folder, bool recursive);
    void run();
    void handle_buffer(const char* data, std::size_t length);

    UniqueFd inotify_;
    UniqueFd stop_;  // an eventfd: written once to end the thread
    ChangeHandler handler_;
    std::mutex lock_;  // guards the map; never held while the handler runs
    struct Watched {
        std::filesystem::path path;
        bool recursive = false;
    };
    std::unordered_map<int, Watched> watched_;
    std::thread thread_;
};

}  // namespace velmoxia::sync
