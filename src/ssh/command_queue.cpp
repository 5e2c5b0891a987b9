/*
 * Passes commands from coroutines to the I/O thread through a bounded asio channel, following each
 * accepted one with a wake-up.
 */
#include "ssh/command_queue.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.h"

namespace velmoxia::ssh {

CommandQueue::CommandQueue(std::shared_ptr<Waker> waker, std::size_t capacity)
    : waker_(std::move(waker)), channel_(runtime::workers(), capacity) {}

asio::awaitable<bool> CommandQueue::send(SessionCommand command) {
    // as_tuple delivers a closed channel as an error value; use_awaitable alone would throw.
    const auto token = asio::experimental::as_tuple(asio::use_awaitable);
    const auto [error] = co_await channel_.async_send(asio::error_code{}, std::move(command), token);
    if (error) co_return false;
    // Only after the send: an earlier wake could find the queue still empty.
    waker_->wake();
    co_return true;
}

std::optional<SessionCommand> CommandQueue::try_receive() {
    std::optional<SessionCommand> received;
    // The handler runs inside this call or not at all, so capturing a local by reference works.
    channel_.try_receive([&](asio::error_code error, SessionCommand command) {
        if (!error) received = std::move(command);
    });
    return received;
}

void CommandQueue::close() { channel_.close(); }

}  // namespace velmoxia::ssh
