/*
 * Starts a local editor on a file's staging copy and uploads the copy after each burst of saves.
 * The watch filter reduces each matching change to a one-byte signal; the sync task takes a
 * signal, waits, clears the rest and uploads, then updates the state and emits the result. Uploads
 * go through staging_upload, which takes a lock found by edit id, so callers holding nothing in
 * common but the id still take turns. The task ends when its queue reports closed or when it finds
 * the running flag cleared after a wait.
 */
#include "sync/external_edit.h"

#include <asio/co_spawn.hpp>
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "base/log.h"
#include "remote/route.h"
#include "runtime/async_rw_lock.h"
#include "runtime/child_process.h"
#include "runtime/deadline.h"
#include "runtime/runtime.h"
#include "sync/bounded_queue.h"
#include "sync/watch_inotify.h"
#include "util/clock.h"
#include "util/text.h"

namespace velmoxia::sync {
namespace {

constexpr std::string_view kLog = "app_lib::sync::external_edit";

constexpr std::size_t kSignalCapacity = 32;                // waiting save signals; more are dropped
constexpr auto kSettle = std::chrono::milliseconds(600);   // an editor's save burst settles in this

namespace fs = std::filesystem;
using SignalQueue = BoundedQueue<char>;

// One of the two sending ends of an edit's signal queue; the queue closes when both are gone.
struct SignalSender {
    std::shared_ptr<SignalQueue> queue;
    explicit SignalSender(std::shared_ptr<SignalQueue> q) : queue(std::move(q)) {}
    ~SignalSender() { queue->close(); }
    // Copying is ruled out because a copy's destructor would call close() once more.
    SignalSender(const SignalSender&) = delete;
    SignalSender& operator=(const SignalSender&) = delete;
};

// The lock that keeps one edit's uploads apart, shared by its sync task and the retry command.
std::shared_ptr<runtime::AsyncRwLock> upload_lock(const std::string& edit_id) {
    // Never destroyed: an upload may still be finishing while the program exits.
    static auto* guard = new std::mutex;
    // Weak pointers let a lock disappear when its last user drops it; the map alone keeps none
    // alive.
    static auto* all = new std::unordered_map<std::string, std::weak_ptr<runtime::AsyncRwLock>>;
    auto& locks = *all;
    // Protects the map only, for the length of this lookup. The uploads are kept apart by the
    // returned lock.
    std::lock_guard hold(*guard);
    // Each call clears out expired entries, so finished edits do not pile up.
    for (auto it = locks.begin(); it != locks.end();) {
        it = it->second.expired() ? locks.erase(it) : std::next(it);
    }
    auto& slot = locks[edit_id];
    // A new id has an empty weak pointer, which gives null here just as an expired one does.
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<runtime::AsyncRwLock>();
        slot = lock;
    }
    return lock;
}

// Any stat failure counts as missing, including a folder that may not be searched.
bool staging_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

ExternalEditInfo record_of(const EditSpec& spec, std::string status, std::optional<std::string> error) {
    ExternalEditInfo info;
    info.id = spec.id;
    info.session_id = spec.session_id;
    info.remote_path = spec.remote_path;
    info.local_path = utf8_lossy(spec.staging_path.native());
    info.filename = spec.filename;
    // Set for each status, so in an event it is the time of that event, also for "syncing" and
    // "error".
    info.last_synced_at = unix_seconds_now();
    info.status = std::move(status);
    info.error = std::move(error);
    return info;
}

// Parameters are taken by value because the task outlives the function that starts it; references
// would dangle.
asio::awaitable<void> sync_edit(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, EditSpec spec,
                                std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<SignalQueue> queue) {
    // Only the pointer is kept here; the lock itself is taken inside staging_upload for one upload
    // at a time.
    auto lock = upload_lock(spec.id);  // held for the task's life, so the retry command finds the same one
    for (;;) {
        // Waits without a time limit, so an idle task ends through the closing of the queue, not
        // through the flag.
        auto signal = co_await queue->receive();
        if (signal.outcome == Waited::closed) co_return;
        co_await runtime::sleep_for(kSettle);
        // Must come after the wait and before the upload. Saves at 0, 200 and 500 ms are covered
        // by the one upload that starts at about 600 ms, while a save during that upload leaves
        // its signal waiting and causes another round.
        queue->discard_waiting();
        if (!running->load()) co_return;

        emit_edit_status(*app, record_of(spec, "syncing", std::nullopt));
        if (!staging_exists(spec.staging_path)) {
            log::warn(kLog, "[external-edit] Staging file '{}' does not exist",
                      bounded(utf8_lossy(spec.staging_path.native())));
            continue;
        }
        auto uploading = staging_upload(state, spec.id, spec.session_id, spec.staging_path, spec.remote_path);
        auto outcome = co_await std::move(uploading);
        if (outcome) {
            const auto now = unix_seconds_now();
            // The state changes before the event goes out, so a listener does not hear of a result
            // ahead of its record.
            state->update_external_edit_status(spec.id, "synced", std::nullopt, now);
            emit_edit_status(*app, record_of(spec, "synced", std::nullopt));
        } else {
            log::error(kLog, "[external-edit] Failed to auto-upload '{}': {}", bounded(spec.remote_path),
                       outcome.error());
            // Unlike after a success, no sync time is passed.
            state->update_external_edit_status(spec.id, "error", outcome.error());
            emit_edit_status(*app, record_of(spec, "error", outcome.error()));
        }
    }
}

}  // namespace

std::string editor_program(std::string_view choice) {
    const std::string trimmed = unicode_trim(choice);
    if (trimmed.empty() || trimmed == "default") return "";
    if (trimmed == "code" || trimmed == "vscode") return "code";
    if (trimmed == "cursor") return "cursor";
    if (trimmed == "subl" || trimmed == "sublime") return "subl";
    if (trimmed == "zed") return "zed";
    // The trimmed text stays whole: " my editor " becomes the single program name "my editor".
    return trimmed;
}

Result<void> launch_external_editor(const fs::path& file, const std::optional<std::string>& choice) {
    if (choice) {
        const std::string program = editor_program(*choice);
        if (!program.empty()) {
            // The path is an argument of its own, so blanks and quotes in it need no escaping.
            std::vector<std::string> argv{program, file.string()};
            if (runtime::start_detached(std::move(argv))) return {};
            // Not installed (or not runnable): the desktop opener takes the file instead.
        }
    }
    // Reached with no choice, with a blank or "default" one, or after a failed start, whose own
    // error is dropped.
    std::vector<std::string> argv{"xdg-open", file.string()};
    auto opened = runtime::start_detached(std::move(argv));
    if (!opened) return fail(fmt::format("Failed to open file: {}", opened.error()));
    return {};
}

Result<ActiveWatcherHandle> start_save_watch(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                             EditSpec spec) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto queue = std::make_shared<SignalQueue>(kSignalCapacity);
    auto filter_sender = std::make_shared<SignalSender>(queue);
    auto spare_sender = std::make_shared<SignalSender>(queue);
    ChangeHandler filter = [running, sender = filter_sender, staging = spec.staging_path](const Change& change) {
        if (!running->load()) return;
        // Other files an editor writes beside the copy, such as swap files, end here. The
        // comparison is by spelling; links are not resolved.
        if (change.path != staging) return;
        if (change.kind != ChangeKind::created && change.kind != ChangeKind::modified) return;
        (void)sender->queue->offer('s');  // 32 waiting: dropped, it would be discarded anyway
    };
    // Leaves the sender to the filter, so it goes when the filter does.
    filter_sender.reset();
    auto created = InotifyWatcher::create(std::move(filter));
    if (!created) return fail(fmt::format("Failed to initialize file watcher: {}", created.error()));
    // The parent folder is watched because a save by rename puts a new inode under the name, and a
    // watch on the file would stay with the old one. A failure returns before any task is started.
    if (auto watching = (*created)->watch(spec.staging_path.parent_path(), false); !watching)
        return fail(fmt::format("Failed to watch staging directory: {}", watching.error()));

    // Filled before the spawn below, which moves spec away.
    ActiveWatcherHandle handle;
    handle.id = spec.id;
    handle.session_id = spec.session_id;
    handle.remote_path = spec.remote_path;
    handle.local_path = spec.staging_path;
    handle.running = running;
    handle.signal_sender = std::move(spare_sender);
    handle.watcher = std::shared_ptr<InotifyWatcher>(std::move(*created));

    // Fetched separately because the queue is moved in the next call.
    auto executor = queue->executor();
    asio::co_spawn(executor, sync_edit(std::move(app), std::move(state), std::move(spec), running, std::move(queue)),
                   [](std::exception_ptr error) {
                       if (error) runtime::report_task_exception(error);
                   });
    return handle;
}

asio::awaitable<Result<void>> staging_upload(std::shared_ptr<AppState> state, std::string edit_id,
                                             std::string session_id, fs::path staging_path, std::string remote_path) {
    auto lock = upload_lock(edit_id);
    // Held until the coroutine returns, and so through the whole transfer.
    auto guard = co_await lock->write();
    // Looked up after the lock is obtained, so a session that closed during the wait is noticed.
    auto finding = remote::find_remote_fs(state, session_id, remote::Lookup::ftp_first);
    auto backend = co_await std::move(finding);
    if (!backend) co_return fail("Connection dropped or session closed");
    // The file is named by path, so what is sent is the copy as it stands now, including saves
    // made while waiting for the lock.
    auto putting = backend->put_local_file(staging_path.string(), std::move(remote_path));
    co_return co_await std::move(putting);
}

void emit_edit_status(const AppHandle& app, const ExternalEditInfo& record) {
    (void)app.events.emit(kExternalEditEvent, record.to_json());
}

}  // namespace velmoxia::sync
