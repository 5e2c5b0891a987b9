// The one routing function between a session id and its RemoteFs backend, and the one way a
// session leaves the registries.
//
// A session id names an SSH session (its SFTP backend) or an FTP session (its FTP backend); the
// registries are asked in the order the command's own rule gives (transfers, scans, pairings and
// edits ask the FTP registry first; some pane commands ask the SSH registry first). Each look-up
// read-locks one registry for the look-up only; the backend keeps its session alive for as long
// as the caller holds it.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "remote/remote_fs.h"
#include "state/app_state.h"

namespace velmoxia::remote {

enum class Lookup { ftp_first, ssh_first };

// The backend of the session under the id, or null when neither registry holds it.
[[nodiscard]] asio::awaitable<std::shared_ptr<RemoteFs>> find_remote_fs(std::shared_ptr<AppState> state,
                                                                        std::string session_id,
                                                                        Lookup order = Lookup::ftp_first);

// Disconnecting: the FTP registry first, then the SSH one. The session is taken out of its registry
// under a short lock and closed outside it (an FTP QUIT waiting for a running transfer stalls no
// look-up). An unknown id changes nothing. Fails only when an FTP session's farewell could not run
// ("Failed to close FTP session: {}"); the session is gone from the registry all the same.
[[nodiscard]] asio::awaitable<Result<void>> close_session(std::shared_ptr<AppState> state, std::string session_id);

}  // namespace velmoxia::remote
