/*
 * Opens, drives and closes SSH terminal sessions. ssh_connect registers a new session under a
 * fresh id, and later commands name it by that id. Input and resizes travel as messages through
 * the session's command queue, while history and output acknowledgements are direct calls on the
 * session object.
 */
#include "commands/ssh.h"

#include <fmt/format.h>

#include "remote/route.h"
#include "ssh/client.h"
#include "ssh/connect_config.h"
#include "ssh/host_key_prompt.h"
#include "ssh/session.h"
#include "state/app_state.h"
#include "util/ids.h"
#include "util/text.h"

namespace velmoxia::commands {
namespace {

// The text a send into a queue whose receiving side has ended fails with.
constexpr std::string_view kQueueClosed = "channel closed";

// Turns a null look-up into an error, so callers may use `*session` once their check has passed.
// Both parameters are references and must stay alive until the await ends; the commands pass
// members of their own ctx and args.
asio::awaitable<Result<std::shared_ptr<ssh::SshSession>>> find_ssh_session(
    const std::shared_ptr<AppState>& state, const std::string& session_id) {
    auto finding = ssh::find_session(state, session_id);
    auto session = co_await std::move(finding);
    if (!session) co_return fail(fmt::format("Session '{}' not found", bounded(session_id)));
    co_return session;
}

}  // namespace

asio::awaitable<Result<Json>> ssh_connect(CommandContext ctx, Args args) {
    // The command layer has read the record already; this only turns it into the settings struct.
    auto config = ssh::parse_connect_config(args.record("config"));
    if (!config) co_return std::move(config).take_error();
    // The id is made before the connection, so the session is spawned with the same id that the
    // registry and the caller will use.
    std::string session_id = uuid_v4();
    auto session = co_await ssh::spawn_ssh_session(ctx.app, std::move(*config), session_id);
    // A failed connection returns before add_session, so it leaves no entry in the registry.
    if (!session) co_return std::move(session).take_error();
    std::shared_ptr<ActiveSession> active = std::move(*session);
    // Awaited before answering, so the session has been added by the time the caller learns its
    // id.
    co_await ctx.state->add_session(std::move(active));
    co_return Json(session_id);
}

// Matched by request id, because a host key is checked while connecting, before ssh_connect has
// given the caller a session id.
asio::awaitable<Result<Json>> ssh_host_key_respond(CommandContext /*ctx*/, Args args) {
    co_return Json(ssh::resolve_host_key_prompt(args.string("requestId"), args.boolean("accept")));
}

asio::awaitable<Result<Json>> ssh_write_stdin(CommandContext ctx, Args args) {
    auto session = co_await find_ssh_session(ctx.state, args.string("sessionId"));
    if (!session) co_return std::move(session).take_error();
    ssh::SessionCommand command{ssh::SessionWrite{args.string("data")}};
    // A true result means that the data was queued, not that the server has received it.
    if (!co_await (*session)->command_tx()->send(std::move(command)))
        co_return fail(fmt::format("Failed to send STDIN: {}", kQueueClosed));
    co_return Json(nullptr);
}

asio::awaitable<Result<Json>> ssh_resize_pty(CommandContext ctx, Args args) {
    auto session = co_await find_ssh_session(ctx.state, args.string("sessionId"));
    if (!session) co_return std::move(session).take_error();
    // Columns come before rows: an 80 by 24 screen is sent as {80, 24}.
    ssh::SessionCommand command{ssh::SessionResize{static_cast<std::uint32_t>(args.number("cols")),
                                                   static_cast<std::uint32_t>(args.number("rows"))}};
    if (!co_await (*session)->command_tx()->send(std::move(command)))
        co_return fail(fmt::format("Failed to resize PTY: {}", kQueueClosed));
    co_return Json(nullptr);
}

asio::awaitable<Result<Json>> ssh_get_history(CommandContext ctx, Args args) {
    auto session = co_await find_ssh_session(ctx.state, args.string("sessionId"));
    if (!session) co_return std::move(session).take_error();
    co_return Json((*session)->get_history());
}

asio::awaitable<Result<Json>> ssh_ack_output(CommandContext ctx, Args args) {
    // An absent `reset` counts as false, so a plain acknowledgement needs only `length`.
    auto session = co_await find_ssh_session(ctx.state, args.string("sessionId"));
    if (!session) co_return std::move(session).take_error();
    (*session)->acknowledge_output(args.number("length"), args.opt_boolean("reset").value_or(false));
    co_return Json(nullptr);
}

asio::awaitable<Result<Json>> ssh_list_sessions(CommandContext ctx, Args /*args*/) {
    // Made an array from the start, so having no sessions answers [] and not null.
    Json rows = Json::array();
    for (const auto& info : co_await ctx.state->list_sessions()) rows.push_back(info.to_json());
    co_return rows;
}

asio::awaitable<Result<Json>> ssh_disconnect(CommandContext ctx, Args args) {
    // The id goes straight to remote::close_session without find_ssh_session, so the answer for an
    // unknown id is settled there.
    auto closing = remote::close_session(ctx.state, args.string("sessionId"));
    auto closed = co_await std::move(closing);
    if (!closed) co_return std::move(closed).take_error();
    co_return Json(nullptr);
}

}  // namespace velmoxia::commands
