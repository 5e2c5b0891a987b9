#include "commands/remote_delete.h"

#include <fmt/format.h>

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_remove_remote_file(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_remove_remote_file is not yet available in this build");
}

asio::awaitable<Result<Json>> sftp_remove_remote_dir(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_remove_remote_dir is not yet available in this build");
}

}  // namespace velmoxia::commands
