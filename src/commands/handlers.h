// Every command handler the program has so far, by family. The command table binds them to names.
#pragma once

#include "commands/command.h"

namespace velmoxia::commands {

// sftp family: application exit and transfer cancellation (the four inline commands).
Result<Json> exit_app(CommandContext& ctx, const Args& args);
Result<Json> sftp_cancel_transfer(CommandContext& ctx, const Args& args);
Result<Json> sftp_cancel_all_transfers(CommandContext& ctx, const Args& args);
Result<Json> sftp_reset_cancel_transfers(CommandContext& ctx, const Args& args);

}  // namespace velmoxia::commands
