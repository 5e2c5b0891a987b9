// One open SSH session: the record every later operation reaches the connection through.
//
// The connection itself lives on the session's I/O thread (`io()`); dropping the last holder of the
// SessionIo ends the connection. The shell channel belongs to the output pump on that thread, which
// the command queue (`command_tx()`) feeds; `closed` is shared with the pump.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ssh/command_queue.h"
#include "ssh/session_io.h"
#include "state/session_handles.h"

namespace velmoxia::ssh {

class SshSession final : public ActiveSession {
  public:
    SshSession(std::string session_id, std::string host, std::uint16_t port, std::string username,
               std::shared_ptr<CommandQueue> command_tx, std::shared_ptr<SessionIo> io,
               std::shared_ptr<std::atomic<bool>> closed);

    [[nodiscard]] const std::string& session_id() const override { return session_id_; }
    [[nodiscard]] const std::string& host() const override { return host_; }
    [[nodiscard]] const std::string& username() const override { return username_; }
    [[nodiscard]] std::uint16_t port() const override { return port_; }
    [[nodiscard]] bool is_closed() const override { return closed_->load(); }

    // Marks the session closed and asks the output pump to close the shell, waiting while the queue
    // is full; a pump that has already ended is not an error.
    asio::awaitable<void> close() override;

    [[nodiscard]] const std::shared_ptr<CommandQueue>& command_tx() const { return command_tx_; }
    [[nodiscard]] const std::shared_ptr<SessionIo>& io() const { return io_; }
    [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& closed_flag() const { return closed_; }

  private:
    std::string session_id_;
    std::string host_;
    std::uint16_t port_;
    std::string username_;
    std::shared_ptr<CommandQueue> command_tx_;
    std::shared_ptr<SessionIo> io_;
    std::shared_ptr<std::atomic<bool>> closed_;
};

}  // namespace velmoxia::ssh
