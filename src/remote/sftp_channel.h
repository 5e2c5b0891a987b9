// The SFTP client of an SSH session, kept in the session's file-channel slot.
//
// The first caller opens it (log lines "Opening SFTP subsystem channel for session '{}'" and "SFTP
// session initialized successfully for session '{}'") and every later caller shares it; the slot's
// lock is held across the open, so concurrent first callers wait and then share what it opened.
// After a failed open the next caller tries a fresh channel. A client whose channel has ended (the
// server's sftp-server exited) is replaced the same way by the next caller, once per call: requests
// in flight when it died fail, later ones work again. Closing the session empties the slot (holders
// of the client keep it).
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "sftp/client.h"
#include "ssh/session.h"
#include "util/result.h"

namespace velmoxia::remote {

// The failure texts are SftpClient::start's.
[[nodiscard]] asio::awaitable<Result<std::shared_ptr<sftp::SftpClient>>> session_sftp(
    std::shared_ptr<ssh::SshSession> session);

}  // namespace velmoxia::remote
