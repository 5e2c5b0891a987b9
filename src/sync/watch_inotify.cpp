/*
 * Turns inotify events into handler calls on one background thread. watch registers folders in a
 * map from watch descriptor to path and starts the thread; run then waits on the inotify
 * descriptor and the stop eventfd together and passes what it reads to handle_buffer, which finds
 * the folder for each event and completes the path. Watches are added both by callers of watch and
 * by the background thread, so the map is touched only under lock_.
 */
#include "sync/watch_inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "util/fs.h"

namespace velmoxia::sync {
namespace {

constexpr std::string_view kLog = "app_lib::sync::watch";

// IN_ONLYDIR is not an event but a condition on adding: the call fails when the path is not a
// folder.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO |
                                      IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Room for many events per read; one event is at most sizeof(inotify_event) + NAME_MAX + 1 bytes.
constexpr std::size_t kReadBuffer = 64 * 1024;

// The first matching group wins. A rename between two watched folders arrives as two events:
// IN_MOVED_FROM gives removed for the old path, IN_MOVED_TO gives created for the new one.
ChangeKind kind_of(std::uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return ChangeKind::created;
    if (mask & (IN_MODIFY | IN_ATTRIB)) return ChangeKind::modified;
    if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF)) return ChangeKind::removed;
    return ChangeKind::access;  // IN_CLOSE_WRITE and the like
}

bool is_real_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(ChangeHandler handler) {
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid()) return fail(os_error_text(errno));
    // The counter starts at 0, so poll does not see it as readable until the destructor writes 1.
    UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!stop.valid()) return fail(os_error_text(errno));
    return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(std::move(inotify), std::move(stop), std::move(handler)));
}

InotifyWatcher::InotifyWatcher(UniqueFd inotify, UniqueFd stop, ChangeHandler handler)
    : inotify_(std::move(inotify)), stop_(std::move(stop)), handler_(std::move(handler)) {}

InotifyWatcher::~InotifyWatcher() {
    // The thread exists only after a successful watch; without one there is nothing to stop.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        // The wait must end before the members are destroyed, since the thread uses the
        // descriptors, the map and the handler.
        thread_.join();
    }
}

Result<void> InotifyWatcher::watch(const std::filesystem::path& folder, bool recursive) {
    auto added = add_tree(folder, recursive);
    if (!added) return added;
    // Events that arrive before the thread runs wait in the kernel's queue. thread_ is not guarded
    // by lock_, so calls to watch must not overlap.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    return {};
}

Result<void> InotifyWatcher::add_one(const std::filesystem::path& folder, bool recursive) {
    // For a folder already watched, inotify returns the same descriptor, so the assignment below
    // replaces both its path and its recursive flag.
    const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kFolderMask);
    if (wd < 0) return fail(os_error_text(errno));
    std::lock_guard guard(lock_);
    watched_[wd] = Watched{folder, recursive};  // a folder seen again under a new name takes that name
    return {};
}

Result<void> InotifyWatcher::add_tree(const std::filesystem::path& folder, bool recursive) {
    // The top folder is watched before the walk, so a subfolder created meanwhile still raises an
    // event if the walk misses it.
    auto top = add_one(folder, recursive);
    if (!top || !recursive) return top;
    std::error_code ec;
    auto it = std::filesystem::recursive_directory_iterator(
        folder, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator does not follow links into folders; a link is not a real folder here either.
        if (is_real_folder(it->path())) (void)add_one(it->path(), true);
    }
    return {};
}

void InotifyWatcher::run() {
    std::vector<char> buffer(kReadBuffer);
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{inotify_.get(), POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            log::error(kLog, "Waiting for file changes failed: {}", os_error_text(errno));
            return;
        }
        // Tested before the inotify descriptor, so a stop takes precedence over events still
        // waiting.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        const ssize_t got = ::read(inotify_.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // The descriptor is non-blocking: a read that finds nothing returns to poll, where the
            // stop signal can still be seen.
            if (errno == EINTR || errno == EAGAIN) continue;
            log::error(kLog, "Reading file changes failed: {}", os_error_text(errno));
            return;
        }
        handle_buffer(buffer.data(), static_cast<std::size_t>(got));
    }
}

void InotifyWatcher::handle_buffer(const char* data, std::size_t length) {
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= length) {
        inotify_event event;
        // Copied out because the byte buffer holds no inotify_event object to point at directly.
        std::memcpy(&event, data + at, sizeof event);
        const char* name = data + at + sizeof(inotify_event);
        // Records vary in length: with a 16-byte header and event.len 16, the next one starts 32
        // bytes on. Advancing here, before any continue, keeps a skipped event from being read
        // again forever.
        at += sizeof(inotify_event) + event.len;
        // Handled before the lookup because an overflow event carries descriptor -1, which belongs
        // to no folder.
        if (event.mask & IN_Q_OVERFLOW) {
            log::warn(kLog, "File change notifications were lost (the kernel's queue overflowed)");
            continue;
        }
        std::filesystem::path path;
        bool recursive = false;
        {
            // The entry is copied out and the lock released at the end of this block: add_tree
            // below takes the same non-recursive mutex through add_one and would deadlock
            // otherwise.
            std::lock_guard guard(lock_);
            auto found = watched_.find(event.wd);
            if (found == watched_.end()) continue;
            if (event.mask & IN_IGNORED) {
                watched_.erase(found);
                continue;
            }
            path = found->second.path;
            recursive = found->second.recursive;
        }
        // event.len includes NUL padding, so strnlen finds the real end of the name.
        if (event.len > 0) path /= std::string(name, ::strnlen(name, event.len));
        // A folder that appears below a recursive watch is watched before it is reported.
        if (recursive && (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len > 0)
            (void)add_tree(path, true);
        if (handler_) handler_(Change{kind_of(event.mask), std::move(path)});
    }
}

}  // namespace velmoxia::sync
