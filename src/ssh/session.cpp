#include "ssh/session.h"

#include "base/log.h"

namespace velmoxia::ssh {
namespace {

constexpr std::string_view kLogTarget = "app_lib::ssh::session";

}  // namespace

SshSession::SshSession(std::string session_id, std::string host, std::uint16_t port, std::string username,
                       std::shared_ptr<CommandQueue> command_tx, std::shared_ptr<SessionIo> io,
                       std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<ShellHistory> history)
    : session_id_(std::move(session_id)),
      host_(std::move(host)),
      port_(port),
      username_(std::move(username)),
      command_tx_(std::move(command_tx)),
      io_(std::move(io)),
      closed_(std::move(closed)),
      history_(history ? std::move(history) : std::make_shared<ShellHistory>()) {}

asio::awaitable<void> SshSession::close() {
    closed_->exchange(true);
    try {
        std::shared_ptr<sftp::SftpClient> released;
        {
            auto guard = co_await sftp_lock_.write();
            released = std::move(sftp_);
            sftp_.reset();
        }
    } catch (...) {
    }
    SessionCommand command{SessionClose{}};
    static_cast<void>(co_await command_tx_->send(std::move(command)));
}

asio::awaitable<Result<std::shared_ptr<sftp::SftpClient>>> SshSession::get_sftp() {
    auto guard = co_await sftp_lock_.write();
    if (sftp_) co_return sftp_;
    log::info(kLogTarget, "Opening SFTP subsystem channel for session '{}'", session_id_);
    auto opened = co_await sftp::SftpClient::start(io_);
    if (!opened) co_return std::move(opened).take_error();
    log::info(kLogTarget, "SFTP session initialized successfully for session '{}'", session_id_);
    sftp_ = *opened;
    co_return std::move(*opened);
}

asio::awaitable<Result<ExecResult>> SshSession::run_command(std::string command,
                                                            std::chrono::steady_clock::duration limit) {
    co_return co_await ssh::run_command(io_, std::move(command), limit);
}

std::shared_ptr<SshSession> as_ssh_session(const std::shared_ptr<ActiveSession>& session) {
    return std::dynamic_pointer_cast<SshSession>(session);
}

}  // namespace velmoxia::ssh
