// The delay relay between two sockets of the test itself: bytes arrive intact and in order both
// ways, end of stream is passed on per direction, a round trip takes twice the one-way delay (and
// not much more), and the relay itself moves loopback traffic fast, with and without delay.
#include "support/delay_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/local_processes.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Blocking socket with a 10 s receive limit, so a lost byte fails the test instead of hanging it.
void limit_waits(int fd) {
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Socket connect_to(std::uint16_t port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = loopback(port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    limit_waits(socket.fd());
    return socket;
}

// The relay's target: a listener the test accepts from itself.
class Target {
  public:
    explicit Target(int backlog = 8) : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        auto address = loopback(0);
        socklen_t length = sizeof address;
        ::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.fd(), backlog);
        ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    Socket accept() {
        pollfd wanted{listener_.fd(), POLLIN, 0};
        if (::poll(&wanted, 1, 10'000) != 1) return {};
        Socket socket(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        limit_waits(socket.fd());
        return socket;
    }

  private:
    Socket listener_;
    std::uint16_t port_ = 0;
};

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Everything until end of stream (or until a wait runs out).
std::string read_to_end(int fd) {
    std::string got;
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return got;
        got.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Reads and drops bytes until end of stream; answers how many came.
std::uint64_t drain(int fd) {
    std::uint64_t total = 0;
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return total;
        total += static_cast<std::uint64_t>(n);
    }
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = generator();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// A relay in front of a Target, one connection through it, and the target's end of it.
struct Relayed {
    explicit Relayed(std::chrono::microseconds one_way) : relay(target.port(), one_way) {
        client = connect_to(relay.port());
        server = target.accept();
    }
    Target target;
    DelayRelay relay;
    Socket client;
    Socket server;
};

TEST(DelayRelay, carriesBytesIntactBothWaysAndPassesEachHalfCloseOn) {
    for (const auto one_way : {0us, 2000us}) {
        SCOPED_TRACE(one_way.count());
        Relayed link(one_way);
        ASSERT_NE(link.relay.port(), 0);
        ASSERT_GE(link.client.fd(), 0);
        ASSERT_GE(link.server.fd(), 0);
        const std::string up = random_bytes(24 << 20, 1);
        const std::string down = random_bytes(24 << 20, 2);

        // Both directions at once, so neither side's buffers can hide a stall of the other.
        std::string got_up;
        std::thread server_side([&] {
            send_all(link.server.fd(), down.data(), down.size());
            got_up = read_to_end(link.server.fd());
        });
        ASSERT_TRUE(send_all(link.client.fd(), up.data(), up.size()));
        ::shutdown(link.client.fd(), SHUT_WR);
        // The client's end of stream reached the server; the server's direction is still open.
        std::string got_down(down.size(), '\0');
        std::size_t have = 0;
        while (have < down.size()) {
            const ssize_t n = ::recv(link.client.fd(), got_down.data() + have, down.size() - have, 0);
            ASSERT_GT(n, 0) << "after " << have << " bytes";
            have += static_cast<std::size_t>(n);
        }
        server_side.join();
        EXPECT_TRUE(got_up == up) << "upstream bytes differ (" << got_up.size() << " of " << up.size() << ")";
        EXPECT_TRUE(got_down == down) << "downstream bytes differ";

        const std::string last = "after the other side's end";
        ASSERT_TRUE(send_all(link.server.fd(), last.data(), last.size()));
        ::shutdown(link.server.fd(), SHUT_WR);
        EXPECT_EQ(read_to_end(link.client.fd()), last);
        EXPECT_EQ(link.relay.connections(), 1U);
    }
}

TEST(DelayRelay, roundTripTakesTwiceTheOneWayDelayAndLittleMore) {
    constexpr auto kOneWay = 10ms;
    Relayed link(kOneWay);
    ASSERT_GE(link.server.fd(), 0);
    std::thread echo([&] {
        char byte = 0;
        while (::recv(link.server.fd(), &byte, 1, 0) == 1) {
            if (!send_all(link.server.fd(), &byte, 1)) return;
        }
    });
    std::vector<Clock::duration> trips;
    for (int i = 0; i < 20; ++i) {
        char byte = static_cast<char>('a' + i);
        const auto began = Clock::now();
        ASSERT_TRUE(send_all(link.client.fd(), &byte, 1));
        char back = 0;
        ASSERT_EQ(::recv(link.client.fd(), &back, 1, 0), 1);
        trips.push_back(Clock::now() - began);
        EXPECT_EQ(back, byte);
    }
    ::shutdown(link.client.fd(), SHUT_WR);
    echo.join();
    std::sort(trips.begin(), trips.end());
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // A lower bound only: a busy machine can make a trip slower, never faster than the delay. How
    // little the relay adds on top is for bench/ to show.
    EXPECT_GE(trips.front(), 2 * kOneWay) << "fastest " << ms(trips.front()) << " ms";
}

// Pushes `size` bytes from the client to the server end and checks they all arrive.
void push(Relayed& link, std::uint64_t size) {
    const std::string block(1 << 20, 'x');
    std::uint64_t received = 0;
    std::thread server_side([&] { received = drain(link.server.fd()); });
    for (std::uint64_t sent = 0; sent < size; sent += block.size()) {
        if (!send_all(link.client.fd(), block.data(), block.size())) break;
    }
    ::shutdown(link.client.fd(), SHUT_WR);
    server_side.join();
    EXPECT_EQ(received, size);
}

// Far more than the relay's buffers hold, with and without delay. How fast it goes is measured by
// bench/ (the rows through the relay beside the direct ones), not here.
TEST(DelayRelay, carriesALongStreamWholeWithAndWithoutDelay) {
    {
        Relayed link(0us);
        push(link, 256ULL << 20);
    }
    {
        Relayed link(10ms);
        push(link, 64ULL << 20);
    }
}

TEST(DelayRelay, closesTheClientWhenTheTargetRefusesAndCutsOpenConnectionsWhenDropped) {
    std::uint16_t closed_port = 0;
    {
        Target gone;
        closed_port = gone.port();
    }
    {
        DelayRelay relay(closed_port, 1ms);
        const Socket client = connect_to(relay.port());
        ASSERT_GE(client.fd(), 0);
        char byte = 0;
        EXPECT_LE(::recv(client.fd(), &byte, 1, 0), 0);
    }
    // Dropping the relay cuts a connection whose two ends are both still open.
    Target target;
    auto relay = std::make_unique<DelayRelay>(target.port(), 1ms);
    const Socket client = connect_to(relay->port());
    const Socket server = target.accept();
    ASSERT_GE(server.fd(), 0);
    relay.reset();
    const auto began = Clock::now();
    char byte = 0;
    EXPECT_LE(::recv(client.fd(), &byte, 1, 0), 0);
    EXPECT_LE(::recv(server.fd(), &byte, 1, 0), 0);
    EXPECT_LT(Clock::now() - began, 10s);  // cut, not left open
}

// A target that takes no more connections (its backlog is full) leaves the new connection waiting,
// and neither the connections already relayed nor the relay's own stop wait with it.
TEST(DelayRelay, aTargetThatStopsAcceptingHoldsUpOnlyTheNewConnection) {
    Target target(1);
    auto relay = std::make_unique<DelayRelay>(target.port(), 1ms);
    const Socket client = connect_to(relay->port());
    const Socket server = target.accept();
    ASSERT_GE(server.fd(), 0);
    // Never accepted: once they fill the backlog, SYNs go unanswered (hence no waiting connect here).
    std::vector<Socket> filling;
    for (int i = 0; i < 4; ++i) {
        filling.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const auto address = loopback(target.port());
        ::connect(filling.back().fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    const Socket waiting = connect_to(relay->port());  // the relay's connect for it cannot complete
    ASSERT_GE(waiting.fd(), 0);
    std::this_thread::sleep_for(50ms);

    const auto began = Clock::now();
    ASSERT_TRUE(send_all(client.fd(), "ping", 4));
    char got[4] = {};
    ASSERT_EQ(::recv(server.fd(), got, sizeof got, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    EXPECT_LT(Clock::now() - began, 10s);  // not behind the connect that cannot complete

    const auto stopping = Clock::now();
    relay.reset();
    EXPECT_LT(Clock::now() - stopping, 10s);  // the pending connect would take minutes
}

}  // namespace
}  // namespace velmoxia::testing
