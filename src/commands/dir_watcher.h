// Folder pairing commands: create, pause or resume, remove and list the pairings of sync/dir_watcher.
//
// Creating, switching and removing run one at a time (one process-wide lock, never held across a
// wait), and a resumed pairing's old handle is taken out and stopped before the new one is stored:
// two "resume" clicks in a row leave exactly one live watcher.
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_start_dir_watcher(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_toggle_dir_watcher(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_stop_dir_watcher(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_list_dir_watchers(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
