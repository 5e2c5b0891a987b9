#include "commands/ssh.h"

#include "ssh/client.h"
#include "ssh/connect_config.h"
#include "ssh/host_key_prompt.h"
#include "state/app_state.h"
#include "util/ids.h"

namespace velmoxia::commands {

asio::awaitable<Result<Json>> ssh_connect(CommandContext ctx, Args args) {
    // The command layer has read the record already; this only turns it into the settings struct.
    auto config = ssh::parse_connect_config(args.record("config"));
    if (!config) co_return std::move(config).take_error();
    std::string session_id = uuid_v4();
    auto session = co_await ssh::spawn_ssh_session(ctx.app, std::move(*config), session_id);
    if (!session) co_return std::move(session).take_error();
    std::shared_ptr<ActiveSession> active = std::move(*session);
    co_await ctx.state->add_session(std::move(active));
    co_return Json(session_id);
}

asio::awaitable<Result<Json>> ssh_host_key_respond(CommandContext /*ctx*/, Args args) {
    co_return Json(ssh::resolve_host_key_prompt(args.string("requestId"), args.boolean("accept")));
}

}  // namespace velmoxia::commands
