#include "commands/transfers.h"

#include <fmt/format.h>

#include "commands/session_lookup.h"
#include "base/log.h"
#include "transfer/conflict_check.h"
#include "transfer/download.h"
#include "transfer/stream.h"
#include "transfer/upload.h"
#include "state/app_state.h"

namespace velmoxia::commands {
namespace {

constexpr std::string_view kLog = "app_lib::commands::sftp";

// The SFTP client of the session, the FTP registry asked first.
asio::awaitable<Result<SftpHandle>> sftp_route(std::shared_ptr<AppState> state, std::string id) {
    auto finding = find_ftp(state, id);
    if (auto ftp = co_await std::move(finding)) {
        co_return session_not_found(id);  // the FTP route comes with the FTP engine
    }
    auto opening = open_sftp(std::move(state), std::move(id));
    co_return co_await std::move(opening);
}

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
        id, request.transfer_id, request.local_path, request.remote_path,
        sftp::debug_option(request.conflict_action), sftp::debug_option(request.file_size));

    auto routing = sftp_route(ctx.state, id);
    auto client = co_await std::move(routing);
    if (!client) co_return std::move(client).take_error();
    auto uploading = sftp::upload_file(ctx.app, ctx.state, std::move(*client), std::move(request));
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
        id, request.transfer_id, request.remote_path, request.local_path,
        sftp::debug_option(request.conflict_action), sftp::debug_option(request.file_size));

    auto routing = sftp_route(ctx.state, id);
    auto client = co_await std::move(routing);
    if (!client) co_return std::move(client).take_error();
    auto downloading = sftp::download_file(ctx.app, ctx.state, std::move(*client), std::move(request));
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
    auto routing = sftp_route(ctx.state, *id);
    auto client = co_await std::move(routing);
    if (!client) co_return std::move(client).take_error();
    auto checking = sftp::check_remote_conflict(std::move(*client), std::move(path));
    co_return sftp::to_json(co_await std::move(checking));
}

}  // namespace velmoxia::commands
