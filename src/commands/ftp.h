// The ftp command family: opening FTP and FTPS sessions.
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

// "ftp_connect" {host, port, username, password (null for none), secure}: opens and logs in,
// registers the session and answers its id ("ftp-" and a UUID). Progress lines go out on
// "ssh:connect_log": "Connecting to {FTP|FTPS} server at {host}:{port}...", "Authenticating as
// '{user}'..." (both before any network work) and, after the login, "FTP authentication
// successful. Session ready.". A failure answers the session's own error text and registers nothing.
asio::awaitable<Result<Json>> ftp_connect(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
