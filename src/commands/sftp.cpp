// The sftp command family's quick commands: application exit and transfer cancellation. All four run
// inline on the main thread and do only short, non-suspending work.
#include "base/log.h"
#include "commands/handlers.h"
#include "state/app_state.h"
#include "util/text.h"

namespace velmoxia::commands {
namespace {
constexpr std::string_view kLog = "app_lib::commands::sftp";
}

Result<Json> exit_app(CommandContext& ctx, const Args& /*args*/) {
    log::debug(kLog, "exit_app invoked. Cleaning up active watchers and exiting application.");
    ctx.state->stop_all_external_edits(std::nullopt);
    ctx.state->stop_all_dir_watchers(std::nullopt);
    // The loop acts on the request only after this command has answered.
    if (!ctx.app->request_exit || !ctx.app->request_exit(0)) {
        log::error(kLog, "failed to exit: {}", "the event loop is not running");
        std::_Exit(0);
    }
    return Json(nullptr);
}

Result<Json> sftp_cancel_transfer(CommandContext& ctx, const Args& args) {
    const std::string& id = args.string("transferId");
    log::info(kLog, "Command sftp_cancel_transfer: transfer_id='{}'", bounded(id));
    ctx.state->cancel_transfer(id);
    return Json(nullptr);
}

Result<Json> sftp_cancel_all_transfers(CommandContext& ctx, const Args& /*args*/) {
    log::info(kLog, "Command sftp_cancel_all_transfers: stopping all active transfers");
    ctx.state->cancel_all();
    return Json(nullptr);
}

Result<Json> sftp_reset_cancel_transfers(CommandContext& ctx, const Args& /*args*/) {
    ctx.state->reset_cancel_all();
    return Json(nullptr);
}

}  // namespace velmoxia::commands
