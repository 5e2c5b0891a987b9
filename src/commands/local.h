// The local file commands: listing and metadata, reading, writing and creating, removal and
// renaming, copying, moving, duplication and folder size, and the local tools. Each handler reads
// its arguments and hands them to the engine in src/local; none keeps state.
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_list_local(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_get_paths_metadata(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_get_default_local_path(CommandContext ctx, Args args);

asio::awaitable<Result<Json>> sftp_read_local_file_text(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_read_local_file_binary(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_write_local_file_text(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_create_local_dir(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_create_local_file(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_create_local_symlink(CommandContext ctx, Args args);

asio::awaitable<Result<Json>> sftp_remove_local(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_rename_local(CommandContext ctx, Args args);

asio::awaitable<Result<Json>> sftp_copy_local_paths(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_move_local_paths(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_duplicate_local_path(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_get_local_dir_size(CommandContext ctx, Args args);

asio::awaitable<Result<Json>> sftp_calculate_local_checksum(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_compress_local_archive(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_extract_local_archive(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_get_git_status(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_open_in_default_app(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_get_wsl_distros(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
