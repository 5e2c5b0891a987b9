// The SFTP client of one SSH session: SFTP version 3 over a channel with the "sftp" subsystem, driven
// on the session's I/O thread.
//
// One `SftpClient` serves any number of tasks at once: every call builds its request on the caller's
// thread, hands it to the I/O thread (which numbers it and keeps it in a table of pending requests)
// and suspends until the reply, an error, or the request's own deadline ("Timeout"), whichever comes
// first. Replies may come in any order. A caller that stops waiting (a time-out or cancellation
// around the call) leaves the request behind; its late reply is dropped.
//
// Once the channel or the connection is gone, every waiting and every later request fails with the
// reason ("I/O: ..."); the client does not reopen anything (the session does, see ssh/session.h). The client keeps the session's I/O
// thread (and so the connection) alive while anyone holds it; the channel is closed when the last
// holder lets go.
//
// Pipelining: `send_read` and `send_write` put a request on the wire at once and answer a
// `PendingRequest` to await later, so one task can keep several in flight; file contents move
// through the read and write pipelines of client_stream.h.
//
// Errors are the texts of packet.h ("No such file: No such file", "I/O: ...", "Timeout", ...).
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/client_core.h"
#include "sftp/packet.h"
#include "ssh/channel_service.h"
#include "ssh/completion.h"
#include "ssh/session_io.h"
#include "util/result.h"

namespace velmoxia::sftp {

class SftpClient;

namespace detail {
class ClientShared;
}

// An open remote file or folder handle. Move-only; dropping an open one sends CLOSE without waiting
// for the reply. `SftpClient::close` closes it and waits.
class SftpFile {
  public:
    SftpFile() = default;
    SftpFile(std::shared_ptr<SftpClient> client, std::string handle);
    ~SftpFile();
    SftpFile(SftpFile&& other) noexcept;
    SftpFile& operator=(SftpFile&& other) noexcept;
    SftpFile(const SftpFile&) = delete;
    SftpFile& operator=(const SftpFile&) = delete;

    [[nodiscard]] bool is_open() const { return client_ != nullptr; }
    [[nodiscard]] const std::string& handle() const { return handle_; }

  private:
    friend class SftpClient;
    // Gives the handle up without closing it.
    std::string release();

    std::shared_ptr<SftpClient> client_;
    std::string handle_;
};

// One request on the wire. Await `reply()` once; dropping it without awaiting abandons the reply.
class PendingRequest {
  public:
    PendingRequest() = default;
    explicit PendingRequest(std::shared_ptr<ssh::Completion<Result<Reply>>> done) : done_(std::move(done)) {}
    // A request whose reply is already in.
    [[nodiscard]] static PendingRequest answered(Result<Reply> reply);

    [[nodiscard]] asio::awaitable<Result<Reply>> reply();

  private:
    std::shared_ptr<ssh::Completion<Result<Reply>>> done_;
};

// What `SftpClient::open_with` answers: the file (not open when the requests sent behind its OPEN
// closed it), and their replies.
struct OpenedWith {
    SftpFile file;
    std::vector<Result<Reply>> replies;  // in the order the requests were built
};

class SftpClient : public ssh::ChannelService, public std::enable_shared_from_this<SftpClient> {
  public:
    using Duration = std::chrono::steady_clock::duration;

    // A request's own limit when the caller sets none: long enough for a slow disk, short enough
    // that a stalled server ends a transfer with an error instead of forever.
    static constexpr Duration kRequestTimeout = std::chrono::seconds(120);
    // READDIRs a folder listing keeps in flight: at first, and at most.
    static constexpr std::size_t kReaddirFirstWindow = 2;
    static constexpr std::size_t kReaddirWindow = 16;
    // The SFTP version handshake after the subsystem request.
    static constexpr Duration kHandshakeLimit = std::chrono::seconds(15);

    // Opens a channel on the session, asks for the "sftp" subsystem (its reply is not awaited before
    // the handshake goes out; a refusal fails the handshake) and runs the handshake within
    // `handshake_limit`. Failure texts:
    //   "Failed to open SFTP channel: {}"                                   (libssh's text)
    //   "Failed to request SFTP subsystem from remote server: {}"           (libssh's text)
    //   "Failed to initialize SFTP session: {}"                             (the client's text)
    //   "SFTP session initialization timed out after 15s. Ensure SFTP subsystem is enabled on the server."
    [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<SftpClient>>> start(
        std::shared_ptr<ssh::SessionIo> io, Duration handshake_limit = kHandshakeLimit);

    ~SftpClient() override;
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    [[nodiscard]] const ServerInfo& server() const { return server_; }
    // True once the channel or the connection has ended: every request then fails at once, and the
    // session opens a new client for the next caller.
    [[nodiscard]] bool is_closed() const;
    [[nodiscard]] ChunkSizes chunk_sizes() const { return chunks_; }

    // ---- files ----
    [[nodiscard]] asio::awaitable<Result<SftpFile>> open(std::string path, std::uint32_t pflags,
                                                         Attributes attrs = {},
                                                         Duration timeout = kRequestTimeout);
    // The requests to send behind an OPEN, built for the handle it answers with (on the session's
    // I/O thread).
    using BuildFollowing = std::function<std::vector<std::string>(std::string_view handle)>;
    // An OPEN and, once it answers with a handle, the requests `follow` builds for it, sent by the
    // I/O thread right away: the caller is not woken in between, which saves a hand-over each way
    // for a file read or written in one go. Resumes once every one of them is answered, or as soon
    // as the OPEN fails. A file whose caller stopped waiting is closed.
    [[nodiscard]] asio::awaitable<Result<OpenedWith>> open_with(std::string path, std::uint32_t pflags,
                                                                BuildFollowing follow,
                                                                Duration timeout = kRequestTimeout);
    // Sends CLOSE and waits for its reply; the handle is given up whatever the answer.
    [[nodiscard]] asio::awaitable<Result<void>> close(SftpFile& file, Duration timeout = kRequestTimeout);
    // Sends CLOSE at once and gives the handle up; the reply is awaited later (or dropped), so a
    // request sent after it goes out behind it without waiting a round trip.
    [[nodiscard]] PendingRequest send_close(SftpFile& file, Duration timeout = kRequestTimeout);
    // At most `length` bytes from `offset` (a server may send fewer); "" at the end of the file.
    [[nodiscard]] asio::awaitable<Result<std::string>> read(const SftpFile& file, std::uint64_t offset,
                                                            std::uint32_t length,
                                                            Duration timeout = kRequestTimeout);
    [[nodiscard]] asio::awaitable<Result<Attributes>> fstat(const SftpFile& file,
                                                            Duration timeout = kRequestTimeout);
    // fsync@openssh.com; "Operation unsupported: fsync@openssh.com" when the server does not offer it.
    [[nodiscard]] asio::awaitable<Result<void>> fsync(const SftpFile& file,
                                                      Duration timeout = kRequestTimeout);
    [[nodiscard]] bool offers_fsync() const;

    // ---- folders ----
    [[nodiscard]] asio::awaitable<Result<SftpFile>> opendir(std::string path,
                                                            Duration timeout = kRequestTimeout);
    // OPENDIR, READDIR until the end, then CLOSE without awaiting it: every entry as the server
    // lists it, in its order ("." and ".." included when it sends them). `timeout` is per request.
    // Up to kReaddirWindow READDIRs are in flight at once (kReaddirFirstWindow at first, doubling
    // with every batch); the first end-of-folder or error answer in request order ends the listing.
    [[nodiscard]] asio::awaitable<Result<std::vector<NameEntry>>> read_dir(
        std::string path, Duration timeout = kRequestTimeout);
    // The same, each batch handed to `take` as it comes (in request order) instead of gathered;
    // answers how many entries there were.
    [[nodiscard]] asio::awaitable<Result<std::size_t>> read_dir_batches(
        std::string path, std::function<void(std::vector<NameEntry>&&)> take, Duration timeout = kRequestTimeout);

    // ---- paths ----
    [[nodiscard]] asio::awaitable<Result<Attributes>> stat(std::string path,
                                                           Duration timeout = kRequestTimeout);
    [[nodiscard]] asio::awaitable<Result<Attributes>> lstat(std::string path,
                                                            Duration timeout = kRequestTimeout);
    [[nodiscard]] asio::awaitable<Result<void>> setstat(std::string path, Attributes attrs,
                                                        Duration timeout = kRequestTimeout);
    [[nodiscard]] asio::awaitable<Result<void>> remove(std::string path, Duration timeout = kRequestTimeout);
    [[nodiscard]] asio::awaitable<Result<void>> mkdir(std::string path, Attributes attrs = {},
                                                      Duration timeout = kRequestTimeout);
    [[nodiscard]] asio::awaitable<Result<void>> rmdir(std::string path, Duration timeout = kRequestTimeout);
    // The first name of the answer (possibly ""); an answer without names fails.
    [[nodiscard]] asio::awaitable<Result<std::string>> realpath(std::string path,
                                                                Duration timeout = kRequestTimeout);
    [[nodiscard]] asio::awaitable<Result<std::string>> readlink(std::string path,
                                                                Duration timeout = kRequestTimeout);
    // A link at `link_path` pointing to `target`.
    [[nodiscard]] asio::awaitable<Result<void>> symlink(std::string target, std::string link_path,
                                                        Duration timeout = kRequestTimeout);
    [[nodiscard]] asio::awaitable<Result<void>> rename(std::string old_path, std::string new_path,
                                                       Duration timeout = kRequestTimeout);

    // ---- pipelining ----
    [[nodiscard]] PendingRequest send_read(const SftpFile& file, std::uint64_t offset, std::uint32_t length,
                                           Duration timeout = kRequestTimeout);
    [[nodiscard]] PendingRequest send_write(const SftpFile& file, std::uint64_t offset, std::string_view data,
                                            Duration timeout = kRequestTimeout);
    // Any built request (packet.h); the reply as it comes.
    [[nodiscard]] PendingRequest send(std::string packet, Duration timeout = kRequestTimeout);
    // A request nobody waits for (its reply is dropped).
    void send_and_forget(std::string packet);

  private:
    SftpClient(std::shared_ptr<ssh::SessionIo> io, std::shared_ptr<detail::ClientShared> shared,
               ServerInfo server);

    [[nodiscard]] asio::awaitable<Result<Reply>> request(std::string packet, Duration timeout);

    std::shared_ptr<ssh::SessionIo> io_;
    std::shared_ptr<detail::ClientShared> shared_;
    ServerInfo server_;
    ChunkSizes chunks_;
};

}  // namespace velmoxia::sftp
