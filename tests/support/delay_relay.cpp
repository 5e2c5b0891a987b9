#include "support/delay_relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velmoxia::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 256 * 1024;  // one recv; loopback hands over this much at a time
constexpr int kSocketBuffer = 8 << 20;         // kernel buffers per socket (the kernel doubles it)
constexpr int kReadsPerWake = 16;              // recv calls per socket and wake before others get a turn
constexpr std::uint64_t kListenToken = 0;
constexpr std::uint64_t kWakeToken = 1;

// An owned file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Large fixed buffers when the process may exceed the system maximum (root); otherwise the
// kernel's own autotuning, which a smaller fixed size would only cap.
void enlarge_buffers(int fd) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
}

void no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Bytes read from one side and not yet written to the other; `fin` marks the end of the stream.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    std::size_t offset = 0;
    bool fin = false;
};

// One direction of a relayed connection.
struct Pipe {
    std::deque<Chunk> queue;
    std::size_t queued = 0;  // bytes in `queue` not yet written
    bool eof_read = false;   // the source has ended its stream; nothing more is read
    bool fin_sent = false;   // the end of the stream has been passed on
    bool blocked = false;    // the destination's send buffer is full: waiting for EPOLLOUT
};

// An accepted connection (side 0) and its connection to the target (side 1); pipes[s] carries the
// bytes read from sides[s] to sides[1 - s].
struct Link {
    std::array<Fd, 2> sides;
    std::array<Pipe, 2> pipes;
    std::array<std::uint32_t, 2> interest{};  // events registered per side; 0 = not in the epoll set
    bool connecting = false;                  // the target's connect is still under way
    bool dead = false;

    [[nodiscard]] bool finished() const { return dead || (pipes[0].fin_sent && pipes[1].fin_sent); }
};

}  // namespace

struct DelayRelay::Loop {
    std::string target_host;
    std::uint16_t target_port = 0;
    Clock::duration delay{};
    Fd listener;
    Fd wake;
    Fd epoll;
    std::atomic<std::size_t> accepted{0};
    std::map<std::uint64_t, Link> links;  // by id; epoll tokens are id * 2 + side
    std::uint64_t next_id = 1;
    std::vector<char> scratch = std::vector<char>(kReadSize);

    void run();
    void accept_all();
    // A non-blocking socket connecting (or connected) to the target; `pending` tells which.
    [[nodiscard]] Fd connect_target(bool& pending) const;
    void read_side(Link& link, int side, Clock::time_point now);
    void flush(Link& link, int side, Clock::time_point now);
    void update_interest(std::uint64_t id, Link& link);
    [[nodiscard]] std::optional<Clock::time_point> next_due() const;
};

void DelayRelay::Loop::run() {
    std::array<epoll_event, 64> events{};
    std::optional<Clock::time_point> due;
    while (true) {
        timespec wait{};
        timespec* timeout = nullptr;
        if (due) {
            const auto left = std::max(Clock::duration::zero(), *due - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeout = &wait;
        }
        const int ready =
            ::epoll_pwait2(epoll.get(), events.data(), static_cast<int>(events.size()), timeout, nullptr);
        if (ready < 0 && errno != EINTR) return;
        auto now = Clock::now();
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t token = events[i].data.u64;
            if (token == kWakeToken) return;
            if (token == kListenToken) {
                accept_all();
                continue;
            }
            const auto found = links.find(token / 2);
            if (found == links.end() || found->second.dead) continue;
            Link& link = found->second;
            const int side = static_cast<int>(token % 2);
            const std::uint32_t what = events[i].events;
            if (side == 1 && link.connecting && (what & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(link.sides[1].get(), SOL_SOCKET, SO_ERROR, &error, &length);
                link.connecting = false;
                if (error != 0) {
                    link.dead = true;  // the accepted connection is closed with it
                    continue;
                }
            }
            if (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) link.pipes[1 - side].blocked = false;
            if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) read_side(link, side, now);
        }
        now = Clock::now();
        for (auto it = links.begin(); it != links.end();) {
            Link& link = it->second;
            if (!link.dead) flush(link, 0, now);
            if (!link.dead) flush(link, 1, now);
            if (link.finished()) {
                it = links.erase(it);  // closing the sockets also takes them out of the epoll set
                continue;
            }
            update_interest(it->first, link);
            ++it;
        }
        due = next_due();
    }
}

void DelayRelay::Loop::accept_all() {
    while (true) {
        Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        accepted.fetch_add(1);
        bool pending = false;
        Fd target = connect_target(pending);
        if (!target.valid()) continue;  // the accepted connection is closed at once
        enlarge_buffers(client.get());
        no_delay(client.get());
        const std::uint64_t id = next_id++;
        Link& link = links[id];
        link.sides[0] = std::move(client);
        link.sides[1] = std::move(target);
        // Until the connect completes, bytes from the client wait as for a full send buffer.
        link.connecting = pending;
        link.pipes[0].blocked = pending;
        update_interest(id, link);
    }
}

Fd DelayRelay::Loop::connect_target(bool& pending) const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(target_port);
    if (::getaddrinfo(target_host.c_str(), service.c_str(), &hints, &found) != 0) return {};
    Fd socket_fd(
        ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol));
    if (socket_fd.valid()) {
        enlarge_buffers(socket_fd.get());  // before connecting: the window scale is agreed on then
        no_delay(socket_fd.get());
        if (::connect(socket_fd.get(), found->ai_addr, found->ai_addrlen) == 0) {
            pending = false;
        } else if (errno == EINPROGRESS) {
            pending = true;
        } else {
            socket_fd.reset();
        }
    }
    ::freeaddrinfo(found);
    return socket_fd;
}

// Reads what side `side` has sent and queues it for the other side (or, without delay and with
// nothing queued, writes it on at once).
void DelayRelay::Loop::read_side(Link& link, int side, Clock::time_point now) {
    Pipe& pipe = link.pipes[side];
    const int from = link.sides[side].get();
    const int to = link.sides[1 - side].get();
    for (int round = 0; round < kReadsPerWake && !pipe.eof_read && pipe.queued < kQueueLimit; ++round) {
        const ssize_t got = ::recv(from, scratch.data(), scratch.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) link.dead = true;
            return;
        }
        if (got == 0) {
            pipe.eof_read = true;
            pipe.queue.push_back(Chunk{now + delay, {}, 0, true});
            return;
        }
        std::size_t sent = 0;
        const auto length = static_cast<std::size_t>(got);
        if (delay == Clock::duration::zero() && pipe.queue.empty() && !pipe.blocked) {
            while (sent < length) {
                const ssize_t put = ::send(to, scratch.data() + sent, length - sent, MSG_NOSIGNAL);
                if (put > 0) {
                    sent += static_cast<std::size_t>(put);
                } else if (put < 0 && errno == EINTR) {
                    continue;
                } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    pipe.blocked = true;
                    break;
                } else {
                    link.dead = true;
                    return;
                }
            }
        }
        if (sent < length) {
            pipe.queue.push_back(
                Chunk{now + delay, std::string(scratch.data() + sent, length - sent), 0, false});
            pipe.queued += length - sent;
        }
        if (length < scratch.size()) return;  // drained for now
    }
}

// Writes every chunk of pipe `side` whose time has come, until the destination is full.
void DelayRelay::Loop::flush(Link& link, int side, Clock::time_point now) {
    Pipe& pipe = link.pipes[side];
    const int to = link.sides[1 - side].get();
    while (!pipe.queue.empty() && !pipe.blocked) {
        Chunk& chunk = pipe.queue.front();
        if (chunk.due > now) return;
        if (chunk.fin) {
            ::shutdown(to, SHUT_WR);
            pipe.fin_sent = true;
            pipe.queue.pop_front();
            return;
        }
        const ssize_t put =
            ::send(to, chunk.bytes.data() + chunk.offset, chunk.bytes.size() - chunk.offset, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pipe.blocked = true;
                return;
            }
            link.dead = true;
            return;
        }
        chunk.offset += static_cast<std::size_t>(put);
        pipe.queued -= static_cast<std::size_t>(put);
        if (chunk.offset == chunk.bytes.size()) pipe.queue.pop_front();
    }
}

// Registers each side for what it waits for: input while its own pipe takes more, output while
// the pipe towards it is blocked. A side that waits for nothing leaves the epoll set, so that a
// hang-up it has already seen is not reported again and again.
void DelayRelay::Loop::update_interest(std::uint64_t id, Link& link) {
    for (int side = 0; side < 2; ++side) {
        const Pipe& own = link.pipes[side];
        std::uint32_t wanted = 0;
        if (!own.eof_read && own.queued < kQueueLimit) wanted |= EPOLLIN;
        if (link.pipes[1 - side].blocked) wanted |= EPOLLOUT;
        if (wanted == link.interest[side]) continue;
        epoll_event event{};
        event.events = wanted;
        event.data.u64 = id * 2 + static_cast<std::uint64_t>(side);
        const int fd = link.sides[side].get();
        if (wanted == 0) {
            ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
        } else {
            ::epoll_ctl(epoll.get(), link.interest[side] == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
        }
        link.interest[side] = wanted;
    }
}

// The earliest time a queued chunk becomes due on a pipe that can write.
std::optional<Clock::time_point> DelayRelay::Loop::next_due() const {
    std::optional<Clock::time_point> earliest;
    for (const auto& [id, link] : links) {
        for (const Pipe& pipe : link.pipes) {
            if (pipe.blocked || pipe.queue.empty()) continue;
            const auto due = pipe.queue.front().due;
            if (!earliest || due < *earliest) earliest = due;
        }
    }
    return earliest;
}

DelayRelay::DelayRelay(std::uint16_t target_port, std::chrono::microseconds one_way, std::string target_host)
    : loop_(std::make_unique<Loop>()) {
    loop_->target_host = std::move(target_host);
    loop_->target_port = target_port;
    loop_->delay = std::chrono::duration_cast<Clock::duration>(one_way);

    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return;
    // Accepted sockets inherit the listener's buffers, and with them the window scale of the handshake.
    enlarge_buffers(listener.get());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 128) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!wake.valid() || !epoll.valid()) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenToken;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &event) != 0) return;
    event.data.u64 = kWakeToken;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) return;

    loop_->listener = std::move(listener);
    loop_->wake = std::move(wake);
    loop_->epoll = std::move(epoll);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([loop = loop_.get()] { loop->run(); });
}

DelayRelay::~DelayRelay() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(loop_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    // loop_ goes next: every link's sockets, the listener, the eventfd and the epoll set close.
}

std::size_t DelayRelay::connections() const { return loop_->accepted.load(); }

}  // namespace velmoxia::testing
