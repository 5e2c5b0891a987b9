#include "commands/remote_tools.h"

#include <optional>
#include <string>
#include <vector>

#include "commands/session_lookup.h"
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

// Folder size and git status work on SSH sessions only: the FTP registry is not asked.

asio::awaitable<Result<Json>> sftp_get_remote_dir_size(CommandContext ctx, Args args) {
    auto finding = find_ssh(ctx.state, args.string("sessionId"));
    auto session = co_await std::move(finding);
    if (!session) co_return fail(std::string(sftp::kDirSizeFailed));
    auto sizing = sftp::remote_dir_size(std::move(session), args.string("path"));
    auto size = co_await std::move(sizing);
    if (!size) co_return std::move(size).take_error();
    co_return Json(*size);
}

asio::awaitable<Result<Json>> sftp_get_remote_git_status(CommandContext ctx, Args args) {
    auto finding = find_ssh(ctx.state, args.string("sessionId"));
    auto session = co_await std::move(finding);
    if (!session) co_return sftp::to_json(sftp::GitRepoStatus::not_a_repository());
    auto asking = sftp::remote_git_status(session->io(), args.string("path"));
    co_return sftp::to_json(co_await std::move(asking));
}

asio::awaitable<Result<Json>> sftp_calculate_remote_checksum(CommandContext ctx, Args args) {
    // This command asks the SSH registry first, then the FTP one.
    const std::string& id = args.string("sessionId");
    auto finding = find_ssh(ctx.state, id);
    if (auto session = co_await std::move(finding)) {
        auto hashing =
            sftp::remote_checksum(std::move(session), args.string("path"), args.string("algorithm"));
        co_return as_text(co_await std::move(hashing));
    }
    auto finding_ftp = find_ftp(ctx.state, id);
    // The FTP route (a RETR fed to the digest) comes with the FTP session engine.
    if (co_await std::move(finding_ftp)) co_return session_not_found(id);
    co_return fail("Failed to calculate remote file checksum");
}

asio::awaitable<Result<Json>> sftp_compress_remote_archive(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    auto finding_ftp = find_ftp(ctx.state, id);
    if (co_await std::move(finding_ftp))
        co_return fail("Remote archive compression requires an SSH/SFTP session");
    auto finding = find_ssh(ctx.state, id);
    auto session = co_await std::move(finding);
    if (!session) co_return session_not_found(id);
    auto packing = sftp::compress_remote_archive(std::move(session), args.string("parentDir"),
                                                 args.strings("items"), args.string("archiveName"));
    co_return as_text(co_await std::move(packing));
}

asio::awaitable<Result<Json>> sftp_extract_remote_archive(CommandContext ctx, Args args) {
    const std::string& id = args.string("sessionId");
    auto finding_ftp = find_ftp(ctx.state, id);
    if (co_await std::move(finding_ftp))
        co_return fail("Remote archive extraction requires an SSH/SFTP session");
    auto finding = find_ssh(ctx.state, id);
    auto session = co_await std::move(finding);
    if (!session) co_return session_not_found(id);
    auto unpacking = sftp::extract_remote_archive(std::move(session), args.string("archivePath"),
                                                  args.opt_string("targetDir"));
    co_return as_text(co_await std::move(unpacking));
}

}  // namespace velmoxia::commands
