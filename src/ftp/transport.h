// The byte pipes under the FTP client: a TCP socket, optionally wrapped in TLS, with a time limit
// on every wait. The socket is non-blocking and every wait is a poll() bounded by the caller's
// limit, so a server that stops answering ends the call with "Connection error: … timed out"
// instead of holding the session for ever.
//
// TLS (`TlsConfig`) is TLS 1.2 only, with the default provider's suites, no client certificate, and
// the server's chain verified against the system's trusted roots (OpenSSL's default paths, which
// honour SSL_CERT_FILE and SSL_CERT_DIR) and matched against the host name: a name is sent as SNI
// and checked against the certificate's DNS names, an IP literal is checked against its IP
// addresses. A data connection resumes the TLS session of its control connection (servers such as
// vsftpd and proftpd refuse data connections that do not).
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoxia::ftp {

using Millis = std::chrono::milliseconds;

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslSessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SslCtxPtr = std::shared_ptr<SSL_CTX>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, SslSessionFree>;

// The client settings of one secure session; "Secure error: {}" when OpenSSL cannot make them.
[[nodiscard]] Result<SslCtxPtr> make_tls_client_context();

// A connected socket and, once upgraded, its TLS layer. Move-only; closing drops the TCP connection
// without any goodbye.
class Transport {
  public:
    Transport() = default;
    ~Transport();
    Transport(Transport&& other) noexcept;
    Transport& operator=(Transport&& other) noexcept;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Resolves `host` and tries each address in turn, each within `limit`.
    [[nodiscard]] static Result<Transport> connect(const std::string& host, std::uint16_t port, Millis limit);
    // Connects to `peer` with its port replaced by `port`.
    [[nodiscard]] static Result<Transport> connect_to(const sockaddr_storage& peer, std::uint16_t port,
                                                      Millis limit);

    // TLS client handshake on the connected socket; `resume` (may be null) is offered for resumption.
    [[nodiscard]] Result<void> start_tls(const SslCtxPtr& ctx, const std::string& server_name,
                                         SSL_SESSION* resume, Millis limit);

    // Some bytes (at most `size`), 0 at the end of the stream.
    [[nodiscard]] Result<std::size_t> read_some(char* data, std::size_t size, Millis limit);
    [[nodiscard]] Result<void> write_all(std::string_view bytes, Millis limit);

    // Ends the sending side cleanly: the TLS close_notify when secure, then a TCP half-close.
    // Needed at the end of an upload, so the server knows the file is complete.
    [[nodiscard]] Result<void> finish_sending(Millis limit);

    // The session to resume on data connections (a new reference), or null.
    [[nodiscard]] SslSessionPtr tls_session() const;
    [[nodiscard]] bool is_tls() const { return ssl_ != nullptr; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    // The address this socket is connected to.
    [[nodiscard]] const sockaddr_storage& peer() const { return peer_; }
    void close();

  private:
    // Waits for `events` on the socket until `deadline`.
    [[nodiscard]] Result<void> wait(short events, std::chrono::steady_clock::time_point deadline,
                                    std::string_view doing) const;
    // Turns an SSL_* return into "wait for this" (true, with `events` set) or an error.
    [[nodiscard]] Result<bool> tls_wants(int ret, short& events, std::string_view doing) const;

    int fd_ = -1;
    sockaddr_storage peer_{};
    SslPtr ssl_;
};

}  // namespace velmoxia::ftp
