// What the shared state needs of an open session. The SSH and FTP engines implement these
// interfaces; the state only keeps shared handles to them, lists them and closes them on removal.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velmoxia {

// One open SSH session (shell, exec and SFTP channels live behind it).
class ActiveSession {
  public:
    virtual ~ActiveSession();

    // A random UUID; the registry key.
    [[nodiscard]] virtual const std::string& session_id() const = 0;
    [[nodiscard]] virtual const std::string& host() const = 0;
    [[nodiscard]] virtual const std::string& username() const = 0;
    [[nodiscard]] virtual std::uint16_t port() const = 0;
    // True once the remote shell has ended (set by the session's output task) or close() has begun.
    [[nodiscard]] virtual bool is_closed() const = 0;

    // Marks the session closed, releases its SFTP channel and tells its output task to end.
    // Must not throw; a failure to reach an output task that has already ended is ignored.
    virtual asio::awaitable<void> close() = 0;
};

// One open FTP or FTPS control connection.
class ActiveFtpSession {
  public:
    virtual ~ActiveFtpSession();

    // "ftp-" followed by a random UUID; the registry key.
    [[nodiscard]] virtual const std::string& id() const = 0;
    [[nodiscard]] virtual const std::string& host() const = 0;
    [[nodiscard]] virtual const std::string& username() const = 0;
    [[nodiscard]] virtual std::uint16_t port() const = 0;
    // Explicit TLS on the control connection.
    [[nodiscard]] virtual bool secure() const = 0;

    // Sends QUIT once the session's stream is free, whatever the server answers. Fails only when the
    // farewell itself could not run: "Failed to close FTP session: {}".
    virtual asio::awaitable<Result<void>> close() = 0;
};

// One row of the session list the page restores its tabs from.
struct SessionInfo {
    std::string session_id;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string protocol;  // "sftp", "ftp" or "ftps"

    // Keys in field order: session_id, host, port, username, protocol.
    [[nodiscard]] Json to_json() const;

    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

}  // namespace velmoxia
