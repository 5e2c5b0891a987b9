#include "commands/transfers.h"

#include <fmt/format.h>

#include "base/log.h"
#include "commands/answers.h"
#include "state/app_state.h"
#include "transfer/conflict_check.h"
#include "transfer/download.h"
#include "transfer/stream.h"
#include "transfer/upload.h"
#include "util/text.h"

namespace velmoxia::commands {
namespace {

constexpr std::string_view kLog = "app_lib::commands::sftp";

}  // namespace

asio::awaitable<Result<Json>> sftp_upload(CommandContext ctx, Args args) {
    // Noted first: a cancel-all from here on stops this transfer even once the page has reset it.
    const std::uint64_t generation = ctx.state->cancel_all_generation();
    const std::string& id = args.string("sessionId");
    sftp::UploadRequest request{args.string("transferId"),   args.string("localPath"),
                                args.string("remotePath"),   args.opt_string("conflictAction"),
                                args.opt_number("fileSize"), generation};
    log::info(
        kLog,
        "Command sftp_upload: session='{}', transfer_id='{}', local='{}' -> remote='{}' (conflict: '{}', "
        "size: '{}')",
        bounded(id), bounded(request.transfer_id), bounded(request.local_path), bounded(request.remote_path),
        bounded(sftp::debug_option(request.conflict_action)), bounded(sftp::debug_option(request.file_size)));

    auto fs = co_await session_fs(ctx.state, id);
    if (!fs) co_return std::move(fs).take_error();
    auto uploading = sftp::upload_file(ctx.app, ctx.state, std::move(*fs), std::move(request));
    co_return as_null(co_await std::move(uploading));
}

asio::awaitable<Result<Json>> sftp_download(CommandContext ctx, Args args) {
    const std::uint64_t generation = ctx.state->cancel_all_generation();
    const std::string& id = args.string("sessionId");
    sftp::DownloadRequest request{args.string("transferId"),   args.string("remotePath"),
                                  args.string("localPath"),    args.opt_string("conflictAction"),
                                  args.opt_number("fileSize"), generation};
    log::info(
        kLog,
        "Command sftp_download: session='{}', transfer_id='{}', remote='{}' -> local='{}' (conflict: '{}', "
        "size: '{}')",
        bounded(id), bounded(request.transfer_id), bounded(request.remote_path), bounded(request.local_path),
        bounded(sftp::debug_option(request.conflict_action)), bounded(sftp::debug_option(request.file_size)));

    auto fs = co_await session_fs(ctx.state, id);
    if (!fs) co_return std::move(fs).take_error();
    auto downloading = sftp::download_file(ctx.app, ctx.state, std::move(*fs), std::move(request));
    co_return as_null(co_await std::move(downloading));
}

asio::awaitable<Result<Json>> sftp_check_conflict(CommandContext ctx, Args args) {
    std::string path = args.string("path");
    if (!args.boolean("isRemote")) {
        auto checking = sftp::check_local_conflict(std::move(path));
        co_return sftp::to_json(co_await std::move(checking));
    }
    const auto id = args.opt_string("sessionId");
    if (!id) co_return fail("No session ID provided for remote check");
    auto fs = co_await session_fs(ctx.state, *id);
    if (!fs) co_return std::move(fs).take_error();
    auto checking = sftp::check_remote_conflict(std::move(*fs), std::move(path));
    co_return sftp::to_json(co_await std::move(checking));
}

}  // namespace velmoxia::commands
