#include "commands/transfers.h"

#include <fmt/format.h>

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_upload(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_upload is not yet available in this build");
}

asio::awaitable<Result<Json>> sftp_download(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_download is not yet available in this build");
}

asio::awaitable<Result<Json>> sftp_check_conflict(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_check_conflict is not yet available in this build");
}

}  // namespace velmoxia::commands
