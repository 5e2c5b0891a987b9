// Remote search by name or content, by a server command or a cancellable folder walk.
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_search_remote(CommandContext ctx, Args args);
asio::awaitable<Result<Json>> sftp_cancel_search(CommandContext ctx, Args args);

// Reads the `query` record of sftp_search_remote (defaults filled in) or answers the refusal.
Result<Json> read_search_query(const Json& value);

}  // namespace velmoxia::commands
