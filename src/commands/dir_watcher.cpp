/*
 * Starts, pauses, resumes, stops and lists the pairings of a local with a remote folder. A
 * pairing's record and its running watcher are kept in the application state, and the commands
 * that change them hold one process-wide lock, so that a check and the change based on it are not
 * interleaved with another command's. Session lookups happen before that lock is taken, and the
 * locked work sits in plain functions, so no coroutine is suspended while holding it.
 */
#include "commands/dir_watcher.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>

#include "remote/route.h"
#include "state/app_state.h"
#include "sync/dir_watcher.h"
#include "util/ids.h"

namespace velmoxia::commands {
namespace {

// Serialises the changes of the pairing registry that start or stop watchers.
std::mutex& pairing_changes() {
    static auto* lock = new std::mutex;  // never destroyed: commands may still run at exit
    return *lock;
}

Error not_found(std::string_view id) { return fail(fmt::format("Directory watcher '{}' not found", id)); }

// Filled by position: several members are strings, so a swapped pair could still compile.
sync::PairingSpec spec_of(const DirWatcherPairing& pairing) {
    return {pairing.id, pairing.session_id, pairing.local_dir, pairing.remote_dir, pairing.ignore_patterns};
}

Result<Json> start_locked(const CommandContext& ctx, const std::string& session_id, const std::string& local_dir,
                          const std::string& remote_dir, std::optional<std::vector<std::string>> patterns) {
    std::lock_guard guard(pairing_changes());
    for (auto& existing : ctx.state->list_dir_watchers(session_id)) {
        // Folders are compared as plain text, so "/a" and "/a/" are two pairings. A repeated start
        // answers the existing pairing as it stands, and the patterns sent with it are not used.
        if (existing.local_dir == local_dir && existing.remote_dir == remote_dir) return existing.to_json();
    }
    DirWatcherPairing pairing;
    pairing.id = "watch-" + short_uuid8();
    pairing.session_id = session_id;
    pairing.local_dir = local_dir;
    pairing.remote_dir = remote_dir;
    pairing.enabled = true;
    // Only a missing list gets the defaults; an empty list is kept and means no patterns.
    pairing.ignore_patterns = patterns ? std::move(*patterns) : sync::default_pairing_ignore_patterns();
    pairing.status = "watching";
    auto handle = sync::start_directory_watcher(ctx.app, ctx.state, spec_of(pairing));
    // The pairing is registered only after its watcher has started, so a failed start leaves no
    // entry behind.
    if (!handle) return std::move(handle).take_error();
    // Taken before the pairing is moved into the state on the next line.
    Json answer = pairing.to_json();
    ctx.state->add_dir_watcher(std::move(pairing), std::move(*handle));
    return answer;
}

Result<Json> toggle_locked(const CommandContext& ctx, const std::string& id, bool enabled) {
    std::lock_guard guard(pairing_changes());
    auto pairing = ctx.state->get_dir_watcher(id);
    if (!pairing) return not_found(id);
    // Asking for the state it already has changes nothing, so a repeated resume does not start a
    // second watcher.
    if (pairing->enabled == enabled) return pairing->to_json();
    if (!enabled) {
        (void)ctx.state->take_dir_watcher_handle(id);  // clears its running flag
        pairing->enabled = false;
        pairing->status = "paused";
        if (!ctx.state->replace_dir_watcher(*pairing)) return not_found(id);
        return pairing->to_json();
    }
    // Started before anything in the state is touched: if this fails, the pairing stays paused as
    // it was.
    auto handle = sync::start_directory_watcher(ctx.app, ctx.state, spec_of(*pairing));
    if (!handle) return std::move(handle).take_error();
    // A handle left from an earlier run would keep its watcher alive once replaced: stop it first.
    (void)ctx.state->take_dir_watcher_handle(id);
    pairing->enabled = true;
    pairing->status = "watching";
    // The update comes before the handle is added and doubles as a test that the pairing still
    // exists; adding first would bring a removed one back.
    if (!ctx.state->replace_dir_watcher(*pairing)) {
        handle->running->store(false);  // removed meanwhile: it does not come back
        return not_found(id);
    }
    Json answer = pairing->to_json();
    ctx.state->add_dir_watcher(std::move(*pairing), std::move(*handle));
    return answer;
}

}  // namespace

asio::awaitable<Result<Json>> sftp_start_dir_watcher(CommandContext ctx, Args args) {
    const std::string& local_dir = args.string("localDir");
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted.
    if (::stat(local_dir.c_str(), &st) != 0)
        co_return fail(fmt::format("Local directory '{}' does not exist", local_dir));
    if (!S_ISDIR(st.st_mode)) co_return fail(fmt::format("'{}' is not a directory", local_dir));

    const std::string& session_id = args.string("sessionId");
    auto finding = remote::find_remote_fs(ctx.state, session_id, remote::Lookup::ssh_first);
    // Only the existence of a backend matters here; the one found is not kept.
    if (!co_await std::move(finding)) co_return fail(fmt::format("Session '{}' is not connected", session_id));

    co_return start_locked(ctx, session_id, local_dir, args.string("remoteDir"), args.opt_strings("ignorePatterns"));
}

asio::awaitable<Result<Json>> sftp_toggle_dir_watcher(CommandContext ctx, Args args) {
    co_return toggle_locked(ctx, args.string("watcherId"), args.boolean("enabled"));
}

asio::awaitable<Result<Json>> sftp_stop_dir_watcher(CommandContext ctx, Args args) {
    {
        // The result is dropped, so an unknown id also answers null and stopping twice is no
        // error.
        std::lock_guard guard(pairing_changes());
        (void)ctx.state->stop_dir_watcher(args.string("watcherId"));
    }
    co_return Json(nullptr);
}

asio::awaitable<Result<Json>> sftp_list_dir_watchers(CommandContext ctx, Args args) {
    const auto session_id = args.opt_string("sessionId");
    Json list = Json::array();
    // The view borrows the text of session_id, which therefore has to be a named local that
    // outlives the call.
    for (const auto& pairing : ctx.state->list_dir_watchers(session_id ? std::optional<std::string_view>(*session_id)
                                                                       : std::nullopt)) {
        list.push_back(pairing.to_json());
    }
    co_return list;
}

}  // namespace velmoxia::commands
