/*
 * Turns a session id into a backend, and closes a session, by asking two registries in turn. A
 * backend is made around the session found; a miss in the first registry leads to the second.
 */
#include "remote/route.h"

#include "remote/ftp_fs.h"
#include "remote/sftp_fs.h"
#include "ssh/session.h"

namespace velmoxia::remote {
namespace {

// Takes references, so the caller must keep state and id alive until the await ends;
// find_remote_fs does so with its by-value parameters.
asio::awaitable<std::shared_ptr<RemoteFs>> find_ftp(const std::shared_ptr<AppState>& state, const std::string& id) {
    auto looking = state->get_ftp_session(id);
    auto found = co_await std::move(looking);
    if (!found) co_return nullptr;
    co_return make_ftp_fs(std::move(found));
}

asio::awaitable<std::shared_ptr<RemoteFs>> find_ssh(const std::shared_ptr<AppState>& state, const std::string& id) {
    auto looking = ssh::find_session(state, id);
    auto found = co_await std::move(looking);
    if (!found) co_return nullptr;
    co_return make_sftp_fs(std::move(found));
}

}  // namespace

asio::awaitable<std::shared_ptr<RemoteFs>> find_remote_fs(std::shared_ptr<AppState> state, std::string session_id,
                                                          Lookup order) {
    const bool ftp_first = order == Lookup::ftp_first;
    auto first = ftp_first ? find_ftp(state, session_id) : find_ssh(state, session_id);
    if (auto fs = co_await std::move(first)) co_return fs;
    auto second = ftp_first ? find_ssh(state, session_id) : find_ftp(state, session_id);
    co_return co_await std::move(second);
}

asio::awaitable<Result<void>> close_session(std::shared_ptr<AppState> state, std::string session_id) {
    auto removing_ftp = state->remove_ftp_session(session_id);
    auto removal = co_await std::move(removing_ftp);
    // A non-null session means the FTP registry held the id, so the SSH registry is left alone and
    // the close outcome is passed on.
    if (removal.session) co_return std::move(removal.closed);
    auto removing = state->remove_session(std::move(session_id));
    static_cast<void>(co_await std::move(removing));
    co_return Result<void>{};
}

}  // namespace velmoxia::remote
