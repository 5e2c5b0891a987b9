/*
 * Removes single files and whole folder trees on the server. remove_remote_dir_over_ssh may try
 * fast_remove first; when that does not prove the folder gone,
 * remove_remote_dir_recursive_with_cancel vets the path, builds a Walk and descends through
 * walk_folder. The cancel mark lives in the shared AppState, where the walk reads it between
 * requests and watch_deletion_cancel polls it. fast_remove never looks at the mark, so stopping a
 * running rm is left to a caller that wraps the work in race_deletion_cancel.
 */
#include "remote/delete.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <variant>

#include "base/log.h"
#include "remote/paths.h"
#include "remote/shell_quote.h"
#include "runtime/deadline.h"
#include "sftp/packet.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

constexpr std::string_view kLog = "app_lib::sftp::remote_delete";

Error cancelled() { return fail(std::string(kDeletionCancelled)); }

// The client's own deadline passed (its error text is exactly "Timeout"; server errors and channel
// failures always carry a prefix).
bool timed_out(const Result<void>& outcome) { return !outcome && outcome.error() == kTimeoutText; }

// What one walk shares with its nested levels; lives in the top level's frame.
struct Walk {
    // Shared ownership keeps the client and the state alive while the walk is suspended in a
    // request.
    std::shared_ptr<SftpClient> sftp;
    std::shared_ptr<AppState> state;
    std::optional<std::string> deletion_id;

    // The state is asked afresh on each call, so a mark set in the middle of a walk is seen at the
    // next check.
    [[nodiscard]] bool marked() const { return deletion_marked(*state, deletion_id); }
};

// The final RMDIR of a folder, within the walk's request limit.
asio::awaitable<Result<void>> remove_folder_itself(const Walk& walk, const std::string& folder) {
    // Both parameters are references held across a suspension. This works because the calling
    // level awaits the call while they still live in its frame or further up.
    auto removing = walk.sftp->rmdir(folder, kWalkRequestLimit);
    auto removed = co_await std::move(removing);
    if (removed) co_return removed;
    if (timed_out(removed))
        co_return fail(fmt::format("Timed out removing remote directory '{}'", bounded(folder)));
    co_return fail(
        fmt::format("Failed to remove remote directory '{}': {}", bounded(folder), removed.error()));
}

// One level of the walk, on a folder path that is used exactly as given.
asio::awaitable<Result<void>> walk_folder(const Walk& walk, std::string folder) {
    if (walk.marked()) co_return cancelled();

    // An empty folder goes with this one request; any refusal just means there is more to do.
    auto trying = walk.sftp->rmdir(folder, kWalkFirstRmdirLimit);
    auto emptied = co_await std::move(trying);
    // A timeout of this first attempt is dropped just like a refusal; the listing then decides
    // what happens.
    if (emptied) co_return emptied;

    // The attempt above may have taken up to 5 seconds, long enough for a mark to arrive.
    if (walk.marked()) co_return cancelled();
    auto reading = walk.sftp->read_dir(folder);
    auto limited = runtime::with_timeout(std::move(reading), kWalkListingLimit);
    auto listed = co_await std::move(limited);
    // There are two layers of result: the outer one is empty when the time limit passed, the inner
    // one carries the listing's own error. The outer must be tested first.
    if (!listed) co_return fail(fmt::format("Timed out reading remote directory '{}'", bounded(folder)));
    if (!*listed) {
        const std::string read_error = listed->error();
        log::warn(kLog, "Failed to read remote directory '{}': {}", bounded(folder), read_error);
        // A folder that cannot be listed may still be empty, so RMDIR gets a second try under the
        // longer limit. remove_folder_itself is not used because the failure text here has to
        // carry both errors.
        auto removing = walk.sftp->rmdir(folder, kWalkRequestLimit);
        auto removed = co_await std::move(removing);
        if (removed) co_return removed;
        if (timed_out(removed))
            co_return fail(fmt::format("Timed out removing remote directory '{}'", bounded(folder)));
        co_return fail(fmt::format("Failed to remove remote directory '{}': {} (read error: {})",
                                   bounded(folder), removed.error(), read_error));
    }

    // The listing is complete before the first removal, so deleting entries cannot disturb the
    // reading. Each open level keeps its own listing in memory while its subfolders are walked.
    for (const NameEntry& entry : listed->value()) {
        if (walk.marked()) co_return cancelled();
        // Following "." would walk the same folder again without end, and ".." would lead out of
        // the tree into the parent.
        if (entry.filename == "." || entry.filename == "..") continue;
        std::string child = fmt::format("{}/{}", folder, entry.filename);
        // Only the listing's own attributes decide: a link (lstat attributes) is never followed.
        if (entry.attrs.permissions && entry.attrs.is_dir()) {
            auto nested = walk_folder(walk, std::move(child));
            auto removed = co_await std::move(nested);
            // The nested error is passed up unchanged, so the message names the innermost path
            // that failed, not the folder the walk started from.
            if (!removed) co_return removed;
            continue;
        }
        // Entries listed without permissions come here as well. If such an entry is really a
        // folder and the server refuses the REMOVE, that refusal ends the walk.
        auto removing = walk.sftp->remove(child, kWalkRequestLimit);
        auto removed = co_await std::move(removing);
        if (removed) continue;
        if (timed_out(removed))
            co_return fail(fmt::format("Timed out removing remote file '{}'", bounded(child)));
        co_return fail(fmt::format("Failed to remove remote file '{}': {}", bounded(child), removed.error()));
    }

    // The listed entries are gone by now. Something created in the folder meanwhile makes this
    // RMDIR fail, and unlike the first attempt that is reported as an error.
    if (walk.marked()) co_return cancelled();
    auto finishing = remove_folder_itself(walk, folder);
    co_return co_await std::move(finishing);
}

// What the STAT after a clean rm exit says about the folder.
enum class Check { Gone, StillThere, Unknown };

struct CheckOutcome {
    Check check = Check::Unknown;
    std::string detail;  // for Unknown: why the folder's absence is not proven
};

// Only one answer counts as Gone. With "permission denied", for example, the status text becomes
// the detail and the result is Unknown, as it is for a timeout or a reply of an unexpected type.
CheckOutcome judge_check(const Result<Reply>& reply) {
    if (!reply) return {Check::Unknown, reply.error()};
    if (const auto* status = std::get_if<StatusReply>(&reply->body)) {
        if (status->code == status::kNoSuchFile) return {Check::Gone, {}};
        return {Check::Unknown, status_text(status->code, status->message)};
    }
    if (std::holds_alternative<AttrsReply>(reply->body)) return {Check::StillThere, {}};
    return {Check::Unknown, std::string(kUnexpectedPacket)};
}

// rm -rf and its check; true only when the folder is proven gone.
asio::awaitable<bool> fast_remove(const RemoteCommandRunner& run, const std::shared_ptr<SftpClient>& sftp,
                                  const std::string& folder) {
    log::info(kLog, "Attempting fast rm -rf for remote directory '{}'", bounded(folder));
    auto running = run(fast_remove_command(folder), kFastRemoveLimit);
    const auto ran = co_await std::move(running);
    // rm with -f also exits 0 for a path that does not exist, so removing an already missing
    // folder passes here and the STAT then confirms it. The walk would report an error for the
    // same folder.
    if (!ran || !ran->outcome.succeeded()) {
        log::warn(kLog, "Fast rm -rf failed ({}); falling back to recursive SFTP deletion",
                  ssh::debug_text(ran));
        co_return false;
    }

    auto checking = sftp->send(request::stat(folder), kFastRemoveCheckLimit);
    auto replying = checking.reply();
    const auto reply = co_await std::move(replying);
    const CheckOutcome outcome = judge_check(reply);
    switch (outcome.check) {
        case Check::Gone:
            log::info(kLog, "Fast rm -rf succeeded for '{}'", bounded(folder));
            co_return true;
        case Check::StillThere:
            log::warn(
                kLog,
                "rm -rf executed but directory '{}' still exists; falling back to recursive SFTP deletion",
                bounded(folder));
            co_return false;
        case Check::Unknown:
            break;
    }
    // Only "No such file" proves the folder gone; a refused or unanswered STAT may hide a folder
    // that still stands, so the walk finds out.
    log::warn(kLog,
              "rm -rf executed but directory '{}' could not be checked ({}); falling back to recursive SFTP "
              "deletion",
              bounded(folder), outcome.detail);
    co_return false;
}

}  // namespace

bool deletion_marked(const AppState& state, const std::optional<std::string>& deletion_id) {
    return deletion_id && state.is_deletion_cancelled(*deletion_id);
}

asio::awaitable<void> watch_deletion_cancel(std::shared_ptr<AppState> state,
                                            std::optional<std::string> deletion_id) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::error_code stopped;
    if (!deletion_id) {
        // This timer never expires, so without an id the watch cannot win the race; it ends when
        // it is cancelled. redirect_error turns that cancellation into a code instead of an
        // exception.
        timer.expires_at(asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, stopped));
        co_return;
    }
    // The mark is tested before the first wait, so an id that is already marked completes at once.
    while (!state->is_deletion_cancelled(*deletion_id)) {
        timer.expires_after(kDeletionWatchInterval);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, stopped));
        if (stopped) co_return;
    }
}

asio::awaitable<std::optional<Result<void>>> race_deletion_cancel(asio::awaitable<Result<void>> work,
                                                                  std::shared_ptr<AppState> state,
                                                                  std::optional<std::string> deletion_id) {
    auto executor = runtime::serial_executor(co_await asio::this_coro::executor);
    auto watch = watch_deletion_cancel(std::move(state), std::move(deletion_id));
    // deferred holds both coroutines back until async_wait starts the group, so neither begins
    // ahead of it.
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(executor, std::move(work), asio::experimental::deferred),
        asio::co_spawn(executor, std::move(watch), asio::experimental::deferred));
    auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, work_error, result, watch_error] = co_await std::move(waiting);
    // order lists the operations as they finished: 0 is the work, 1 the watch. Work that completed
    // before the watch noticed a mark therefore keeps its own result.
    if (order[0] != 0) co_return std::nullopt;  // the watch: the work is stopped and its end ignored
    // The result means something only when the work did not throw, so its exception is passed on
    // first.
    if (work_error) std::rethrow_exception(work_error);
    co_return std::move(result);
}

// "/srv/.." is refused, while "/srv/..x" passes because its last piece is a name of its own. The
// input must have lost its trailing slash: "/srv/../" would yield an empty last piece and not be
// recognised.
bool is_unremovable_folder(std::string_view folder) {
    const auto slash = folder.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
    return folder.empty() || last == "." || last == "..";
}

std::string fast_remove_command(std::string_view folder) {
    return fmt::format("rm -rf -- {}", shell_quote(folder));
}

asio::awaitable<Result<void>> remove_remote_file(std::shared_ptr<SftpClient> sftp, std::string path) {
    const std::string& file = path;
    auto removing = sftp->remove(file, kRemoveFileLimit);
    auto removed = co_await std::move(removing);
    if (removed) co_return removed;
    if (timed_out(removed))
        co_return fail(fmt::format("Timed out after {}s removing remote file '{}'", kRemoveFileLimit.count(),
                                   bounded(file)));
    co_return fail(fmt::format("Failed to remove remote file '{}': {}", bounded(file), removed.error()));
}

asio::awaitable<Result<void>> remove_remote_dir_recursive_with_cancel(
    std::shared_ptr<SftpClient> sftp, std::string path, std::shared_ptr<AppState> state,
    std::optional<std::string> deletion_id) {
    // The path is brought into folder form before the test, which depends on that form, and both
    // come before any request.
    std::string folder = remote_folder_form(path);
    if (is_unremovable_folder(folder)) co_return fail("Cannot delete root or special directory");
    // Every nested level refers to this one Walk, so the frame has to stay alive until the walk
    // ends; that is why the walk is awaited here and not handed back to the caller.
    const Walk walk{std::move(sftp), std::move(state), std::move(deletion_id)};
    auto walking = walk_folder(walk, std::move(folder));
    co_return co_await std::move(walking);
}

asio::awaitable<Result<void>> remove_remote_dir_over_ssh(RemoteCommandRunner run,
                                                         std::shared_ptr<SftpClient> sftp, std::string folder,
                                                         bool use_fast_rm, std::shared_ptr<AppState> state,
                                                         std::optional<std::string> deletion_id) {
    // The folder must have been vetted before this call, because the test inside the walk comes
    // only after rm has run.
    if (use_fast_rm) {
        auto removing = fast_remove(run, sftp, folder);
        if (co_await std::move(removing)) co_return Result<void>();
    }
    // folder and sftp are moved only now, since fast_remove works on references to them. If rm
    // stopped halfway, the walk carries on with whatever is left.
    auto walking = remove_remote_dir_recursive_with_cancel(std::move(sftp), std::move(folder),
                                                           std::move(state), std::move(deletion_id));
    co_return co_await std::move(walking);
}

}  // namespace velmoxia::sftp
