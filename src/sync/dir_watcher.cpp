/*
 * Keeps a remote folder supplied with the files that change in a local one. The inotify filter
 * puts changed paths into a bounded queue; one coroutine drains it, merges the paths into a batch,
 * expands each into files and uploads them one after another. Each upload passes the ignore rules,
 * a check of the resolved path and a second check on the opened descriptor before its bytes go to
 * the session's backend. Filter, coroutine and returned handle share one atomic flag, which the
 * coroutine reads between steps to learn that it should end.
 */
#include "sync/dir_watcher.h"

#include <asio/co_spawn.hpp>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <unordered_set>

#include "base/log.h"
#include "remote/ignore_patterns.h"
#include "remote/route.h"
#include "runtime/deadline.h"
#include "runtime/runtime.h"
#include "sync/bounded_queue.h"
#include "sync/watch_inotify.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::sync {
namespace {

constexpr std::string_view kLog = "app_lib::sync::dir_watcher";

constexpr std::size_t kQueueCapacity = 256;                    // waiting paths; more are dropped
constexpr auto kIdleWait = std::chrono::milliseconds(500);     // a cleared flag is seen this soon
constexpr auto kBatchWindow = std::chrono::milliseconds(400);  // a batch collects at most this long
constexpr auto kBatchQuiet = std::chrono::milliseconds(100);   // ... and ends after this without a path
constexpr auto kBeforeRead = std::chrono::milliseconds(100);   // lets a writer finish before the read

using PathQueue = BoundedQueue<std::string>;
namespace fs = std::filesystem;

// Invalid UTF-8 does not fail here. The result serves matching, events and remote paths; opening
// the local file keeps using the original path.
std::string slashed(const fs::path& path) {
    std::string text = utf8_lossy(path.native());
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// The state the sync task runs with; it owns the watch.
struct PairingRun {
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<AppState> state;
    PairingSpec spec;
    fs::path local;
    // Shared with the change filter and the handle returned to the caller, so clearing it in one
    // place reaches all three.
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<PathQueue> queue;
    // Declared after the queue, so it is destroyed before it when the run is dropped without
    // reaching the reset at the end of sync_pairing, as after an exception.
    std::unique_ptr<InotifyWatcher> watcher;
};

bool is_running(const PairingRun& run) { return run.running->load(); }

void emit(const PairingRun& run, const PairingTarget& target, std::string_view status,
          std::optional<std::string> error) {
    Json event = Json::object();
    event["watcher_id"] = run.spec.id;
    event["session_id"] = run.spec.session_id;
    event["filename"] = target.filename;
    event["relative_path"] = target.relative_path;
    event["remote_path"] = target.remote_path;
    event["status"] = status;
    // The key is present in each event, null when there is no error.
    event["error"] = error ? Json(*error) : Json(nullptr);
    event["timestamp"] = unix_seconds_now();
    (void)run.app->events.emit(kDirWatcherEvent, event);
}

// The folder's real path; the folder as given when it cannot be resolved.
fs::path real_root_of(const fs::path& local) {
    std::error_code ec;
    auto real = fs::canonical(local, ec);
    // The fallback folds "." and ".." by text alone, so links in it stay unresolved.
    return ec ? local.lexically_normal() : real;
}

// Both arguments must be resolved already, since this compares components only. The root itself
// counts as inside: its remainder is an empty path, which is still a value.
bool lies_inside(const fs::path& real, const fs::path& real_root) {
    return relative_below(real, real_root).has_value();
}

// The file opened for the upload, checked to be a regular file inside the paired folder.
struct OpenedFile {
    // Must stay open until the upload ends, because the backend is given this descriptor's /proc
    // name.
    UniqueFd fd;
    std::optional<std::string> read_error;  // the system's text
    bool outside = false;
    fs::path real;
};

// Opens first and asks questions of the descriptor afterwards, so type and location describe the
// very file that will be read. At most one of read_error and outside is set; the caller may send
// the file when neither is.
OpenedFile open_checked(const fs::path& file, const fs::path& real_root) {
    OpenedFile opened;
    // Non-blocking so a FIFO cannot hold the task; regular files ignore the flag.
    opened.fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!opened.fd.valid()) {
        // errno is taken before another call can change it.
        opened.read_error = os_error_text(errno);
        return opened;
    }
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        opened.read_error = os_error_text(errno);
        return opened;
    }
    if (S_ISDIR(st.st_mode)) {
        // Opening a folder read-only succeeds on Linux, so the error that a later read would give
        // is supplied here.
        opened.read_error = os_error_text(EISDIR);
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        opened.read_error = "not a regular file";
        return opened;
    }
    // What was opened, not what the name leads to now: a link swapped in meanwhile changes nothing.
    std::error_code ec;
    // If the file was unlinked after the open, Linux adds " (deleted)" to this name; its leading
    // folders still compare as before.
    opened.real = fs::read_symlink(fmt::format("/proc/self/fd/{}", opened.fd.get()), ec);
    // An unreadable link counts as outside: the file goes on only when its place in the folder is
    // established.
    if (ec || !lies_inside(opened.real, real_root)) opened.outside = true;
    return opened;
}

void warn_outside(const fs::path& file, const PairingRun& run) {
    log::warn(kLog, "[dir-watcher] Skipping '{}': it resolves outside the paired folder '{}'",
              bounded(utf8_lossy(file.native())), bounded(run.spec.local_dir));
}

// The references must outlive the whole coroutine. sync_pairing awaits it directly, so they stay
// valid in its frame.
asio::awaitable<void> upload_file(const PairingRun& run, const fs::path& real_root, const fs::path& file) {
    // The remote place follows the folder as it was given, while the containment checks use
    // real_root. The two differ when the paired folder is itself reached through a link.
    const auto relative = relative_below(file, run.local);
    if (!relative) co_return;
    if (should_ignore_file(*relative, run.spec.ignore_patterns)) co_return;
    const PairingTarget target = pairing_target(*relative, run.spec.remote_dir);

    // A link that leads out of the folder is never sent (checked again on the opened file below).
    auto resolve_job = [file] {
        std::error_code ec;
        auto real = fs::canonical(file, ec);
        return ec ? std::optional<fs::path>() : std::optional<fs::path>(std::move(real));
    };
    auto resolving = runtime::run_blocking(std::move(resolve_job));
    // This check comes before the first event, so a link leading outside announces nothing. When
    // canonical failed there is no path to judge, and the decision falls to open_checked.
    if (auto real = co_await std::move(resolving); real && !lies_inside(*real, real_root)) {
        warn_outside(file, run);
        co_return;
    }

    emit(run, target, "syncing", std::nullopt);
    co_await runtime::sleep_for(kBeforeRead);

    auto open_job = [file, real_root] { return open_checked(file, real_root); };
    auto opening = runtime::run_blocking(std::move(open_job));
    OpenedFile opened = co_await std::move(opening);
    if (opened.read_error) {
        log::warn(kLog, "[dir-watcher] Failed to read local file '{}': {}", bounded(utf8_lossy(file.native())),
                  *opened.read_error);
        co_return;
    }
    if (opened.outside) {
        warn_outside(file, run);
        co_return;
    }

    // A missing session and a failed transfer both end up here, so they are recorded and announced
    // by the same branch below.
    Result<void> outcome;
    // Looked up anew for each file, so a session that closes in the middle of a batch is noticed
    // at the next file.
    auto finding = remote::find_remote_fs(run.state, run.spec.session_id, remote::Lookup::ftp_first);
    auto backend = co_await std::move(finding);
    if (!backend) {
        outcome = fail(fmt::format("Session '{}' disconnected", run.spec.session_id));
    } else {
        // The descriptor's own name: the upload reads exactly the file checked above.
        auto putting = backend->put_local_file(fmt::format("/proc/self/fd/{}", opened.fd.get()), target.remote_path);
        // The /proc name is valid only while the descriptor is open; opened lives in this frame
        // and so lasts beyond the await.
        outcome = co_await std::move(putting);
    }

    if (outcome) {
        // The state is updated before the event goes out, so a listener reacting to "uploaded"
        // comes after the record. The error branch keeps the same order.
        run.state->record_dir_watcher_upload(run.spec.id, target.filename);
        emit(run, target, "uploaded", std::nullopt);
    } else {
        log::error(kLog, "[dir-watcher] Upload error for '{}': {}", bounded(target.remote_path), outcome.error());
        run.state->record_dir_watcher_error(run.spec.id, outcome.error());
        emit(run, target, "error", outcome.error());
    }
}

// A changed path as the files to upload: a folder's files, a file itself, nothing for the rest.
std::vector<fs::path> expand(const fs::path& path, const fs::path& local, const std::vector<std::string>& patterns) {
    std::vector<fs::path> files;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return files;  // gone or renamed away meanwhile
    // stat follows links, so a changed link to a folder is expanded too; upload_file then drops
    // files whose real path leaves the paired folder.
    if (S_ISDIR(st.st_mode)) {
        collect_dir_files_recursive(path, local, patterns, files);
    } else if (S_ISREG(st.st_mode)) {
        files.push_back(path);
    }
    return files;
}

asio::awaitable<void> sync_pairing(std::shared_ptr<PairingRun> run) {
    // Resolved once and used for both containment checks as long as the task lives.
    const fs::path real_root = real_root_of(run->local);
    while (is_running(*run)) {
        auto first = co_await run->queue->receive_for(kIdleWait);
        if (first.outcome == Waited::closed) break;
        // Going back to the loop condition is how an idle task notices a cleared flag.
        if (first.outcome == Waited::timed_out) continue;

        // The set folds repeats: three notifications for one file within a batch lead to one
        // upload. It keeps no order, so files may go out in another order than they changed.
        std::unordered_set<std::string> batch{std::move(*first.item)};
        const auto deadline = std::chrono::steady_clock::now() + kBatchWindow;
        // The deadline is tested only between waits, so a batch can run slightly past it. With
        // further paths 90 ms apart, they are taken at 90, 180, 270, 360 and 450 ms, and the test
        // at 450 ends the batch.
        while (std::chrono::steady_clock::now() < deadline) {
            auto next = co_await run->queue->receive_for(kBatchQuiet);
            // A closed queue ends the collecting as well; the paths gathered so far are still
            // handled while the flag is set, and the next outer wait sees the closing.
            if (next.outcome != Waited::item) break;
            batch.insert(std::move(*next.item));
        }

        // Remembers a stop seen in the inner loops, so that leaving them also leaves the outer
        // one.
        bool stopped = !is_running(*run);
        for (const auto& changed : batch) {
            if (stopped || (stopped = !is_running(*run))) break;
            auto expand_job = [path = fs::path(changed), local = run->local, patterns = run->spec.ignore_patterns] {
                return expand(path, local, patterns);
            };
            auto expanding = runtime::run_blocking(std::move(expand_job));
            const auto files = co_await std::move(expanding);
            for (const auto& file : files) {
                // Tested before each file, since one changed folder may expand into a long list.
                if ((stopped = !is_running(*run))) break;
                co_await upload_file(*run, real_root, file);
            }
        }
        if (stopped) break;
    }
    // The watch ends here; its thread is joined before the queue goes.
    run->watcher.reset();
}

}  // namespace

// Both lists live as long as the process (never destroyed): a sync task may still be walking a
// batch while the program exits.
const std::vector<std::string>& always_ignored_patterns() {
    static const auto* kPatterns = new std::vector<std::string>{
        ".git",      "node_modules", ".vscode",   ".idea",  "dist",  "build",       ".next", ".nuxt",
        "target",    ".cache",       ".turbo",    "vendor", "__pycache__", ".DS_Store",   "Thumbs.db",
        ".velmoxia", "*.swp",        "*.tmp",     "*.log",  "*~",    ".#*",         ".goutputstream-*"};
    return *kPatterns;
}

// Each entry here is also in the always-ignored list, so a pairing with an empty list still does
// not send these files.
const std::vector<std::string>& default_pairing_ignore_patterns() {
    static const auto* kPatterns = new std::vector<std::string>{".git",   "node_modules", ".vscode", ".idea",
                                                                "target", "dist",         "build",   "*.log"};
    return *kPatterns;
}

bool should_ignore_file(const fs::path& relative, const std::vector<std::string>& patterns) {
    const std::string text = slashed(relative);
    // A path without a last component, such as an empty one, is matched under the name "file".
    std::string name = relative.has_filename() ? utf8_lossy(relative.filename().native()) : std::string("file");
    if (name.empty()) name = "file";
    if (sftp::get_matching_ignore_pattern(name, text, patterns)) return true;
    return sftp::get_matching_ignore_pattern(name, text, always_ignored_patterns()).has_value();
}

void collect_dir_files_recursive(const fs::path& folder, const fs::path& root,
                                 const std::vector<std::string>& patterns, std::vector<fs::path>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    // Names are collected and the folder closed before descending, so the depth of the tree does
    // not add open descriptors.
    std::vector<fs::path> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back(folder / std::string(name));
    }
    ::closedir(dir);
    for (const auto& path : entries) {
        const auto relative = relative_below(path, root);
        // Tested before the entry is examined, so an ignored folder is never listed.
        if (!relative || should_ignore_file(*relative, patterns)) continue;
        struct stat st {};
        // lstat does not follow links: a link to a folder is not entered, and a cycle of links
        // cannot recurse without end.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // A link goes into the list without a look at its target; one leading to a folder
            // within the root is turned down by open_checked.
            collect_dir_files_recursive(path, root, patterns, out);
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            out.push_back(path);
        }
    }
}

// For root "/srv/site/" and path "/srv/site/css/a.css" the result is "css/a.css";
// "/srv/site2/a.css" gives none, because "site2" differs from "site". A path equal to the root
// gives an empty path, not none. Links and ".." are not resolved, so both arguments need the same
// spelling.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    auto r = root.begin();
    auto r_end = root.end();
    // "/x/" iterates as "/", "x", "": the empty last piece is no component.
    if (r != r_end && std::prev(r_end)->empty()) --r_end;
    for (; r != r_end; ++r, ++p) {
        // The end test comes first, as the path may have fewer components than the root.
        if (p == path.end() || *p != *r) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p) {
        // Appending an empty piece would leave a trailing separator in the result.
        if (!p->empty()) rest /= *p;
    }
    return rest;
}

// "css/a.css" with remote folder "/var/www/" gives remote path "/var/www/css/a.css" and parent
// "/var/www/css".
PairingTarget pairing_target(const fs::path& relative, std::string_view remote_dir) {
    PairingTarget target;
    target.relative_path = slashed(relative);
    target.filename = relative.has_filename() ? utf8_lossy(relative.filename().native()) : std::string();
    std::string_view base = remote_dir;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // A remote folder of "/" has become empty here, so "a.css" gives "/a.css"; the slash is then
    // at 0 and the parent is empty.
    target.remote_path = fmt::format("{}/{}", base, target.relative_path);
    const auto slash = target.remote_path.rfind('/');
    target.remote_parent = slash == 0 || slash == std::string::npos ? std::string() : target.remote_path.substr(0, slash);
    return target;
}

Result<ActiveDirWatcherHandle> start_directory_watcher(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                                       PairingSpec spec) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto queue = std::make_shared<PathQueue>(kQueueCapacity);
    // Runs for each reported change and must not wait, so it only tests, and offers the path.
    // Changes arriving before the task starts wait in the queue.
    ChangeHandler filter = [running, queue](const Change& change) {
        if (!running->load()) return;
        if (change.kind != ChangeKind::created && change.kind != ChangeKind::modified) return;
        (void)queue->offer(change.path.native());  // a full queue loses the path
    };
    auto created = InotifyWatcher::create(std::move(filter));
    if (!created) return fail(fmt::format("Failed to create filesystem watcher: {}", created.error()));
    const fs::path local(spec.local_dir);
    if (auto watching = (*created)->watch(local, true); !watching) {
        // Makes the filter turn away changes that still arrive while the watcher is being torn
        // down.
        running->store(false);
        return fail(fmt::format("Failed to watch directory '{}': {}", spec.local_dir, watching.error()));
    }

    // Taken before the queue is moved into the run.
    auto executor = queue->executor();
    // spec is copied rather than moved, because its id is still needed for the handle.
    auto run = std::make_shared<PairingRun>(PairingRun{std::move(app), std::move(state), spec, local, running,
                                                       std::move(queue), std::move(*created)});
    // Returns without waiting for the task. The coroutine holds the run, so the watch lasts as
    // long as the task, and an exception ends both and is reported.
    asio::co_spawn(executor, sync_pairing(std::move(run)), [](std::exception_ptr error) {
        if (error) runtime::report_task_exception(error);
    });
    return ActiveDirWatcherHandle(std::move(spec.id), std::move(running));
}

}  // namespace velmoxia::sync
