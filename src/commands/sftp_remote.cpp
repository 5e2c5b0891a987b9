/*
 * Carries out the remote file commands on a session's backend. The usual path is to get the
 * backend by session id, start one operation, await it and turn its Result into JSON, handing an
 * error back unchanged. Some commands inspect their arguments before the look-up, so an empty list
 * can succeed without a session. A move is a series of renames with a look-up before each, so it
 * can end part-way.
 */
#include "commands/sftp_remote.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/answers.h"
#include "remote/paths.h"
#include "remote/permissions.h"
#include "remote/rearrange.h"
#include "state/app_state.h"
#include "util/text.h"

namespace velmoxia::commands {

using remote::Lookup;

// ---- listing, canonical paths, liveness ----------------------------------------------------------

asio::awaitable<Result<Json>> sftp_ping(CommandContext ctx, Args args) {
    auto finding = remote::find_remote_fs(ctx.state, args.string("sessionId"), Lookup::ssh_first);
    auto fs = co_await std::move(finding);
    // An unknown session answers false instead of an error, so the caller reads one boolean for
    // both a missing session and a failed ping.
    if (!fs) co_return Json(false);
    auto pinging = fs->ping();
    co_return Json(co_await std::move(pinging));
}

asio::awaitable<Result<Json>> sftp_list_remote(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    // The page takes a large folder in parts while it is read, the rest packed at the end.
    auto listing = ctx.takes_packed ? (*fs)->list_dir_in_parts(args.string("path"), ctx.answer_part)
                                    : (*fs)->list_dir(args.string("path"));
    // The two uses of takes_packed must agree: a listing begun in parts ends in packed text, a
    // plain one in JSON text. An error is answered the same way for both.
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::move(listed).take_error();
    // Written straight out: a tree of a large folder's records costs more than the listing's READDIRs.
    // The page takes it packed, a quarter of the text to carry and parse.
    if (ctx.takes_packed) co_return packed_json(listed->to_packed_text());
    // The listing is already JSON text; a plain Json(text) would quote it as one long string.
    co_return prewritten_json(listed->to_json_text());
}

asio::awaitable<Result<Json>> sftp_canonicalize_remote(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    auto resolving = (*fs)->canonicalize(args.string("path"));
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::move(resolved).take_error();
    co_return Json(std::move(*resolved));
}

// ---- reading and writing ---------------------------------------------------------------------------

asio::awaitable<Result<Json>> sftp_read_file_text(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    auto reading = (*fs)->read_text(args.string("path"));
    auto text = co_await std::move(reading);
    if (!text) co_return std::move(text).take_error();
    co_return Json(std::move(*text));
}

asio::awaitable<Result<Json>> sftp_read_file_binary(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    auto reading = (*fs)->read_binary(args.string("path"));
    auto bytes = co_await std::move(reading);
    if (!bytes) co_return std::move(bytes).take_error();
    // One binary value, written out as "[1,2,...]" without a tree of numbers.
    co_return bytes_as_json(*bytes);
}

asio::awaitable<Result<Json>> sftp_write_file_text(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    auto writing = (*fs)->write_text(args.string("path"), args.string("content"));
    // as_null keeps a failed write's error and answers null for a good one, so the caller learns
    // only whether the write succeeded.
    co_return as_null(co_await std::move(writing));
}

// ---- creating ----------------------------------------------------------------------------------------

asio::awaitable<Result<Json>> sftp_create_remote_file(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    // A missing `overwrite` counts as false, so replacing a file has to be asked for outright.
    const bool overwrite = args.opt_boolean("overwrite").value_or(false);
    auto creating = (*fs)->create_file(args.string("path"), overwrite);
    co_return as_null(co_await std::move(creating));
}

asio::awaitable<Result<Json>> sftp_create_remote_dir(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    auto creating = (*fs)->create_dir(args.string("path"));
    co_return as_null(co_await std::move(creating));
}

asio::awaitable<Result<Json>> sftp_batch_create_remote_dirs(CommandContext ctx, Args args) {
    std::vector<std::string> paths = args.strings("paths");
    // Nothing to create is a success, decided before the look-up, so even an id that names no
    // session answers null here.
    if (paths.empty()) co_return Json(nullptr);
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    // The whole list goes to the backend in one call, so there is one outcome for all the folders
    // and not one for each path.
    auto creating = (*fs)->create_dirs(std::move(paths));
    co_return as_null(co_await std::move(creating));
}

// ---- rename, move, copy, duplicate -------------------------------------------------------------------

asio::awaitable<Result<Json>> sftp_rename_remote(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    auto renaming = (*fs)->rename(args.string("oldPath"), args.string("newPath"));
    co_return as_null(co_await std::move(renaming));
}

asio::awaitable<Result<Json>> sftp_move_remote_paths(CommandContext ctx, Args args) {
    // args is a by-value parameter kept in the coroutine frame, so the id outlives every await in
    // the loop below.
    const std::string& id = args.string("sessionId");
    // The plan is made from the arguments alone, before a session is asked for, and is not revised
    // as the renames go on. An empty plan skips the loop and answers null.
    const auto moves = sftp::plan_remote_moves(args.strings("paths"), args.string("targetDir"));
    for (const auto& move : moves) {
        // The session is looked up again for every item: one closed meanwhile stops the move here.
        auto fs = co_await session_fs(ctx.state, id);
        if (!fs) co_return std::move(fs).take_error();
        auto renaming = (*fs)->rename(move.from, move.to);
        auto renamed = co_await std::move(renaming);
        // The first refused rename ends the command and the earlier ones are not undone. With
        // three moves and the second refused, the first item stays moved and the third is not
        // tried.
        if (!renamed) co_return std::move(renamed).take_error();
    }
    co_return Json(nullptr);
}

asio::awaitable<Result<Json>> sftp_copy_remote_paths(CommandContext ctx, Args args) {
    std::vector<std::string> paths = args.strings("paths");
    // As with creating folders, an empty list succeeds without a look-up.
    if (paths.empty()) co_return Json(nullptr);
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"), Lookup::ssh_first);
    if (!fs) co_return std::move(fs).take_error();
    auto copying = (*fs)->copy_into(std::move(paths), args.string("targetDir"));
    co_return as_null(co_await std::move(copying));
}

asio::awaitable<Result<Json>> sftp_duplicate_remote_path(CommandContext ctx, Args args) {
    std::string source = args.string("path");
    // Worked out before the look-up but tested after it, so an unknown session is reported first,
    // even when the path is "/". The source is only read here, as it is needed again for the
    // message and the copy.
    const auto destination = sftp::duplicate_destination(source, args.opt_string("newName"));
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"), Lookup::ssh_first);
    if (!fs) co_return std::move(fs).take_error();
    // A path that names no item ("" or "/") would copy a whole folder tree to "/file - Copy".
    if (!destination)
        co_return fail(fmt::format("Failed to duplicate remote path: no item name in '{}'", bounded(source)));
    auto copying = (*fs)->duplicate(std::move(source), *destination);
    auto copied = co_await std::move(copying);
    if (!copied) co_return std::move(copied).take_error();
    // The chosen path is the answer, because a caller that sent no newName has no other way to
    // learn it here.
    co_return Json(*destination);
}

// ---- links and permissions -----------------------------------------------------------------------

asio::awaitable<Result<Json>> sftp_create_remote_symlink(CommandContext ctx, Args args) {
    std::string target = args.string("target");
    std::string link_path = args.string("linkPath");
    // find_remote_fs is used in place of session_fs so that a missing session can be given this
    // command's own text.
    auto finding = remote::find_remote_fs(ctx.state, args.string("sessionId"), Lookup::ssh_first);
    auto fs = co_await std::move(finding);
    // Only SSH sessions make links; an id that names none answers as FTP does.
    if (!fs) co_return fail("Symlink creation is not supported on FTP sessions");
    // The target comes first and the link's own path second, the same order as `ln -s`. Swapping
    // them would still compile, since both are strings.
    auto linking = fs->create_symlink(std::move(target), std::move(link_path));
    co_return as_null(co_await std::move(linking));
}

asio::awaitable<Result<Json>> sftp_set_permissions(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    // JSON has no octal numbers, so a mode arrives as its plain value: 0755 is sent as 493 (7*64 +
    // 5*8 + 5) and 0644 as 420 (6*64 + 4*8 + 4).
    const auto mode = static_cast<std::uint32_t>(args.number("permissions"));
    // An absent targetType is read exactly as if "all" had been sent.
    const auto target = sftp::permission_target_from(args.opt_string("targetType").value_or("all"));
    auto setting = (*fs)->set_permissions(args.string("path"), mode, args.boolean("recursive"), target);
    co_return as_null(co_await std::move(setting));
}

}  // namespace velmoxia::commands
