// One open SSH session: the record every later operation reaches the connection through.
//
// The connection itself lives on the session's I/O thread (`io()`); dropping the last holder of the
// SessionIo ends the connection (an SFTP client handed out holds it too). The shell channel belongs
// to the output pump on that thread, which the command queue (`command_tx()`) feeds; `closed` and
// the history are shared with the pump.
//
// The file-channel slot holds the session's SFTP client for the layer that opens it
// (remote/sftp_channel.h); the session itself knows nothing of SFTP and only empties the slot when
// it closes.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ssh/channel_service.h"
#include "ssh/command_queue.h"
#include "ssh/exec.h"
#include "ssh/history.h"
#include "ssh/output_credit.h"
#include "ssh/session_io.h"
#include "state/app_state.h"
#include "state/session_handles.h"
#include "util/result.h"

namespace velmoxia::ssh {

class SshSession final : public ActiveSession {
  public:
    SshSession(std::string session_id, std::string host, std::uint16_t port, std::string username,
               std::shared_ptr<CommandQueue> command_tx, std::shared_ptr<SessionIo> io,
               std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<ShellHistory> history,
               std::shared_ptr<OutputCredit> credit = nullptr);

    [[nodiscard]] const std::string& session_id() const override { return session_id_; }
    [[nodiscard]] const std::string& host() const override { return host_; }
    [[nodiscard]] const std::string& username() const override { return username_; }
    [[nodiscard]] std::uint16_t port() const override { return port_; }
    [[nodiscard]] bool is_closed() const override { return closed_->load(); }

    // Marks the session closed, empties the SFTP slot (holders of the client keep it), then asks the
    // output pump to close the shell, waiting while the queue is full; a pump that has already ended
    // is not an error.
    asio::awaitable<void> close() override;

    // The recent shell output as text (invalid sequences replaced); readable after the shell ended.
    [[nodiscard]] std::string get_history() const { return history_->text(); }

    // The slot of the session's file channel (the SFTP client), filled by the layer above.
    [[nodiscard]] ChannelServiceSlot& file_channel() { return file_channel_; }

    // One remote command on its own exec channel (exec.h).
    [[nodiscard]] asio::awaitable<Result<ExecResult>> run_command(std::string command,
                                                                  std::chrono::steady_clock::duration limit);

    [[nodiscard]] const std::shared_ptr<CommandQueue>& command_tx() const { return command_tx_; }
    [[nodiscard]] const std::shared_ptr<SessionIo>& io() const { return io_; }
    [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& closed_flag() const { return closed_; }
    [[nodiscard]] const std::shared_ptr<ShellHistory>& history() const { return history_; }

    // The page has written `length` more units of the shell's output (or, with `forgive`, starts
    // following it afresh); the output pump reads on once the page has caught up enough.
    void acknowledge_output(std::uint64_t length, bool forgive);

  private:
    std::string session_id_;
    std::string host_;
    std::uint16_t port_;
    std::string username_;
    std::shared_ptr<CommandQueue> command_tx_;
    std::shared_ptr<SessionIo> io_;
    std::shared_ptr<std::atomic<bool>> closed_;
    std::shared_ptr<ShellHistory> history_;
    std::shared_ptr<OutputCredit> credit_;

    ChannelServiceSlot file_channel_;
};

// The SSH session behind a registry entry, or null for any other kind.
[[nodiscard]] std::shared_ptr<SshSession> as_ssh_session(const std::shared_ptr<ActiveSession>& session);

// The SSH session registered under the id, or null (the registry read-locked for the look-up only).
[[nodiscard]] asio::awaitable<std::shared_ptr<SshSession>> find_session(std::shared_ptr<AppState> state,
                                                                        std::string session_id);

}  // namespace velmoxia::ssh
