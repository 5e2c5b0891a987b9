/*
 * Runs folder tools on a session's server and shapes each outcome as JSON. Each command finds the
 * backend by session id, awaits one operation on it and converts the result. They differ in how
 * they treat an unknown session: size and checksum answer a fixed failure text, git status answers
 * an ordinary status record, and the archive commands pass on the error of session_fs.
 */
#include "commands/remote_tools.h"

#include <optional>
#include <string>
#include <vector>

#include "commands/answers.h"
#include "remote/archive.h"
#include "remote/checksum.h"
#include "remote/tools.h"
#include "state/app_state.h"

namespace velmoxia::commands {
namespace {

Result<Json> as_text(Result<std::string> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return Json(std::move(*outcome));
}

}  // namespace

// Folder size and git status work on SSH sessions only: the FTP backend refuses them.

asio::awaitable<Result<Json>> sftp_get_remote_dir_size(CommandContext ctx, Args args) {
    auto finding = remote::find_remote_fs(ctx.state, args.string("sessionId"), remote::Lookup::ssh_first);
    auto fs = co_await std::move(finding);
    // An FTP session is still found by this look-up and gives its own refusal, so this text is for
    // an id that yields no backend at all.
    if (!fs) co_return fail(std::string(sftp::kDirSizeFailed));
    auto sizing = fs->dir_size(args.string("path"));
    auto size = co_await std::move(sizing);
    if (!size) co_return std::move(size).take_error();
    co_return Json(*size);
}

asio::awaitable<Result<Json>> sftp_get_remote_git_status(CommandContext ctx, Args args) {
    auto finding = remote::find_remote_fs(ctx.state, args.string("sessionId"), remote::Lookup::ssh_first);
    auto fs = co_await std::move(finding);
    // A missing session is not an error here: the caller gets the same record as for a folder
    // outside any repository.
    if (!fs) co_return sftp::to_json(sftp::GitRepoStatus::not_a_repository());
    auto asking = fs->git_status(args.string("path"));
    co_return sftp::to_json(co_await std::move(asking));
}

asio::awaitable<Result<Json>> sftp_calculate_remote_checksum(CommandContext ctx, Args args) {
    auto finding = remote::find_remote_fs(ctx.state, args.string("sessionId"), remote::Lookup::ssh_first);
    auto fs = co_await std::move(finding);
    if (!fs) co_return fail("Failed to calculate remote file checksum");
    auto hashing = fs->checksum(args.string("path"), args.string("algorithm"));
    co_return as_text(co_await std::move(hashing));
}

asio::awaitable<Result<Json>> sftp_compress_remote_archive(CommandContext ctx, Args args) {
    // session_fs wraps the backend in a Result, hence the `(*fs)->` below, while find_remote_fs
    // gives a bare handle that tests false when there is none.
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    auto packing = (*fs)->compress_archive(args.string("parentDir"), args.strings("items"), args.string("archiveName"));
    co_return as_text(co_await std::move(packing));
}

asio::awaitable<Result<Json>> sftp_extract_remote_archive(CommandContext ctx, Args args) {
    auto fs = co_await session_fs(ctx.state, args.string("sessionId"));
    if (!fs) co_return std::move(fs).take_error();
    // An absent targetDir is passed on as absent, which leaves the choice of folder to the
    // backend.
    auto unpacking = (*fs)->extract_archive(args.string("archivePath"), args.opt_string("targetDir"));
    co_return as_text(co_await std::move(unpacking));
}

}  // namespace velmoxia::commands
