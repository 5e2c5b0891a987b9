// Answers the remote command handlers share.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "remote/route.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::commands {

// "Session '{}' not found".
[[nodiscard]] Error session_not_found(std::string_view id);

// Null for a successful outcome, else its error.
[[nodiscard]] Result<Json> as_null(Result<void> outcome);

using Fs = std::shared_ptr<remote::RemoteFs>;

// The session's backend by remote::find_remote_fs, or "Session '{}' not found". Await it at once:
// it holds on to its arguments.
[[nodiscard]] asio::awaitable<Result<Fs>> session_fs(const std::shared_ptr<AppState>& state, const std::string& id,
                                                     remote::Lookup order = remote::Lookup::ftp_first);

}  // namespace velmoxia::commands
