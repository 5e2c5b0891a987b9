// Deleting remote files and folders: one file, or a folder tree by a fast `rm -rf` or the
// cancellable SFTP walk.
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_remove_remote_file(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_remove_remote_dir(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
