/*
 * Shared endings for command handlers: a session lookup that finds no backend becomes the
 * not-found error naming the id, and an outcome without a value becomes JSON null or passes its
 * error on.
 */
#include "commands/answers.h"

#include <fmt/format.h>

namespace velmoxia::commands {

Error session_not_found(std::string_view id) { return fail(fmt::format("Session '{}' not found", id)); }

Result<Json> as_null(Result<void> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return Json(nullptr);
}

asio::awaitable<Result<Fs>> session_fs(const std::shared_ptr<AppState>& state, const std::string& id, remote::Lookup order) {
    auto finding = remote::find_remote_fs(state, id, order);
    auto fs = co_await std::move(finding);
    if (!fs) co_return session_not_found(id);
    co_return fs;
}

}  // namespace velmoxia::commands
