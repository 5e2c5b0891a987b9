#include "commands/remote_tools.h"

#include <fmt/format.h>

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_get_remote_dir_size(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_get_remote_dir_size is not yet available in this build");
}

asio::awaitable<Result<Json>> sftp_get_remote_git_status(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_get_remote_git_status is not yet available in this build");
}

asio::awaitable<Result<Json>> sftp_calculate_remote_checksum(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_calculate_remote_checksum is not yet available in this build");
}

asio::awaitable<Result<Json>> sftp_compress_remote_archive(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_compress_remote_archive is not yet available in this build");
}

asio::awaitable<Result<Json>> sftp_extract_remote_archive(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_extract_remote_archive is not yet available in this build");
}

}  // namespace velmoxia::commands
