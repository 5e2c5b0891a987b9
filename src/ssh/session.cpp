/*
 * Ties one connection's shared handles together and passes work on without calling libssh itself.
 * Output credit is updated directly and followed by a wake-up, closing goes through the command
 * queue, and remote commands are handed the SessionIo.
 */
#include "ssh/session.h"

namespace velmoxia::ssh {

ChannelService::~ChannelService() = default;

// A null history or credit is replaced by a fresh one, so the methods use both unchecked.
SshSession::SshSession(std::string session_id, std::string host, std::uint16_t port, std::string username,
                       std::shared_ptr<CommandQueue> command_tx, std::shared_ptr<SessionIo> io,
                       std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<ShellHistory> history,
                       std::shared_ptr<OutputCredit> credit)
    : session_id_(std::move(session_id)),
      host_(std::move(host)),
      port_(port),
      username_(std::move(username)),
      command_tx_(std::move(command_tx)),
      io_(std::move(io)),
      closed_(std::move(closed)),
      history_(history ? std::move(history) : std::make_shared<ShellHistory>()),
      credit_(credit ? std::move(credit) : std::make_shared<OutputCredit>()) {}

void SshSession::acknowledge_output(std::uint64_t length, bool forgive) {
    if (forgive) {
        credit_->forgive();
    } else {
        credit_->acknowledge(length);
    }
    // Changing the credit does not end the loop's poll; without this it could sleep until its next
    // deadline.
    if (io_) io_->wake();
}

asio::awaitable<void> SshSession::close() {
    closed_->exchange(true);
    try {
        // Outlives the guard, so a last reference is destroyed after the lock is released.
        std::shared_ptr<ChannelService> released;
        {
            auto guard = co_await file_channel_.lock.write();
            released = std::move(file_channel_.service);
            file_channel_.service.reset();
        }
    } catch (...) {
    }
    SessionCommand command{SessionClose{}};
    static_cast<void>(co_await command_tx_->send(std::move(command)));
}

asio::awaitable<Result<ExecResult>> SshSession::run_command(std::string command,
                                                            std::chrono::steady_clock::duration limit) {
    // Unqualified, the name would find this member instead of the free function.
    co_return co_await ssh::run_command(io_, std::move(command), limit);
}

std::shared_ptr<SshSession> as_ssh_session(const std::shared_ptr<ActiveSession>& session) {
    return std::dynamic_pointer_cast<SshSession>(session);
}

// Holding the state by value keeps it alive while the coroutine is suspended.
asio::awaitable<std::shared_ptr<SshSession>> find_session(std::shared_ptr<AppState> state,
                                                          std::string session_id) {
    auto looking = state->get_session(std::move(session_id));
    co_return as_ssh_session(co_await std::move(looking));
}

}  // namespace velmoxia::ssh
