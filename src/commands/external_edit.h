// External edit commands: open a remote file in a local editor with live upload, stop such an
// edit, list the running edits and upload a staging copy again on request (sync/external_edit).
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_start_external_edit(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_stop_external_edit(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_list_active_external_edits(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_retry_external_edit_upload(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
