#include "commands/sftp_remote.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/session_lookup.h"
#include "commands/sftp_remote_ftp.h"
#include "remote/files.h"
#include "remote/helpers.h"
#include "remote/listing.h"
#include "remote/paths.h"
#include "remote/permissions.h"
#include "remote/rearrange.h"
#include "remote/shell_commands.h"
#include "ssh/session.h"
#include "state/app_state.h"
#include "util/text.h"

namespace velmoxia::commands {

// ---- listing, canonical paths, liveness ----------------------------------------------------------

asio::awaitable<Result<Json>> sftp_ping(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    auto finding = find_ssh(ctx.state, id);
    if (auto session = co_await std::move(finding)) {
        if (session->is_closed()) co_return Json(false);
        auto opening = session->get_sftp();
        auto sftp = co_await std::move(opening);
        if (!sftp) co_return Json(false);
        auto asking = sftp::sftp_answers(std::move(*sftp));
        co_return Json(co_await std::move(asking));
    }
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        auto pinging = ftp_route::ping(std::move(ftp));
        co_return Json(co_await std::move(pinging));
    }
    co_return Json(false);
}

asio::awaitable<Result<Json>> sftp_list_remote(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    std::string path = args.string("path");
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        auto listing = ftp_route::list_dir(std::move(ftp), std::move(path));
        co_return co_await std::move(listing);
    }
    auto opening = open_sftp(ctx.state, id);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return std::move(sftp).take_error();
    auto listing = sftp::list_remote_dir(std::move(*sftp), std::move(path));
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::move(listed).take_error();
    co_return listed->to_json();
}

asio::awaitable<Result<Json>> sftp_canonicalize_remote(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    std::string path = args.string("path");
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        auto resolving = ftp_route::canonicalize_path(std::move(ftp), std::move(path));
        auto resolved = co_await std::move(resolving);
        if (!resolved) co_return std::move(resolved).take_error();
        co_return Json(std::move(*resolved));
    }
    auto opening = open_sftp(ctx.state, id);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return std::move(sftp).take_error();
    auto resolving = sftp::canonicalize_remote_path(std::move(*sftp), std::move(path));
    co_return Json(co_await std::move(resolving));
}

// ---- reading and writing ---------------------------------------------------------------------------

asio::awaitable<Result<Json>> sftp_read_file_text(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    std::string path = args.string("path");
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        // Over FTP only the 25 MB in-memory limit of the FTP read applies.
        auto reading = ftp_route::read_file_binary(std::move(ftp), std::move(path));
        auto bytes = co_await std::move(reading);
        if (!bytes) co_return std::move(bytes).take_error();
        co_return Json(utf8_lossy(*bytes));
    }
    auto opening = open_sftp(ctx.state, id);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return std::move(sftp).take_error();
    auto reading = sftp::read_remote_file_text(std::move(*sftp), std::move(path));
    auto text = co_await std::move(reading);
    if (!text) co_return std::move(text).take_error();
    co_return Json(std::move(*text));
}

asio::awaitable<Result<Json>> sftp_read_file_binary(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    std::string path = args.string("path");
    std::optional<Result<std::string>> bytes;
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        auto reading = ftp_route::read_file_binary(std::move(ftp), std::move(path));
        bytes.emplace(co_await std::move(reading));
    } else {
        auto opening = open_sftp(ctx.state, id);
        auto sftp = co_await std::move(opening);
        if (!sftp) co_return std::move(sftp).take_error();
        auto reading = sftp::read_remote_file_binary(std::move(*sftp), std::move(path));
        bytes.emplace(co_await std::move(reading));
    }
    if (!*bytes) co_return std::move(*bytes).take_error();
    // One binary value, written out as "[1,2,...]" without a tree of numbers.
    co_return bytes_as_json(bytes->value());
}

asio::awaitable<Result<Json>> sftp_write_file_text(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    std::string path = args.string("path");
    std::string content = args.string("content");
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        auto writing = ftp_route::write_file_binary(std::move(ftp), std::move(path), std::move(content));
        co_return as_null(co_await std::move(writing));
    }
    auto opening = open_sftp(ctx.state, id);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return std::move(sftp).take_error();
    auto writing = sftp::write_remote_file_text(std::move(*sftp), std::move(path), std::move(content));
    co_return as_null(co_await std::move(writing));
}

// ---- creating ----------------------------------------------------------------------------------------

asio::awaitable<Result<Json>> sftp_create_remote_file(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    std::string path = args.string("path");
    const bool overwrite = args.opt_boolean("overwrite").value_or(false);
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        auto creating = ftp_route::create_file(std::move(ftp), std::move(path), overwrite);
        co_return as_null(co_await std::move(creating));
    }
    auto opening = open_sftp(ctx.state, id);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return std::move(sftp).take_error();
    auto creating = sftp::create_remote_file(std::move(*sftp), std::move(path), overwrite);
    co_return as_null(co_await std::move(creating));
}

asio::awaitable<Result<Json>> sftp_create_remote_dir(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    const std::string& path = args.string("path");
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        auto creating = ftp_route::create_dir(std::move(ftp), path);
        co_return as_null(co_await std::move(creating));
    }
    auto opening = open_sftp(ctx.state, id);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return std::move(sftp).take_error();

    const std::string folder = sftp::remote_folder_form(path);
    auto making = sftp::make_remote_dir_recursive(*sftp, folder);
    const auto refusal = co_await std::move(making);
    if (!refusal) co_return Json(nullptr);  // made at once, or nothing to make
    // The whole-path MKDIR was refused: the folder may stand all the same (it was there already,
    // or its parents were missing and are made now). Only one that is not there is a failure.
    auto checking = sftp::is_remote_dir(std::move(*sftp), folder);
    const auto is_dir = co_await std::move(checking);
    if (is_dir && *is_dir) co_return Json(nullptr);
    co_return fail(fmt::format("Failed to create remote directory '{}': {}", path, *refusal));
}

asio::awaitable<Result<Json>> sftp_batch_create_remote_dirs(CommandContext ctx, Args args) {
    std::vector<std::string> paths = args.strings("paths");
    if (paths.empty()) co_return Json(nullptr);
    const std::string& id = args.string("sessionId");
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        auto creating = ftp_route::ensure_dirs(std::move(ftp), std::move(paths));
        co_return as_null(co_await std::move(creating));
    }
    auto opening = open_sftp(ctx.state, id);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return std::move(sftp).take_error();
    auto creating = sftp::batch_create_remote_dirs(std::move(*sftp), std::move(paths));
    co_await std::move(creating);
    co_return Json(nullptr);
}

// ---- rename, move, copy, duplicate -------------------------------------------------------------------

asio::awaitable<Result<Json>> sftp_rename_remote(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    std::string old_path = args.string("oldPath");
    std::string new_path = args.string("newPath");
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        auto renaming = ftp_route::rename(std::move(ftp), std::move(old_path), std::move(new_path));
        co_return as_null(co_await std::move(renaming));
    }
    auto opening = open_sftp(ctx.state, id);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return std::move(sftp).take_error();
    auto renaming = sftp::rename_remote(std::move(*sftp), std::move(old_path), std::move(new_path));
    co_return as_null(co_await std::move(renaming));
}

asio::awaitable<Result<Json>> sftp_move_remote_paths(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    const auto moves = sftp::plan_remote_moves(args.strings("paths"), args.string("targetDir"));
    for (const auto& move : moves) {
        // The session is looked up again for every item: one closed meanwhile stops the move here.
        auto finding_ftp = find_ftp(ctx.state, id);
        if (auto ftp = co_await std::move(finding_ftp)) {
            auto renaming = ftp_route::rename(std::move(ftp), move.from, move.to);
            auto renamed = co_await std::move(renaming);
            if (!renamed) co_return std::move(renamed).take_error();
            continue;
        }
        auto opening = open_sftp(ctx.state, id);
        auto sftp = co_await std::move(opening);
        if (!sftp) co_return std::move(sftp).take_error();
        auto renaming = sftp::rename_remote(std::move(*sftp), move.from, move.to);
        auto renamed = co_await std::move(renaming);
        if (!renamed) co_return std::move(renamed).take_error();
    }
    co_return Json(nullptr);
}

asio::awaitable<Result<Json>> sftp_copy_remote_paths(CommandContext ctx, Args args) {
    const std::vector<std::string>& paths = args.strings("paths");
    if (paths.empty()) co_return Json(nullptr);
    const std::string& id = args.string("sessionId");
    const std::string& target_dir = args.string("targetDir");
    auto finding = find_ssh(ctx.state, id);
    if (auto session = co_await std::move(finding)) {
        auto running =
            session->run_command(sftp::remote_copy_command(paths, target_dir), sftp::kRemoteCopyLimit);
        const auto run = co_await std::move(running);
        co_return as_null(sftp::judge_remote_command(run, "Failed to copy remote files"));
    }
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        const std::string folder = sftp::remote_folder_form(target_dir);
        for (const auto& entry : paths) {
            std::string source = sftp::clean_remote_path(entry);
            const std::string name = sftp::remote_item_name(source).value_or("file");
            auto copying =
                ftp_route::copy_file(ftp, std::move(source), sftp::remote_destination(folder, name));
            auto copied = co_await std::move(copying);
            if (!copied) co_return std::move(copied).take_error();
        }
        co_return Json(nullptr);
    }
    co_return session_not_found(id);
}

asio::awaitable<Result<Json>> sftp_duplicate_remote_path(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    const std::string source = sftp::clean_remote_path(args.string("path"));
    const auto destination = sftp::duplicate_destination(source, args.opt_string("newName"));
    // A path that names no item ("" or "/") would copy a whole folder tree to "/file - Copy".
    const auto nameless = [&source] {
        return fail(fmt::format("Failed to duplicate remote path: no item name in '{}'", source));
    };
    auto finding = find_ssh(ctx.state, id);
    if (auto session = co_await std::move(finding)) {
        if (!destination) co_return nameless();
        auto running = session->run_command(sftp::remote_duplicate_command(source, *destination),
                                            sftp::kRemoteCopyLimit);
        const auto run = co_await std::move(running);
        auto judged = sftp::judge_remote_command(run, "Failed to duplicate remote path");
        if (!judged) co_return std::move(judged).take_error();
        co_return Json(*destination);
    }
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        if (!destination) co_return nameless();
        auto copying = ftp_route::copy_file(std::move(ftp), source, *destination);
        auto copied = co_await std::move(copying);
        if (!copied) co_return std::move(copied).take_error();
        co_return Json(*destination);
    }
    co_return session_not_found(id);
}

// ---- links and permissions -----------------------------------------------------------------------

asio::awaitable<Result<Json>> sftp_create_remote_symlink(CommandContext ctx, Args args) {
    const std::string target = sftp::clean_remote_path(args.string("target"));
    const std::string link_path = sftp::clean_remote_path(args.string("linkPath"));
    auto finding = find_ssh(ctx.state, args.string("sessionId"));
    auto session = co_await std::move(finding);
    // Only SSH sessions make links; the FTP registry is not asked.
    if (!session) co_return fail("Symlink creation is not supported on FTP sessions");
    auto running = session->run_command(sftp::remote_symlink_command(target, link_path), sftp::kSymlinkLimit);
    const auto run = co_await std::move(running);
    co_return as_null(sftp::judge_remote_command(run, "Failed to create remote symlink"));
}

asio::awaitable<Result<Json>> sftp_set_permissions(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    std::string path = args.string("path");
    const auto mode = static_cast<std::uint32_t>(args.number("permissions"));
    auto finding_ftp = find_ftp(ctx.state, id);
    if (auto ftp = co_await std::move(finding_ftp)) {
        // FTP changes the named item only; recursive and targetType play no part.
        auto setting = ftp_route::set_permissions(std::move(ftp), std::move(path), mode);
        co_return as_null(co_await std::move(setting));
    }
    auto opening = open_sftp(ctx.state, id);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return std::move(sftp).take_error();
    const auto target = sftp::permission_target_from(args.opt_string("targetType").value_or("all"));
    auto setting = sftp::set_remote_permissions(std::move(*sftp), std::move(path), mode,
                                                args.boolean("recursive"), target);
    co_return as_null(co_await std::move(setting));
}

}  // namespace velmoxia::commands
