/*
 * Finds sessions by id and opens the SFTP client of an SSH one. open_sftp chains find_ssh and
 * sftp_of: a null handle from the first becomes the "not found" error in the second.
 */
#include "commands/session_lookup.h"

#include <fmt/format.h>

namespace velmoxia::commands {

Error session_not_found(std::string_view id) { return fail(fmt::format("Session '{}' not found", id)); }

Result<Json> as_null(Result<void> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return Json(nullptr);
}

asio::awaitable<FtpHandle> find_ftp(std::shared_ptr<AppState> state, std::string id) {
    auto looking = state->get_ftp_session(std::move(id));
    co_return co_await std::move(looking);
}

asio::awaitable<SshHandle> find_ssh(std::shared_ptr<AppState> state, std::string id) {
    auto looking = state->get_session(std::move(id));
    auto found = co_await std::move(looking);
    co_return ssh::as_ssh_session(found);
}

// Both parameters refer to the caller's data, and a coroutine does not prolong its life, so the
// session handle and the id text must outlive the await. open_sftp meets this by keeping both in
// its own frame.
asio::awaitable<Result<SftpHandle>> sftp_of(const SshHandle& session, std::string_view id) {
    if (!session) co_return session_not_found(id);
    auto opening = session->get_sftp();
    co_return co_await std::move(opening);
}

asio::awaitable<Result<SftpHandle>> open_sftp(std::shared_ptr<AppState> state, std::string id) {
    auto finding = find_ssh(std::move(state), id);
    auto session = co_await std::move(finding);
    auto opening = sftp_of(session, id);
    co_return co_await std::move(opening);
}

}  // namespace velmoxia::commands
