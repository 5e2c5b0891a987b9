#include "ssh/session.h"

namespace velmoxia::ssh {

SshSession::SshSession(std::string session_id, std::string host, std::uint16_t port, std::string username,
                       std::shared_ptr<CommandQueue> command_tx, std::shared_ptr<SessionIo> io,
                       std::shared_ptr<std::atomic<bool>> closed)
    : session_id_(std::move(session_id)),
      host_(std::move(host)),
      port_(port),
      username_(std::move(username)),
      command_tx_(std::move(command_tx)),
      io_(std::move(io)),
      closed_(std::move(closed)) {}

asio::awaitable<void> SshSession::close() {
    closed_->exchange(true);
    SessionCommand command{SessionClose{}};
    static_cast<void>(co_await command_tx_->send(std::move(command)));
}

}  // namespace velmoxia::ssh
