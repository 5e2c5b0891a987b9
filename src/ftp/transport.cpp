/*
 * Provides a stream socket with time limits, plain or under TLS. connect or connect_to makes a
 * non-blocking socket, and start_tls may then put TLS on it. read_some and write_all serve both
 * kinds: they try the operation first and, when it would block, poll until a deadline fixed at the
 * start of the call. TLS failures go through tls_wants, which turns them into a direction to wait
 * for or an error. finish_sending ends the sending side in an orderly way, and tls_session hands
 * out a session that start_tls can resume on another connection.
 */
#include "ftp/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <cstring>
#include <fmt/format.h>

#include "ftp/errors.h"

namespace velmoxia::ftp {
namespace {

// 66,048 bytes: four records of 16 KiB, and 128 bytes more for each.
constexpr std::size_t kTlsReadBuffer = 4 * 16 * 1024 + 512;  // bytes read from the socket at once: 4 records

using SteadyClock = std::chrono::steady_clock;

// OpenSSL writes to the socket with write(): a peer that has gone raises SIGPIPE, which would end
// the process where nobody ignores it. Blocked for this thread around each TLS write; a SIGPIPE
// raised meanwhile is consumed before unblocking, so the write reports EPIPE instead.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SigpipeBlock() {
        // SIGPIPE was blocked before this object existed, so a pending one may belong to the
        // caller: it is neither consumed nor unblocked.
        if (sigismember(&old_, SIGPIPE) == 1) return;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        timespec no_wait{0, 0};
        // The zero timeout takes a pending SIGPIPE and returns at once when there is none. This
        // must come before the old mask is restored, or the pending signal would be delivered at
        // that moment.
        while (sigtimedwait(&set, nullptr, &no_wait) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t old_{};
};

// The oldest error on this thread's OpenSSL queue, in words; the queue is emptied.
std::string openssl_reason(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    // Null when no text is registered for the code; the general form in buffer is used then.
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? std::string(reason) : std::string(buffer);
}

// Decides in start_tls how the certificate is matched. A bracketed IPv6 address does not count and
// is treated as a host name.
bool is_ip_literal(const std::string& host) {
    in6_addr v6{};
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// On success the caller owns the returned descriptor, which stays non-blocking; on failure it has
// been closed here.
Result<int> connect_one(const sockaddr* address, socklen_t length, SteadyClock::time_point deadline) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return connection_errno(errno);
    if (::connect(fd, address, length) == 0) return fd;
    // EINTR does not cancel a connect: it goes on in the background as with EINPROGRESS, so both
    // are waited for below. Other codes are saved before ::close, which may change errno.
    if (errno != EINPROGRESS && errno != EINTR) {
        const int code = errno;
        ::close(fd);
        return connection_errno(code);
    }
    for (;;) {
        // Rounded down to whole milliseconds, so less than one left counts as expired. Working it
        // out afresh in each round keeps interruptions from stretching the limit.
        const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now()).count();
        if (left <= 0) {
            ::close(fd);
            return connection_error("connect timed out");
        }
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            const int code = errno;
            ::close(fd);
            return connection_errno(code);
        }
        if (ready == 0) continue;
        // Readiness means only that the attempt has ended; SO_ERROR tells whether it succeeded.
        int code = 0;
        socklen_t size = sizeof code;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size);
        if (code != 0) {
            ::close(fd);
            return connection_errno(code);
        }
        return fd;
    }
}

}  // namespace

Result<SslCtxPtr> make_tls_client_context() {
    SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
    if (raw == nullptr) return secure_error(openssl_reason("cannot create the TLS context"));
    // From here on the smart pointer frees the context on an early return.
    SslCtxPtr ctx(raw, SslCtxFree{});
    // Both ends of the range are TLS 1.2, so a server that speaks only 1.3 or only 1.1 fails the
    // handshake.
    if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(raw, TLS1_2_VERSION) != 1)
        return secure_error(openssl_reason("cannot limit the TLS version"));
    // A certificate chain that does not verify ends the handshake. The name or address it must
    // match is set per connection in start_tls.
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(raw) != 1)
        return secure_error(openssl_reason("cannot load the trusted root certificates"));
    // A data connection's end is confirmed by the server's completion reply on the control
    // connection; servers that close the data socket without close_notify are common.
    SSL_CTX_set_options(raw, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // OpenSSL does not store sessions in the context by itself; to resume one, the caller passes
    // the result of tls_session to start_tls.
    SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    return ctx;
}

Transport::~Transport() { close(); }

// The source is left with descriptor -1 and no TLS object, so its destructor closes nothing.
Transport::Transport(Transport&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peer_(other.peer_), ssl_(std::move(other.ssl_)) {}

Transport& Transport::operator=(Transport&& other) noexcept {
    if (this != &other) {
        // Without this the descriptor held so far would be overwritten and leak.
        close();
        fd_ = std::exchange(other.fd_, -1);
        peer_ = other.peer_;
        ssl_ = std::move(other.ssl_);
    }
    return *this;
}

void Transport::close() {
    if (ssl_) {
        // Freed without a close_notify, OpenSSL marks the TLS session as not resumable on both ends,
        // and every later data connection of the control session would be refused. One attempt,
        // without waiting: the flag that matters is set even when the alert cannot be sent.
        SigpipeBlock quiet;
        ERR_clear_error();
        if ((SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) == 0) static_cast<void>(SSL_shutdown(ssl_.get()));
        ERR_clear_error();
    }
    // SSL_set_fd leaves the descriptor with the caller, so freeing the TLS object does not close
    // it. Setting fd_ to -1 makes a second close do nothing.
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Transport> Transport::connect(const std::string& host, std::uint16_t port, Millis limit) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0)
        return connection_error(fmt::format("failed to lookup address information: {}", ::gai_strerror(status)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    // Holds the error of the latest address tried, reported only when none of them connects.
    std::optional<Error> last;
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        // Each address gets the full limit: with 5 seconds and two silent addresses, this loop
        // takes about 10. The name lookup before it is not covered by limit.
        auto fd = connect_one(at->ai_addr, at->ai_addrlen, SteadyClock::now() + limit);
        if (!fd) {
            last = std::move(fd).take_error();
            continue;
        }
        Transport transport;
        transport.fd_ = *fd;
        // Remembers the address that answered, not the host name, so a later connection can go to
        // the same machine without a new lookup.
        std::memcpy(&transport.peer_, at->ai_addr, std::min<std::size_t>(at->ai_addrlen, sizeof transport.peer_));
        const int on = 1;
        ::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return transport;
    }
    if (last) return std::move(*last);
    return connection_error("no address found for the host");
}

Result<Transport> Transport::connect_to(const sockaddr_storage& peer, std::uint16_t port, Millis limit) {
    // Works on a copy, so the caller's address keeps its own port. Only the port is replaced; the
    // host stays that of the peer.
    sockaddr_storage address = peer;
    socklen_t length = 0;
    if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        return invalid_address("the control connection has no IP peer");
    }
    auto fd = connect_one(reinterpret_cast<const sockaddr*>(&address), length, SteadyClock::now() + limit);
    if (!fd) return std::move(fd).take_error();
    Transport transport;
    transport.fd_ = *fd;
    transport.peer_ = address;
    return transport;
}

// poll also reports errors and hang-ups that were not asked for. They count as ready here, and the
// caller's next read or write brings out the actual error.
Result<void> Transport::wait(short events, SteadyClock::time_point deadline, std::string_view doing) const {
    for (;;) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now()).count();
        if (left <= 0) return connection_error(fmt::format("{} timed out", doing));
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return connection_errno(errno);
        if (ready > 0) return {};
    }
}

// True, with events set, means: wait, then repeat the same call. It must directly follow the
// failed call on the same thread, because SSL_get_error also looks at that thread's error queue;
// callers empty the queue beforehand so that an old entry is not mistaken for a new failure.
Result<bool> Transport::tls_wants(int ret, short& events, std::string_view doing) const {
    const int code = SSL_get_error(ssl_.get(), ret);
    // OpenSSL chooses the direction: a read may have to write first, and a write may have to read,
    // so callers cannot assume POLLIN or POLLOUT.
    switch (code) {
        case SSL_ERROR_WANT_READ:
            events = POLLIN;
            return true;
        case SSL_ERROR_WANT_WRITE:
            events = POLLOUT;
            return true;
        case SSL_ERROR_SYSCALL: {
            // Saved before further calls can change errno.
            const int saved = errno;
            ERR_clear_error();
            if (saved != 0) return connection_errno(saved);
            return connection_error(fmt::format("connection closed during {}", doing));
        }
        default:
            return secure_error(openssl_reason(doing));
    }
}

Result<void> Transport::start_tls(const SslCtxPtr& ctx, const std::string& server_name, SSL_SESSION* resume,
                                  Millis limit) {
    ERR_clear_error();
    SslPtr ssl(SSL_new(ctx.get()));
    if (!ssl) return secure_error(openssl_reason("cannot create the TLS connection"));
    if (SSL_set_fd(ssl.get(), fd_) != 1) return secure_error(openssl_reason("cannot attach the socket"));
    // Read what the socket holds, several records at a time, instead of a 5-byte header and then
    // its record: half the system calls on a download. Every read goes through SSL_read first and
    // waits on the socket only when it asks for more, so bytes buffered here are never overlooked.
    SSL_set_read_ahead(ssl.get(), 1);
    SSL_set_default_read_buffer_len(ssl.get(), kTlsReadBuffer);
    // An address is matched against the IP entries of the certificate and is not sent as SNI,
    // which carries host names only.
    if (is_ip_literal(server_name)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), server_name.c_str()) != 1)
            return secure_error(openssl_reason("cannot set the expected address"));
    } else {
        // A wildcard must fill a whole label: "*.files.test" can match, "f*.files.test" cannot.
        SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set_tlsext_host_name(ssl.get(), server_name.c_str()) != 1 ||
            SSL_set1_host(ssl.get(), server_name.c_str()) != 1)
            return secure_error(openssl_reason("cannot set the expected host name"));
    }
    // This is only an offer: a server that declines it goes on with a full handshake.
    if (resume != nullptr) SSL_set_session(ssl.get(), resume);
    // Set before the handshake because tls_wants works on the member. The failure paths below
    // reset it, which leaves the descriptor open but without TLS.
    ssl_ = std::move(ssl);

    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        SigpipeBlock quiet;
        const int ret = SSL_connect(ssl_.get());
        if (ret == 1) return {};
        short events = 0;
        auto wants = tls_wants(ret, events, "the TLS handshake");
        if (!wants) {
            // Has to be read before ssl_ is freed. A failed verification is reported by its own
            // reason instead of the general handshake error.
            const long verified = SSL_get_verify_result(ssl_.get());
            ssl_.reset();
            if (verified != X509_V_OK)
                return secure_error(fmt::format("certificate verify failed: {}",
                                                X509_verify_cert_error_string(verified)));
            return std::move(wants).take_error();
        }
        if (auto waited = wait(events, deadline, "the TLS handshake"); !waited) {
            ssl_.reset();
            return waited;
        }
    }
}

// Returns as soon as some bytes are there, without filling data; 0 means that the server has ended
// the stream.
Result<std::size_t> Transport::read_some(char* data, std::size_t size, Millis limit) {
    if (fd_ < 0) return connection_error("not connected");
    // One deadline covers the whole call, however often it waits. Reading is tried before the time
    // is checked, so bytes already received are returned even when limit is zero.
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            std::size_t got = 0;
            const int ret = SSL_read_ex(ssl_.get(), data, size, &got);
            if (ret == 1) return got;
            // With the option set in make_tls_client_context, a socket closed without close_notify
            // ends up here as well.
            if (SSL_get_error(ssl_.get(), ret) == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
            short events = 0;
            auto wants = tls_wants(ret, events, "reading");
            if (!wants) return std::move(wants).take_error();
            if (auto waited = wait(events, deadline, "reading from the server"); !waited) return std::move(waited).take_error();
            continue;
        }
        const ssize_t got = ::recv(fd_, data, size, 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return connection_errno(errno);
        if (auto waited = wait(POLLIN, deadline, "reading from the server"); !waited) return std::move(waited).take_error();
    }
}

// Success means that all bytes were handed over. After an error some may already have gone out, so
// repeating the call could send them twice.
Result<void> Transport::write_all(std::string_view bytes, Millis limit) {
    if (fd_ < 0) return connection_error("not connected");
    const auto deadline = SteadyClock::now() + limit;
    while (!bytes.empty()) {
        if (ssl_) {
            ERR_clear_error();
            std::size_t put = 0;
            int ret = 0;
            {
                SigpipeBlock quiet;
                ret = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &put);
            }
            if (ret == 1) {
                // bytes is shortened only on success. After a request to wait, OpenSSL expects the
                // retry to carry the same data and length, which the unchanged view gives.
                bytes.remove_prefix(put);
                continue;
            }
            short events = 0;
            auto wants = tls_wants(ret, events, "writing");
            if (!wants) return std::move(wants).take_error();
            if (auto waited = wait(events, deadline, "writing to the server"); !waited) return waited;
            continue;
        }
        // MSG_NOSIGNAL does for a plain socket what SigpipeBlock does for TLS. send may take less
        // than offered: if 4,096 of 10,000 bytes are taken, 5,904 remain for the next round.
        const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return connection_errno(errno);
        if (auto waited = wait(POLLOUT, deadline, "writing to the server"); !waited) return waited;
    }
    return {};
}

// The order matters: close_notify goes out first, because nothing can be sent after SHUT_WR. Then
// the call reads until the server ends its side, all under one deadline.
Result<void> Transport::finish_sending(Millis limit) {
    if (fd_ < 0) return connection_error("not connected");
    const auto deadline = SteadyClock::now() + limit;
    if (ssl_) {
        for (;;) {
            ERR_clear_error();
            int ret = 0;
            {
                SigpipeBlock quiet;
                ret = SSL_shutdown(ssl_.get());
            }
            if (ret >= 0) break;  // close_notify sent (the peer's need not have arrived)
            short events = 0;
            auto wants = tls_wants(ret, events, "closing TLS");
            if (!wants) return std::move(wants).take_error();
            if (auto waited = wait(events, deadline, "closing the data connection"); !waited) return waited;
        }
    }
    ::shutdown(fd_, SHUT_WR);
    // Wait for the server to close its side too: closing with its close_notify unread would answer
    // it with a reset.
    char sink[4096];
    // Whatever still arrives is thrown away; only the end of the stream matters. The time is
    // checked in each round, so a server that keeps sending cannot hold the call past the
    // deadline.
    for (;;) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now());
        if (left.count() <= 0) return connection_error("closing the data connection timed out");
        if (ssl_) {
            ERR_clear_error();
            std::size_t got = 0;
            const int ret = SSL_read_ex(ssl_.get(), sink, sizeof sink, &got);
            if (ret == 1) continue;
            const int code = SSL_get_error(ssl_.get(), ret);
            if (code == SSL_ERROR_WANT_READ) {
                if (auto waited = wait(POLLIN, deadline, "closing the data connection"); !waited) return waited;
                continue;
            }
            ERR_clear_error();
            return {};  // close_notify, EOF or a reset after our close_notify: the server has it all
        }
        const ssize_t got = ::recv(fd_, sink, sizeof sink, 0);
        if (got > 0) continue;
        if (got == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {};
        if (auto waited = wait(POLLIN, deadline, "closing the data connection"); !waited) return waited;
    }
}

// The returned pointer owns its own reference, so the session can outlive this connection. Null
// without TLS.
SslSessionPtr Transport::tls_session() const {
    if (!ssl_) return nullptr;
    return SslSessionPtr(SSL_get1_session(ssl_.get()));
}

}  // namespace velmoxia::ftp
