#include "remote/sftp_channel.h"

#include "base/log.h"

namespace velmoxia::remote {
namespace {

constexpr std::string_view kLogTarget = "app_lib::ssh::session";

}  // namespace

asio::awaitable<Result<std::shared_ptr<sftp::SftpClient>>> session_sftp(std::shared_ptr<ssh::SshSession> session) {
    ssh::ChannelServiceSlot& slot = session->file_channel();
    auto guard = co_await slot.lock.write();
    // Only this function fills the slot, and only with an SFTP client.
    if (slot.service) {
        auto cached = std::static_pointer_cast<sftp::SftpClient>(slot.service);
        if (!cached->is_closed()) co_return cached;
        // The server ended the channel (its sftp-server exited, say on one bad request): one failed
        // request must not cost the session its files, so the next caller gets a fresh channel.
        log::warn(kLogTarget, "SFTP channel of session '{}' has closed; opening a new one", session->session_id());
        slot.service.reset();
    }
    log::info(kLogTarget, "Opening SFTP subsystem channel for session '{}'", session->session_id());
    auto opened = co_await sftp::SftpClient::start(session->io());
    if (!opened) co_return std::move(opened).take_error();
    log::info(kLogTarget, "SFTP session initialized successfully for session '{}'", session->session_id());
    slot.service = *opened;
    co_return std::move(*opened);
}

}  // namespace velmoxia::remote
