// The remote file commands: listing, canonical paths and the health ping; reading and writing whole
// files; creating files and folders; rename, move, copy and duplicate; links; permissions.
//
// Each names its session by `sessionId` and works on the session's RemoteFs backend (remote/route.h;
// the FTP registry is asked first, the ping, copy, duplicate and link commands ask the SSH registry
// first). An id in neither answers "Session '{}' not found" unless the command says otherwise. None
// keeps state.
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_ping(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_list_remote(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_canonicalize_remote(CommandContext ctx, Args args);

asio::awaitable<Result<Json>> sftp_read_file_text(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_read_file_binary(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_write_file_text(CommandContext ctx, Args args);

asio::awaitable<Result<Json>> sftp_create_remote_file(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_create_remote_dir(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_batch_create_remote_dirs(CommandContext ctx, Args args);

asio::awaitable<Result<Json>> sftp_rename_remote(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_move_remote_paths(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_copy_remote_paths(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_duplicate_remote_path(CommandContext ctx, Args args);

asio::awaitable<Result<Json>> sftp_create_remote_symlink(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_set_permissions(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
