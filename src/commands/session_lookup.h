// Finding a command's session: the FTP and SSH registries by id, and the SFTP channel of an SSH
// session. The registry lock is held for the look-up only; the handles keep the sessions alive for
// as long as the command uses them.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "sftp/client.h"
#include "ssh/session.h"
#include "state/app_state.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::commands {

using SftpHandle = std::shared_ptr<sftp::SftpClient>;
using SshHandle = std::shared_ptr<ssh::SshSession>;
using FtpHandle = std::shared_ptr<ActiveFtpSession>;

// "Session '{}' not found".
[[nodiscard]] Error session_not_found(std::string_view id);

// Null for a successful outcome, else its error.
[[nodiscard]] Result<Json> as_null(Result<void> outcome);

// The session registered under the id, or null.
[[nodiscard]] asio::awaitable<FtpHandle> find_ftp(std::shared_ptr<AppState> state, std::string id);
[[nodiscard]] asio::awaitable<SshHandle> find_ssh(std::shared_ptr<AppState> state, std::string id);

// The SFTP client of an SSH session: "Session '{}' not found" without a session, else get_sftp's
// own failure text.
[[nodiscard]] asio::awaitable<Result<SftpHandle>> sftp_of(const SshHandle& session, std::string_view id);
[[nodiscard]] asio::awaitable<Result<SftpHandle>> open_sftp(std::shared_ptr<AppState> state, std::string id);

}  // namespace velmoxia::commands
