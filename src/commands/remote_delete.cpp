#include "commands/remote_delete.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "commands/answers.h"
#include "remote/delete.h"
#include "remote/paths.h"
#include "ssh/exec.h"
#include "state/app_state.h"
#include "util/text.h"

namespace velmoxia::commands {
namespace {

constexpr std::string_view kLog = "app_lib::commands::sftp";

Error cancelled() { return fail(std::string(sftp::kDeletionCancelled)); }

// Log renderings that tell an absent value from a present one and success from failure:
// Some("del-1") / None, Some(true) / None, Ok(()) / Err("text").
std::string debug_option(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({})", ssh::debug_quoted(*value)) : "None";
}
std::string debug_option(std::optional<bool> value) {
    return value ? fmt::format("Some({})", *value) : "None";
}
std::string debug_result(const Result<void>& outcome) {
    return outcome ? "Ok(())" : fmt::format("Err({})", ssh::debug_quoted(outcome.error()));
}

// The session's backend; a missing session is logged.
asio::awaitable<Result<Fs>> find_route(const std::shared_ptr<AppState>& state, const std::string& id) {
    auto fs = co_await session_fs(state, id);
    if (!fs) log::debug(kLog, "[VELMOXIA_BACKEND] Error: {}", fs.error());
    co_return fs;
}

// The answer once the race is over, with its log line: "{what} cancelled by user: {id}" when the
// watch finished first, else "{result_head}: {result}". A mark that came while the work was
// finishing still turns the answer into a cancellation, success included.
Result<Json> settle(const AppState& state, const std::optional<std::string>& deletion_id,
                    std::optional<Result<void>> finished, std::string_view what,
                    std::string_view result_head) {
    if (!finished) {
        log::debug(kLog, "[VELMOXIA_BACKEND] {} cancelled by user: {}", what, debug_option(deletion_id));
        return cancelled();
    }
    log::debug(kLog, "[VELMOXIA_BACKEND] {}: {}", result_head, debug_result(*finished));
    if (sftp::deletion_marked(state, deletion_id)) return cancelled();
    return as_null(std::move(*finished));
}

}  // namespace

asio::awaitable<Result<Json>> sftp_remove_remote_file(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    const std::string& path = args.string("path");
    const std::optional<std::string> deletion_id = args.opt_string("deletionId");
    log::debug(kLog, "[VELMOXIA_BACKEND] sftp_remove_remote_file: session={}, path='{}', deletion_id={}", id,
               bounded(path), debug_option(deletion_id));
    if (sftp::deletion_marked(*ctx.state, deletion_id)) {
        log::debug(kLog, "[VELMOXIA_BACKEND] File deletion cancelled by user: {}", *deletion_id);
        co_return cancelled();
    }

    auto route = co_await find_route(ctx.state, id);
    if (!route) co_return std::move(route).take_error();

    auto removing = (*route)->remove_file(path);
    auto racing = sftp::race_deletion_cancel(std::move(removing), ctx.state, deletion_id);
    auto finished = co_await std::move(racing);
    co_return settle(*ctx.state, deletion_id, std::move(finished), "SFTP remove_file",
                     "SFTP remove_file result");
}

asio::awaitable<Result<Json>> sftp_remove_remote_dir(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    const std::string& given = args.string("path");
    const std::string folder = sftp::remote_folder_form(given);
    const std::optional<std::string> deletion_id = args.opt_string("deletionId");
    const std::optional<bool> use_fast_rm = args.opt_boolean("useFastRm");
    log::debug(kLog,
               "[VELMOXIA_BACKEND] sftp_remove_remote_dir: session={}, path='{}', clean_path='{}', "
               "use_fast_rm={}, deletion_id={}",
               id, bounded(given), bounded(folder), debug_option(use_fast_rm), debug_option(deletion_id));

    // Before everything else, the session look-up included: the root, blanks, slashes only, and
    // paths ending in "." or ".." (which stand for the root or a parent, not a folder of their own).
    if (sftp::is_unremovable_folder(folder)) {
        const std::string refused = "Cannot delete root or empty directory";
        log::debug(kLog, "[VELMOXIA_BACKEND] Error: {}", refused);
        co_return fail(refused);
    }
    if (sftp::deletion_marked(*ctx.state, deletion_id)) {
        log::debug(kLog, "[VELMOXIA_BACKEND] Deletion was cancelled by user: {}", *deletion_id);
        co_return cancelled();
    }

    auto route = co_await find_route(ctx.state, id);
    if (!route) co_return std::move(route).take_error();

    auto removing = (*route)->remove_dir(folder, use_fast_rm.value_or(false), ctx.state, deletion_id);
    auto racing = sftp::race_deletion_cancel(std::move(removing), ctx.state, deletion_id);
    auto finished = co_await std::move(racing);
    co_return settle(*ctx.state, deletion_id, std::move(finished), "remove_remote_dir",
                     fmt::format("remove_remote_dir result for '{}'", bounded(folder)));
}

}  // namespace velmoxia::commands
