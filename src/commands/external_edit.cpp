/*
 * Opens a remote file in a local editor and keeps such edits registered in the shared AppState. A
 * start downloads the file to a staging copy, sets a save watch on it, launches the editor and
 * registers the record with the watch handle as its last step. Before that point a failed start is
 * undone by its own local objects: the guard removes the staging file and the handle ends the
 * watch. Stop, list and retry work from the registered records, and retry uploads the staging copy
 * again on request.
 */
#include "commands/external_edit.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "remote/route.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "sync/external_edit.h"
#include "sync/staging.h"
#include "util/clock.h"
#include "util/ids.h"
#include "util/text.h"

namespace velmoxia::commands {
namespace {

namespace fs = std::filesystem;

// Follows links, so a dangling link counts as missing. Every other stat failure, such as a folder
// that may not be searched, counts as missing too.
bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The remote file's name as the staging copy is called.
std::string staging_name(std::string remote_path) {
    // Backslashes count as separators as well, so "docs\a.txt" is staged as "a.txt".
    for (char& c : remote_path) {
        if (c == '\\') c = '/';
    }
    // "/srv/www/app.conf" gives "app.conf", a path without a slash is taken whole, and "/srv/www/"
    // leaves an empty name that the next step replaces.
    const auto slash = remote_path.rfind('/');
    std::string name = slash == std::string::npos ? remote_path : remote_path.substr(slash + 1);
    if (name.empty()) name = "unnamed_file";
    return sync::sanitize_path_component(name, "unnamed_file");
}

// A start that failed after its folder was made leaves nothing behind.
struct StagingCleanup {
    // An empty path turns the guard off, just as keep does.
    fs::path file;
    bool keep = false;
    ~StagingCleanup() {
        if (!keep && !file.empty()) sync::remove_staging(file);
    }
};

}  // namespace

// g++ 12 inlines asio's frame allocator into this coroutine and then mistakes its matching aligned
// delete for a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<Result<Json>> sftp_start_external_edit(CommandContext ctx, Args args) {
    const std::string& session_id = args.string("sessionId");
    const std::string& remote_path = args.string("remotePath");
    const auto editor = args.opt_string("preferredEditor");

    // A session has one edit per remote path: a second start opens the existing staging copy again
    // and answers the old record, without a new download that would overwrite local changes.
    for (const auto& edit : ctx.state->list_external_edits(session_id)) {
        if (edit.remote_path != remote_path) continue;
        if (file_exists(edit.local_path)) {
            (void)sync::launch_external_editor(edit.local_path, editor);
            co_return edit.to_json();
        }
        (void)ctx.state->stop_external_edit(edit.id);
        break;
    }

    // The id names both the staging file's place and the record, so it has to exist before either
    // is made.
    const std::string id = "ext-" + short_uuid8();
    const std::string name = staging_name(remote_path);
    auto session_dir = sync::get_staging_dir(session_id);
    if (!session_dir) co_return std::move(session_dir).take_error();
    auto staging = sync::make_staging_file(*session_dir, id, name);
    if (!staging) co_return std::move(staging).take_error();
    // Declared before the watch handle on purpose: locals are destroyed in reverse order, so on a
    // failure the watch is gone before its file is removed.
    StagingCleanup cleanup{*staging};

    auto finding = remote::find_remote_fs(ctx.state, session_id, remote::Lookup::ftp_first);
    auto backend = co_await std::move(finding);
    // The look-up's own error text is replaced by this one.
    if (!backend) co_return fail(fmt::format("Session '{}' not found", session_id));
    auto fetching = backend->fetch_to_local_file(remote_path, staging->string());
    if (auto fetched = co_await std::move(fetching); !fetched) co_return std::move(fetched).take_error();
    (void)::chmod(staging->c_str(), 0600);  // a download that replaced the file keeps it private too

    // The watch comes before the editor, so a save the editor makes at once is not missed.
    sync::EditSpec spec{id, session_id, remote_path, *staging, name};
    auto handle = sync::start_save_watch(ctx.app, ctx.state, spec);
    if (!handle) co_return std::move(handle).take_error();
    if (auto launched = sync::launch_external_editor(*staging, editor); !launched) {
        // The flag is cleared first, so the watch already reads as stopped when the handle is
        // destroyed on return.
        handle->running->store(false);
        co_return std::move(launched).take_error();  // the handle goes here: watch and task end
    }

    ExternalEditInfo record;
    record.id = id;
    record.session_id = session_id;
    record.remote_path = remote_path;
    record.local_path = utf8_lossy(staging->native());
    record.filename = name;
    // The finished download counts as the first sync.
    record.last_synced_at = unix_seconds_now();
    record.status = "watching";
    // Built now because the record is moved into the state below.
    Json answer = record.to_json();
    // From here on the staging file belongs to the registered edit and must outlive this
    // coroutine.
    cleanup.keep = true;
    ctx.state->add_external_edit(std::move(record), std::move(*handle));
    co_return answer;
}

#pragma GCC diagnostic pop

// The outcome is dropped, so the answer is null whatever the state reports for the id.
asio::awaitable<Result<Json>> sftp_stop_external_edit(CommandContext ctx, Args args) {
    (void)ctx.state->stop_external_edit(args.string("editId"));
    co_return Json(nullptr);
}

asio::awaitable<Result<Json>> sftp_list_active_external_edits(CommandContext ctx, Args args) {
    const auto session_id = args.opt_string("sessionId");
    Json list = Json::array();
    for (const auto& edit : ctx.state->list_external_edits(
             session_id ? std::optional<std::string_view>(*session_id) : std::nullopt)) {
        list.push_back(edit.to_json());
    }
    co_return list;
}

asio::awaitable<Result<Json>> sftp_retry_external_edit_upload(CommandContext ctx, Args args) {
    const std::string& id = args.string("editId");
    auto record = ctx.state->get_external_edit(id);
    if (!record) co_return fail(fmt::format("External edit '{}' not found", id));
    if (!file_exists(record->local_path))
        co_return fail(fmt::format("Local staging file '{}' not found", record->local_path));
    auto uploading = sync::staging_upload(ctx.state, record->id, record->session_id, fs::path(record->local_path),
                                          record->remote_path);
    // A failed upload returns here, before this handler touches the status or sends its event.
    if (auto uploaded = co_await std::move(uploading); !uploaded) co_return std::move(uploaded).take_error();
    // One clock reading serves both the state and the event, so the two cannot show different sync
    // times.
    const auto now = unix_seconds_now();
    ctx.state->update_external_edit_status(id, "synced", std::nullopt, now);
    record->status = "synced";
    record->error.reset();
    record->last_synced_at = now;
    sync::emit_edit_status(*ctx.app, *record);
    co_return Json(nullptr);
}

}  // namespace velmoxia::commands
