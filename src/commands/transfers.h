// Single-file transfers over SFTP (upload, download) and the conflict check.
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_upload(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_download(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_check_conflict(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
