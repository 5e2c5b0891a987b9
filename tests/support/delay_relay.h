// A TCP relay on 127.0.0.1 that adds a fixed delay to each direction, for tests and benchmarks that
// need a round trip longer than loopback's (this machine has no netem).
//
//     DelayRelay relay(server->port(), std::chrono::milliseconds(10));  // 20 ms round trip
//     config["port"] = relay.port();                                     // connect here instead
//
// The relay listens on 127.0.0.1 and a free port. Every connection it accepts is joined to a new
// connection to `target_host:target_port`; bytes read from either side are stamped with the time
// they arrived and written to the other side `one_way` later, in order. End of stream travels the
// same way (a half-close reaches the other side after the delay); a reset or a failed write ends
// both connections at once. The relay connects to the target without blocking (a target whose
// backlog is full delays only that connection); a failed connect closes the accepted connection.
//
// Bandwidth is not limited: the relay reads whatever arrives at once and queues it (up to
// kQueueLimit bytes per direction, far beyond any delay × throughput it is used with), so only the
// two ends' own windows feel the round trip. With a delay of 0 bytes are written on as soon as they
// are read. Both sockets of a connection use TCP_NODELAY and large kernel buffers.
//
// An SSH client through the relay meets the server at 127.0.0.1:port(): host keys are checked (and
// must be trusted) for that address.
//
// One thread serves every connection (epoll). The destructor stops it, closes every socket and
// joins it; connections still open are cut. Not copyable or movable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace velmoxia::testing {

class DelayRelay {
  public:
    // Bytes one direction may hold before the relay stops reading from its source.
    static constexpr std::size_t kQueueLimit = 64U << 20;

    // Starts listening and serving. `target_host` is a numeric IPv4 or IPv6 address. When the relay
    // cannot listen, port() is 0 and nothing runs.
    DelayRelay(std::uint16_t target_port, std::chrono::microseconds one_way,
               std::string target_host = "127.0.0.1");
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // The port on 127.0.0.1 to connect to; 0 when the relay could not start.
    [[nodiscard]] std::uint16_t port() const { return port_; }

    // Connections accepted so far.
    [[nodiscard]] std::size_t connections() const;

  private:
    struct Loop;  // the sockets and the epoll loop, owned here and run by `thread_`

    std::unique_ptr<Loop> loop_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace velmoxia::testing
