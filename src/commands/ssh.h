// The ssh command family: opening sessions and answering host-key questions.
#pragma once

#include <asio/awaitable.hpp>

#include "lib/command.h"

namespace velmoxia::commands {

// "ssh_connect" {config}: opens an SSH session, registers it, answers its new id (a UUID text).
asio::awaitable<Result<Json>> ssh_connect(CommandContext ctx, Args args);

// "ssh_host_key_respond" {requestId, accept}: answers true when a waiting host-key question took the
// answer, false otherwise.
asio::awaitable<Result<Json>> ssh_host_key_respond(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
