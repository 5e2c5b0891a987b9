/*
 * Turns the page's transfer requests into calls of the sftp functions: a handler unpacks its
 * arguments, finds the file system behind a session id where one is needed, and awaits the work,
 * whose outcome becomes the command's answer. Upload, download and remote copy read the cancel-all
 * generation before their first co_await and carry it in the request. Except in the remote copy, a
 * failed session lookup ends the command with the lookup's error before the work starts.
 */
#include "commands/transfers.h"

#include <fmt/format.h>

#include <exception>

#include "base/log.h"
#include "commands/answers.h"
#include "runtime/runtime.h"
#include "remote/route.h"
#include "state/app_state.h"
#include "transfer/conflict_check.h"
#include "transfer/local_crawl.h"
#include "transfer/remote_copy.h"
#include "transfer/remote_crawl.h"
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
    // args is a by-value parameter kept in the coroutine frame, so a reference into it stays valid
    // across the co_awaits below.
    const std::string& id = args.string("sessionId");
    sftp::UploadRequest request{args.string("transferId"),   args.string("localPath"),
                                args.string("remotePath"),   args.opt_string("conflictAction"),
                                args.opt_number("fileSize"), generation};
    // Logged before the lookup, so a request for an unknown session still leaves a trace, and
    // before request is moved away.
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
    // Read before the first co_await: a cancel-all issued while the session is still being looked
    // up then finds this download holding the number from before it.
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
    // A local check needs no session, so sessionId is not even looked at on this path; it is
    // required only when isRemote is true.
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

asio::awaitable<Result<Json>> sftp_transfer_remote_to_remote(CommandContext ctx, Args args) {
    sftp::RemoteCopyRequest request{args.string("transferId"),    args.string("srcSessionId"),
                                    args.string("destSessionId"), args.string("srcPath"),
                                    args.string("destPath"),      args.opt_number("fileSize"),
                                    args.opt_string("conflictAction"), ctx.state->cancel_all_generation()};
    log::info(kLog,
              "Command sftp_transfer_remote_to_remote: src_session='{}', dest_session='{}', transfer_id='{}', "
              "src='{}' -> dest='{}', conflict={}",
              request.src_session_id, request.dest_session_id, request.transfer_id, request.src_path,
              request.dest_path, sftp::debug_option(request.conflict_action));
    // The lookups run one after the other, and neither result is checked here:
    // transfer_remote_to_remote gets the sides as found. request must stay unmoved until both are
    // done, because its session ids feed them.
    sftp::RemoteCopySides sides;
    auto finding_src = remote::find_remote_fs(ctx.state, request.src_session_id);
    sides.src = co_await std::move(finding_src);
    auto finding_dest = remote::find_remote_fs(ctx.state, request.dest_session_id);
    sides.dest = co_await std::move(finding_dest);
    auto copying = sftp::transfer_remote_to_remote(ctx.app, ctx.state, std::move(sides), std::move(request));
    co_return as_null(co_await std::move(copying));
}

asio::awaitable<Result<Json>> sftp_crawl_local_paths(CommandContext ctx, Args args) {
    // Built before the work is queued and kept in this frame, since the worker below uses it by
    // reference.
    sftp::CrawlCancel cancel(ctx.state);
    auto paths = args.strings("paths");
    auto target = args.string("targetRemoteDir");
    auto patterns = args.opt_strings("ignorePatterns").value_or(std::vector<std::string>{});
    const Emitter events = ctx.app->events;
    try {
        // The lambda borrows this coroutine's locals by reference. They stay alive while it is
        // suspended here, so run_blocking must not resume it before the lambda has ended.
        auto scan = co_await runtime::run_blocking([&] {
            return sftp::crawl_local_paths(events, cancel, paths, target, patterns);
        });
        // A failure the crawler reports as a Result keeps its own text; only exceptions get the
        // "Local crawler failed" prefix below.
        if (!scan) co_return std::move(scan).take_error();
        co_return sftp::to_json(*scan);
    } catch (const std::exception& error) {
        co_return fail(fmt::format("Local crawler failed: {}", error.what()));
    } catch (...) {
        // Something thrown that is not a std::exception carries no what(), so the text is fixed.
        co_return fail("Local crawler failed: background task failed");
    }
}

asio::awaitable<Result<Json>> sftp_crawl_remote_paths(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    remote::DownloadScan request{args.strings("paths"), args.string("targetLocalDir"),
                                 args.opt_strings("ignorePatterns").value_or(std::vector<std::string>{})};
    auto scanning = sftp::scan_remote_paths(ctx.app, ctx.state, std::move(*fs), std::move(request));
    // The scan's result is passed on as it is, without the to_json step of the local scan.
    co_return co_await std::move(scanning);
}

}  // namespace velmoxia::commands
