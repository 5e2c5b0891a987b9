// Template part of session.h; include session.h, not this file.
#pragma once

#include <fmt/format.h>

#include <exception>

#include "ftp/errors.h"
#include "base/log.h"
#include "runtime/runtime.h"

namespace velmoxia::ftp {

// The job owns the body and a share of the stream, so both last until it ends, even if the session
// goes away meanwhile. The client reference is valid only under the lock: body must not keep it,
// since reconnect may replace the client.
template <class T, class Body>
asio::awaitable<Result<T>> FtpSession::with_stream(Body body) {
    auto job = [stream = stream_, body = std::move(body)]() mutable -> Result<T> {
        std::lock_guard hold(stream->lock);
        return body(*stream->client);
    };
    std::optional<Result<T>> outcome;
    std::string worker_failure;
    try {
        outcome.emplace(co_await runtime::run_blocking(std::move(job)));
    } catch (const std::exception& error) {
        worker_failure = error.what();
    } catch (...) {
        worker_failure = "unknown failure";
    }
    if (!outcome) co_return fail(fmt::format("Worker thread error: {}", worker_failure));
    co_return std::move(*outcome);
}

// attempt can be called twice, so the first call must not use up its arguments. The stream lock
// must be free here, because reconnect takes it and the mutex is not recursive.
template <class T, class Try>
asio::awaitable<Result<T>> FtpSession::retry_once(std::string_view operation, Try attempt) {
    auto first = co_await attempt();
    if (first.ok() || !is_connection_error(first.error())) co_return first;
    if (operation == "list_dir")
        log::info("app_lib::ftp::session", "[ftp] Connection dropped during list_dir, attempting auto-reconnect...");
    else
        log::info("app_lib::ftp::session", "[ftp] Connection dropped during {}, reconnecting...", operation);
    auto reconnected = co_await reconnect();
    // The caller gets the operation's own error, not the reconnect's.
    if (!reconnected) co_return first;
    co_return co_await attempt();
}

}  // namespace velmoxia::ftp
