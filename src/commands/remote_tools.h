// Remote tools run on the server: folder size, git status, archives and checksums, with their
// SFTP fallbacks.
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_get_remote_dir_size(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_get_remote_git_status(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_calculate_remote_checksum(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_compress_remote_archive(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_extract_remote_archive(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
