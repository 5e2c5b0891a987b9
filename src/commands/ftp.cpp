/*
 * Opens an FTP or FTPS session from the command's arguments, stores it in the shared state and
 * answers its id, sending progress lines to the page on the way.
 */
#include "commands/ftp.h"

#include <fmt/format.h>

#include "ftp/session.h"
#include "state/app_state.h"
#include "util/ids.h"

namespace velmoxia::commands {
namespace {

// The result of the emit is dropped, so a progress line that cannot be delivered does not stop the
// connection attempt.
void connect_log(const AppHandle& app, std::string line) {
    static_cast<void>(app.events.emit("ssh:connect_log", Json(std::move(line))));
}

}  // namespace

asio::awaitable<Result<Json>> ftp_connect(CommandContext ctx, Args args) {
    ftp::FtpConnectSettings settings;
    settings.host = args.string("host");
    settings.port = static_cast<std::uint16_t>(args.number("port"));
    settings.username = args.string("username");
    settings.password = args.opt_string("password");
    settings.secure = args.boolean("secure");

    connect_log(*ctx.app, fmt::format("Connecting to {} server at {}:{}...", settings.secure ? "FTPS" : "FTP",
                                      settings.host, settings.port));
    connect_log(*ctx.app, fmt::format("Authenticating as '{}'...", settings.username));
    settings.id = "ftp-" + uuid_v4();
    // Copied because settings, with the id inside, is moved into the connect call below.
    const std::string id = settings.id;

    auto connecting = ftp::FtpSession::connect(std::move(settings));
    auto session = co_await std::move(connecting);
    if (!session) co_return std::move(session).take_error();
    connect_log(*ctx.app, "FTP authentication successful. Session ready.");
    std::shared_ptr<ActiveFtpSession> active = std::move(*session);
    auto adding = ctx.state->add_ftp_session(std::move(active));
    // Registration is awaited before the id is answered, so the page's next command can already
    // find the session.
    co_await std::move(adding);
    co_return Json(id);
}

}  // namespace velmoxia::commands
