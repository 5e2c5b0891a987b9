#include "commands/remote_search.h"

#include <fmt/format.h>

namespace velmoxia::commands {

asio::awaitable<Result<Json>> sftp_search_remote(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_search_remote is not yet available in this build");
}

asio::awaitable<Result<Json>> sftp_cancel_search(CommandContext /*ctx*/, Args /*args*/) {
    co_return fail("Command sftp_cancel_search is not yet available in this build");
}

Result<Json> read_search_query(const Json& v) {
    if (!v.is_object())
        return fail(
            fmt::format("invalid type: {}, expected struct RemoteSearchQuery", describe_json_value(v)));
    return v;
}

}  // namespace velmoxia::commands
