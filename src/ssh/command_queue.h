// The bounded queue that carries `SessionCommand`s from command handlers to a session's output pump
// on the I/O thread.
//
// Senders are coroutines: `send` waits while the queue is full and answers false once the receiving
// side has closed it (the pump has ended). After each message the I/O thread is woken. The receiver
// takes messages without waiting (`try_receive`) and closes the queue when it ends.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "ssh/session_io.h"
#include "ssh/types.h"

namespace velmoxia::ssh {

class CommandQueue {
  public:
    static constexpr std::size_t kCapacity = 100;  // messages; a sender waits beyond this

    explicit CommandQueue(std::shared_ptr<Waker> waker, std::size_t capacity = kCapacity);

    // Any coroutine. False when the receiver has closed the queue ("channel closed").
    [[nodiscard]] asio::awaitable<bool> send(SessionCommand command);

    // The I/O thread: the oldest waiting message, if any.
    [[nodiscard]] std::optional<SessionCommand> try_receive();

    // The I/O thread: no more messages are taken; waiting and later sends fail.
    void close();

  private:
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, SessionCommand)>;

    std::shared_ptr<Waker> waker_;
    Channel channel_;
};

}  // namespace velmoxia::ssh
