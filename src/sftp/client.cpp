#include "sftp/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "ssh/listened_channel.h"
#include "util/path_limits.h"

namespace velmoxia::sftp {

namespace detail {

// What callers and the I/O thread share: the queue of requests not yet taken by the driver, whether
// the session has ended (and why), and whether the client is gone.
class ClientShared {
  public:
    explicit ClientShared(std::shared_ptr<ssh::Waker> waker) : waker_(std::move(waker)) {}

    // Any thread. After the end the request is answered at once with the reason.
    // The I/O thread is woken once the lock is let go: it takes the queue under that lock, and a wake
    // written while holding it can leave the I/O thread, just woken, waiting for the lock.
    void submit(Submission submission) {
        std::optional<std::string> reason;
        {
            std::lock_guard guard(lock_);
            if (ended_) {
                reason = *ended_;
            } else {
                queue_.push_back(std::move(submission));
            }
        }
        if (!reason) {
            waker_->wake();
            return;
        }
        refuse(std::move(submission), *reason);
    }

    // Makes the I/O thread take another turn soon.
    void wake() { waker_->wake(); }

    // The I/O thread.
    std::vector<Submission> take() {
        std::vector<Submission> taken;
        std::lock_guard guard(lock_);
        taken.swap(queue_);
        return taken;
    }

    void end(const std::string& reason) {
        std::vector<Submission> left;
        {
            std::lock_guard guard(lock_);
            if (ended_) return;
            ended_ = reason;
            left.swap(queue_);
        }
        for (auto& submission : left) refuse(std::move(submission), reason);
    }

    // Any thread: the client is gone; the driver closes the channel.
    void release() {
        released_.store(true);
        waker_->wake();
    }
    [[nodiscard]] bool released() const { return released_.load(); }

    // Any thread: the channel or the connection has ended; every request now fails at once.
    [[nodiscard]] bool ended() {
        std::lock_guard guard(lock_);
        return ended_.has_value();
    }

  private:
    std::shared_ptr<ssh::Waker> waker_;
    std::mutex lock_;
    std::vector<Submission> queue_;
    std::optional<std::string> ended_;
    std::atomic<bool> released_{false};
};

}  // namespace detail

namespace {

using Opened = ssh::Completion<Result<ServerInfo>>;

std::string timed_out_text(SftpClient::Duration limit) {
    return fmt::format(
        "SFTP session initialization timed out after {}s. Ensure SFTP subsystem is enabled on the server.",
        std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::string init_failed(std::string_view cause) {
    return fmt::format("Failed to initialize SFTP session: {}", cause);
}

constexpr std::string_view kSubsystemRefused = "the server refused the SFTP subsystem";
// One fault, one text: a channel the server has closed is named so whichever call meets it first
// (the check after a turn, a write that libssh refuses, a request reply that comes too late).
constexpr std::string_view kClosedByServer = "channel closed by the server";

// libssh keeps a channel's receive window between 0.64 and 1.28 MB, which caps a download at about
// 1 MB per round trip (30 MB/s at 20 ms). Asking it to read more than the window holds makes it
// raise the window to that size, so after every kWidenAfter received bytes the driver asks for
// kReceiveWindow. OpenSSH's own client offers 2 MiB.
constexpr std::uint32_t kReceiveWindow = 8U << 20;
constexpr std::uint64_t kWidenAfter = 2U << 20;

// The channel of one SFTP session on the I/O thread: opens it, asks for the subsystem, and then
// moves bytes between the channel and the protocol core.
class SftpDriver final : public ssh::IoDriver, public ssh::ChannelListener {
  public:
    SftpDriver(std::shared_ptr<detail::ClientShared> shared, std::shared_ptr<Opened> opened,
               SftpClient::Duration handshake_limit)
        : shared_(std::move(shared)), opened_(std::move(opened)), handshake_limit_(handshake_limit) {}

    bool pump(ssh::IoLoop& loop) override {
        if (shared_->released() || (!handed_out_ && opened_->abandoned())) {
            if (channel_) {
                flush(loop);
                ssh_channel_close(channel_->get());
            }
            core_.fail(io_error("SFTP session closed"));
            shared_->end(*core_.failure());
            return false;
        }
        if (stage_ == Stage::Channel && !open_channel(loop)) return stage_ != Stage::Done;
        if (stage_ == Stage::Subsystem && !request_subsystem(loop)) return false;
        if (!subsystem_answered_) poll_subsystem_reply(loop);

        for (auto& submission : shared_->take()) core_.submit(std::move(submission));
        for (int round = 0; round < 4; ++round) {
            deliver_inbound();
            core_.expire(ssh::SteadyClock::now());
            flush(loop);
            if (!fresh_input_) break;  // writing may have brought replies in
        }
        if (subsystem_answered_ && !core_.failure()) widen_receive_window();
        if (!core_.failure() && closed_by_server()) {
            deliver_inbound();
            core_.fail(io_error(kClosedByServer));
        }
        if (const auto& failure = core_.failure()) {
            shared_->end(*failure);
            return false;
        }
        return true;
    }

    void shutdown(ssh::IoLoop& loop) override {
        const std::string reason =
            loop.lost_reason().empty() ? std::string("the SSH session ended") : loop.lost_reason();
        if (stage_ == Stage::Channel) {
            opened_->complete(fail(fmt::format("Failed to open SFTP channel: {}", reason)));
        } else if (stage_ == Stage::Subsystem) {
            opened_->complete(
                fail(fmt::format("Failed to request SFTP subsystem from remote server: {}", reason)));
        }
        core_.fail(io_error(fmt::format("connection lost: {}", reason)));
        shared_->end(*core_.failure());
    }

    [[nodiscard]] std::optional<ssh::SteadyClock::time_point> next_deadline() const override {
        return core_.next_deadline();
    }

  private:
    enum class Stage { Channel, Subsystem, Running, Done };

    void on_data(std::string_view bytes, bool is_stderr) override {
        // The server's standard error (diagnostics of sftp-server) is not part of the protocol.
        if (is_stderr) return;
        // Kept by the core without parsing: this runs inside libssh's calls.
        core_.take_input(bytes);
        fresh_input_ = true;
        received_since_widening_ += bytes.size();
    }

    // The read below finds nothing buffered (the listener takes every byte as it arrives), but if
    // it ever does, those bytes are the stream's next ones. Its packet handling may also have run
    // other channels' listeners after their pumps, so the loop is woken for another turn. It runs
    // after this turn's writes, so a write failure is reported with its own error text, and a close
    // it meets is seen by the check that follows it.
    void widen_receive_window() {
        if (received_since_widening_ < kWidenAfter || channel_ended_) return;
        if (ssh_channel_is_closed(channel_->get()) != 0 || ssh_channel_is_eof(channel_->get()) != 0) return;
        received_since_widening_ = 0;
        if (!widening_buffer_) widening_buffer_ = std::make_unique_for_overwrite<char[]>(kReceiveWindow);
        const int read = ssh_channel_read_timeout(channel_->get(), widening_buffer_.get(), kReceiveWindow, 0, 0);
        if (read > 0) {
            core_.take_input(std::string_view(widening_buffer_.get(), static_cast<std::size_t>(read)));
            fresh_input_ = true;
        }
        shared_->wake();
    }
    void on_eof() override { channel_ended_ = true; }
    void on_close() override { channel_ended_ = true; }

    // True once the channel is open.
    bool open_channel(ssh::IoLoop& loop) {
        if (!channel_) {
            ssh::ChannelHandle channel(ssh_channel_new(loop.session()));
            if (!channel)
                return fail_open(fmt::format("Failed to open SFTP channel: {}", loop.library_error()));
            channel_.emplace(std::move(channel), *this);
        }
        const int rc = ssh_channel_open_session(channel_->get());
        if (rc == SSH_AGAIN) return false;
        if (rc != SSH_OK)
            return fail_open(fmt::format("Failed to open SFTP channel: {}", loop.library_error()));
        stage_ = Stage::Subsystem;
        return true;
    }

    // Sends the subsystem request and, without waiting for its reply, the handshake.
    bool request_subsystem(ssh::IoLoop& loop) {
        const int rc = ssh_channel_request_subsystem(channel_->get(), "sftp");
        if (rc == SSH_ERROR) {
            if (ssh_get_error_code(loop.session()) == SSH_REQUEST_DENIED)
                return fail_open(init_failed(io_error(kSubsystemRefused)));
            return fail_open(
                fmt::format("Failed to request SFTP subsystem from remote server: {}", loop.library_error()));
        }
        subsystem_answered_ = rc == SSH_OK;
        stage_ = Stage::Running;
        auto on_handshake = [this](Result<void> outcome, bool timed_out) {
            finish_handshake(std::move(outcome), timed_out);
        };
        core_.start(ssh::SteadyClock::now() + handshake_limit_, std::move(on_handshake));
        return true;
    }

    void poll_subsystem_reply(ssh::IoLoop& loop) {
        const int rc = ssh_channel_request_subsystem(channel_->get(), "sftp");
        if (rc == SSH_AGAIN) return;
        subsystem_answered_ = true;
        if (rc == SSH_ERROR) {
            core_.fail(io_error(ssh_get_error_code(loop.session()) == SSH_REQUEST_DENIED ? std::string(kSubsystemRefused)
                                : closed_by_server()                                     ? std::string(kClosedByServer)
                                                                                         : loop.library_error()));
        }
    }

    // The server has ended the channel (EOF or close seen by the listener, or libssh's own state).
    [[nodiscard]] bool closed_by_server() const {
        return channel_ended_ || ssh_channel_is_closed(channel_->get()) != 0;
    }

    void finish_handshake(Result<void> outcome, bool timed_out) {
        if (!outcome) {
            opened_->complete(
                fail(timed_out ? timed_out_text(handshake_limit_) : init_failed(outcome.error())));
            return;
        }
        // A caller that stopped waiting gets no client: the session ends with the next turn.
        handed_out_ = opened_->complete(core_.server());
    }

    bool fail_open(std::string text) {
        opened_->complete(fail(text));
        core_.fail(io_error("SFTP channel not opened"));
        shared_->end(*core_.failure());
        stage_ = Stage::Done;
        return false;
    }

    // Routing calls no libssh function, so the listener cannot add to the core's input meanwhile.
    void deliver_inbound() {
        if (!fresh_input_) return;
        fresh_input_ = false;
        core_.process_input();
    }

    void flush(ssh::IoLoop& loop) {
        while (core_.has_output()) {
            const auto out = core_.output();
            const int sent =
                ssh_channel_write(channel_->get(), out.data(), static_cast<std::uint32_t>(out.size()));
            if (sent == SSH_ERROR) {
                core_.fail(io_error(closed_by_server() ? std::string(kClosedByServer) : loop.library_error()));
                return;
            }
            if (sent <= 0) return;  // the channel's window is full; the server's adjust wakes the loop
            core_.consume_output(static_cast<std::size_t>(sent));
        }
    }

    std::shared_ptr<detail::ClientShared> shared_;
    std::shared_ptr<Opened> opened_;
    const SftpClient::Duration handshake_limit_;
    Stage stage_ = Stage::Channel;
    bool subsystem_answered_ = false;
    bool handed_out_ = false;
    bool channel_ended_ = false;
    bool fresh_input_ = false;  // bytes taken in since the core last routed replies
    std::uint64_t received_since_widening_ = 0;
    std::unique_ptr<char[]> widening_buffer_;  // never written unless libssh held bytes back
    ClientCore core_;
    std::optional<ssh::ListenedChannel> channel_;  // last: unhooked and freed first
};

}  // namespace

// ---- SftpFile -------------------------------------------------------------------------------------

SftpFile::SftpFile(std::shared_ptr<SftpClient> client, std::string handle)
    : client_(std::move(client)), handle_(std::move(handle)) {}

SftpFile::~SftpFile() {
    if (client_) client_->send_and_forget(request::close(handle_));
}

SftpFile::SftpFile(SftpFile&& other) noexcept
    : client_(std::move(other.client_)), handle_(std::move(other.handle_)) {
    other.client_.reset();
}

SftpFile& SftpFile::operator=(SftpFile&& other) noexcept {
    if (this != &other) {
        if (client_) client_->send_and_forget(request::close(handle_));
        client_ = std::move(other.client_);
        handle_ = std::move(other.handle_);
        other.client_.reset();
    }
    return *this;
}

std::string SftpFile::release() {
    client_.reset();
    return std::move(handle_);
}

// ---- PendingRequest -------------------------------------------------------------------------------

PendingRequest PendingRequest::answered(Result<Reply> reply) {
    auto done = std::make_shared<ssh::Completion<Result<Reply>>>();
    done->complete(std::move(reply));
    return PendingRequest(std::move(done));
}

asio::awaitable<Result<Reply>> PendingRequest::reply() {
    if (!done_) co_return fail(io_error("no request"));
    auto done = std::move(done_);
    // A reply that is already in (one sent behind another, say) is taken without a trip through the
    // worker pool's queue.
    if (auto ready = done->take_ready()) co_return std::move(*ready);
    auto outcome = co_await done->wait();
    if (!outcome) co_return fail("Request cancelled");
    co_return std::move(*outcome);
}

// ---- SftpClient -----------------------------------------------------------------------------------

SftpClient::SftpClient(std::shared_ptr<ssh::SessionIo> io, std::shared_ptr<detail::ClientShared> shared,
                       ServerInfo server)
    : io_(std::move(io)),
      shared_(std::move(shared)),
      server_(std::move(server)),
      chunks_(sftp::chunk_sizes(server_.limits)) {}

SftpClient::~SftpClient() { shared_->release(); }

asio::awaitable<Result<std::shared_ptr<SftpClient>>> SftpClient::start(std::shared_ptr<ssh::SessionIo> io,
                                                                       Duration handshake_limit) {
    if (!io) co_return fail("Failed to open SFTP channel: the session has no connection");
    auto shared = std::make_shared<detail::ClientShared>(io->waker());
    std::weak_ptr<ssh::Waker> waker = io->waker();
    auto opened = std::make_shared<Opened>([waker] {
        if (auto alive = waker.lock()) alive->wake();
    });
    auto begin = [shared, opened, handshake_limit](ssh::IoLoop* loop) {
        if (loop == nullptr) {
            opened->complete(fail("Failed to open SFTP channel: the session's I/O thread ended"));
            return;
        }
        loop->add_driver(std::make_unique<SftpDriver>(shared, opened, handshake_limit));
    };
    io->post(std::move(begin));
    auto outcome = co_await opened->wait();
    if (!outcome) co_return fail(init_failed("cancelled"));
    if (!*outcome) co_return std::move(*outcome).take_error();
    std::shared_ptr<SftpClient> client(
        new SftpClient(std::move(io), std::move(shared), std::move(**outcome)));
    co_return client;
}

bool SftpClient::is_closed() const { return shared_->ended(); }

PendingRequest SftpClient::send(std::string packet, Duration timeout) {
    auto done = std::make_shared<ssh::Completion<Result<Reply>>>();
    auto on_reply = [done](Result<Reply> reply) { done->complete(std::move(reply)); };
    shared_->submit(Submission{std::move(packet), std::move(on_reply), Clock::now() + timeout});
    return PendingRequest(std::move(done));
}

void SftpClient::send_and_forget(std::string packet) {
    shared_->submit(Submission{std::move(packet), nullptr, Clock::now()});
}

asio::awaitable<Result<Reply>> SftpClient::request(std::string packet, Duration timeout) {
    auto pending = send(std::move(packet), timeout);
    co_return co_await pending.reply();
}

PendingRequest SftpClient::send_read(const SftpFile& file, std::uint64_t offset, std::uint32_t length,
                                     Duration timeout) {
    return send(request::read(file.handle(), offset, std::min(length, chunks_.read)), timeout);
}

PendingRequest SftpClient::send_write(const SftpFile& file, std::uint64_t offset, std::string_view data,
                                      Duration timeout) {
    if (data.size() > chunks_.write) {
        return PendingRequest::answered(
            fail(limit_error(fmt::format("WRITE of {} bytes (at most {})", data.size(), chunks_.write))));
    }
    return send(request::write(file.handle(), offset, data), timeout);
}

asio::awaitable<Result<SftpFile>> SftpClient::open(std::string path, std::uint32_t pflags, Attributes attrs,
                                                   Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::open(path, pflags, attrs);
    auto reply = co_await request(std::move(packet), timeout);
    auto handle = expect_handle(std::move(reply));
    if (!handle) co_return std::move(handle).take_error();
    co_return SftpFile(shared_from_this(), std::move(*handle));
}

namespace {

// An OPEN's handle and the replies to what followed it, gathered on the I/O thread until the last
// one is in.
struct OpenChain {
    std::string handle;
    std::vector<Result<Reply>> replies;
    std::size_t left = 0;  // replies still to come
    bool closes = false;   // one of them is the file's CLOSE
};
using ChainDone = ssh::Completion<Result<std::shared_ptr<OpenChain>>>;

std::vector<Submission> close_handle(const std::string& handle) {
    std::vector<Submission> closing;
    closing.push_back(Submission{request::close(handle), nullptr, Clock::now()});
    return closing;
}

}  // namespace

asio::awaitable<Result<OpenedWith>> SftpClient::open_with(std::string path, std::uint32_t pflags,
                                                          BuildFollowing follow, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto done = std::make_shared<ChainDone>();
    // On the I/O thread, with the OPEN's reply and then each of the others'.
    FollowCallback then = [done, follow = std::move(follow), timeout](Result<Reply> reply) {
        auto handle = expect_handle(std::move(reply));
        if (!handle) {
            done->complete(std::move(handle).take_error());
            return std::vector<Submission>();
        }
        if (done->abandoned()) return close_handle(*handle);
        auto chain = std::make_shared<OpenChain>();
        chain->handle = std::move(*handle);
        // The last reply in hands everything over. A handle is closed once only: the server may give
        // its number to the next file it opens.
        const auto hand_over = [done, chain]() {
            const std::string handle = chain->handle;
            if (!done->complete(chain) && !chain->closes) return close_handle(handle);
            return std::vector<Submission>();
        };
        auto packets = follow(chain->handle);
        // A built request's type is the byte before its id.
        chain->closes = std::any_of(packets.begin(), packets.end(), [](const std::string& packet) {
            return packet.size() > kRequestIdOffset &&
                   static_cast<std::uint8_t>(packet[kRequestIdOffset - 1]) == static_cast<std::uint8_t>(PacketType::Close);
        });
        chain->replies.assign(packets.size(), Result<Reply>(fail(io_error("no reply"))));
        chain->left = packets.size();
        if (packets.empty()) return hand_over();
        std::vector<Submission> next;
        const auto deadline = Clock::now() + timeout;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            auto store = [chain, i, hand_over](Result<Reply> got) {
                chain->replies[i] = std::move(got);
                if (--chain->left > 0) return std::vector<Submission>();
                return hand_over();
            };
            next.push_back(Submission{std::move(packets[i]), nullptr, deadline, std::move(store)});
        }
        return next;
    };
    shared_->submit(Submission{request::open(path, pflags, {}), nullptr, Clock::now() + timeout, std::move(then)});
    auto outcome = co_await done->wait();
    if (!outcome) co_return fail("Request cancelled");
    if (!*outcome) co_return std::move(*outcome).take_error();
    OpenChain& chain = ***outcome;
    OpenedWith opened{chain.closes ? SftpFile() : SftpFile(shared_from_this(), std::move(chain.handle)),
                      std::move(chain.replies)};
    co_return opened;
}

asio::awaitable<Result<void>> SftpClient::close(SftpFile& file, Duration timeout) {
    if (!file.is_open()) co_return Result<void>();
    auto packet = request::close(file.release());
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_ok(std::move(reply));
}

PendingRequest SftpClient::send_close(SftpFile& file, Duration timeout) {
    if (!file.is_open()) {
        return PendingRequest::answered(Result<Reply>(Reply{0, StatusReply{}}));
    }
    return send(request::close(file.release()), timeout);
}

asio::awaitable<Result<std::string>> SftpClient::read(const SftpFile& file, std::uint64_t offset,
                                                      std::uint32_t length, Duration timeout) {
    auto pending = send_read(file, offset, length, timeout);
    auto reply = co_await pending.reply();
    co_return expect_data(std::move(reply));
}

asio::awaitable<Result<Attributes>> SftpClient::fstat(const SftpFile& file, Duration timeout) {
    auto packet = request::fstat(file.handle());
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_attrs(std::move(reply));
}

bool SftpClient::offers_fsync() const { return server_.has_extension("fsync@openssh.com"); }

asio::awaitable<Result<void>> SftpClient::fsync(const SftpFile& file, Duration timeout) {
    if (!offers_fsync()) co_return fail(status_text(status::kOpUnsupported, "fsync@openssh.com"));
    auto packet = request::fsync(file.handle());
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_ok(std::move(reply));
}

asio::awaitable<Result<SftpFile>> SftpClient::opendir(std::string path, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::opendir(path);
    auto reply = co_await request(std::move(packet), timeout);
    auto handle = expect_handle(std::move(reply));
    if (!handle) co_return std::move(handle).take_error();
    co_return SftpFile(shared_from_this(), std::move(*handle));
}

asio::awaitable<Result<std::vector<NameEntry>>> SftpClient::read_dir(std::string path, Duration timeout) {
    std::vector<std::vector<NameEntry>> batches;
    auto reading = read_dir_batches(
        std::move(path), [&batches](std::vector<NameEntry>&& batch) { batches.push_back(std::move(batch)); },
        timeout);
    auto count = co_await std::move(reading);
    if (!count) co_return std::move(count).take_error();
    // One allocation for the whole folder rather than one per doubling.
    if (batches.size() == 1) co_return std::move(batches.front());
    std::vector<NameEntry> entries;
    entries.reserve(*count);
    for (auto& batch : batches) {
        entries.insert(entries.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    co_return entries;
}

asio::awaitable<Result<std::size_t>> SftpClient::read_dir_batches(
    std::string path, std::function<void(std::vector<NameEntry>&&)> take, Duration timeout) {
    auto dir = co_await opendir(std::move(path), timeout);
    if (!dir) co_return std::move(dir).take_error();
    // Several READDIRs stay on the wire at once: a server answers a handle's requests in order, so
    // the batches come in request order and the first end-of-folder answer ends the listing. The
    // window opens gradually, so a small folder costs few requests; whatever is still in flight at
    // the end is dropped (the replies come in and find nobody waiting).
    std::deque<PendingRequest> in_flight;
    std::size_t window = kReaddirFirstWindow;
    std::size_t count = 0;
    while (true) {
        while (in_flight.size() < window) in_flight.push_back(send(request::readdir(dir->handle()), timeout));
        auto next = std::move(in_flight.front());
        in_flight.pop_front();
        auto reply = co_await next.reply();
        auto batch = expect_names(std::move(reply));
        if (!batch) co_return std::move(batch).take_error();
        if (batch->empty()) break;
        count += batch->size();
        take(std::move(*batch));
        window = std::min(window * 2, kReaddirWindow);
    }
    co_return count;  // the handle goes with `dir`: CLOSE, not awaited, after the READDIRs in flight
}

asio::awaitable<Result<Attributes>> SftpClient::stat(std::string path, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::stat(path);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_attrs(std::move(reply));
}

asio::awaitable<Result<Attributes>> SftpClient::lstat(std::string path, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::lstat(path);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_attrs(std::move(reply));
}

asio::awaitable<Result<void>> SftpClient::setstat(std::string path, Attributes attrs, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::setstat(path, attrs);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_ok(std::move(reply));
}

asio::awaitable<Result<void>> SftpClient::remove(std::string path, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::remove(path);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_ok(std::move(reply));
}

asio::awaitable<Result<void>> SftpClient::mkdir(std::string path, Attributes attrs, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::mkdir(path, attrs);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_ok(std::move(reply));
}

asio::awaitable<Result<void>> SftpClient::rmdir(std::string path, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::rmdir(path);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_ok(std::move(reply));
}

asio::awaitable<Result<std::string>> SftpClient::realpath(std::string path, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::realpath(path);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_first_name(std::move(reply));
}

asio::awaitable<Result<std::string>> SftpClient::readlink(std::string path, Duration timeout) {
    if (auto refused = path_refusal(path, kRemotePathLimit)) co_return fail(std::move(*refused));
    auto packet = request::readlink(path);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_first_name(std::move(reply));
}

asio::awaitable<Result<void>> SftpClient::symlink(std::string target, std::string link_path,
                                                  Duration timeout) {
    for (const std::string* path : {&target, &link_path}) {
        if (auto refused = path_refusal(*path, kRemotePathLimit)) co_return fail(std::move(*refused));
    }
    auto packet = request::symlink(target, link_path);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_ok(std::move(reply));
}

asio::awaitable<Result<void>> SftpClient::rename(std::string old_path, std::string new_path,
                                                 Duration timeout) {
    for (const std::string* path : {&old_path, &new_path}) {
        if (auto refused = path_refusal(*path, kRemotePathLimit)) co_return fail(std::move(*refused));
    }
    auto packet = request::rename(old_path, new_path);
    auto reply = co_await request(std::move(packet), timeout);
    co_return expect_ok(std::move(reply));
}

}  // namespace velmoxia::sftp
