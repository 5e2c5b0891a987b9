// Single-file transfers over SFTP (upload, download), the conflict check and the folder scans.
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_upload(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_download(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_check_conflict(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_transfer_remote_to_remote(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_crawl_local_paths(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_crawl_remote_paths(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
