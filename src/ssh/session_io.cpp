#include "ssh/session_io.h"

#include <libssh/server.h>  // ssh_send_keepalive
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/log.h"

namespace velmoxia::ssh {
namespace {

constexpr std::string_view kLogTarget = "app_lib::ssh::session";

void init_libssh_once() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// Poll passes of libssh per turn while the socket has bytes for it (4 KiB each).
constexpr int kReadsPerTurn = 64;
// What libssh reads from the socket in one pass at most: a pass that brought in less found the
// socket empty, so no further pass is made for it this turn.
constexpr std::uint64_t kLibsshReadSize = 4'096;

int poll_timeout_ms(std::optional<SteadyClock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

}  // namespace

// ---- Waker ----------------------------------------------------------------------------------------

Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker() {
    if (fd_ >= 0) ::close(fd_);
}

void Waker::wake() noexcept {
    if (pending_.exchange(true)) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

// The eventfd is read before the mark is cleared: a wake in between writes nothing, and the loop,
// which looks at its queues after this, finds what that wake announced.
void Waker::drain() noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(fd_, &count, sizeof count);
    pending_.store(false);
}

// ---- IoLoop ---------------------------------------------------------------------------------------

IoLoop::IoLoop(KeepAliveSettings keep_alive, std::shared_ptr<Waker> waker)
    : keep_alive_(keep_alive), waker_(std::move(waker)) {}

IoLoop::~IoLoop() = default;

bool IoLoop::create_session() {
    init_libssh_once();
    session_.reset(ssh_new());
    if (!session_) return false;
    ssh_set_blocking(session_.get(), 0);
    ssh_set_counters(session_.get(), &socket_counter_, &raw_counter_);
    return true;
}

// The loop is woken once the lock is let go (it takes the jobs under that lock).
void IoLoop::submit(std::unique_ptr<Job> job) {
    bool queued = false;
    {
        std::lock_guard guard(jobs_lock_);
        if (accepting_jobs_) {
            jobs_.push_back(std::move(job));
            queued = true;
        }
    }
    if (queued) {
        waker_->wake();
        return;
    }
    job->run(nullptr);
}

void IoLoop::run_jobs() {
    // Every turn asks, so the two lists trade places instead of a new one being made each time.
    {
        std::lock_guard guard(jobs_lock_);
        running_jobs_.swap(jobs_);
    }
    for (auto& job : running_jobs_) {
        if (stopping()) {
            job->run(nullptr);
        } else {
            job->run(this);
        }
    }
    running_jobs_.clear();
}

void IoLoop::transport_ready() {
    if (transport_ready_ || !session_) return;
    event_.reset(ssh_event_new());
    if (event_ && ssh_event_add_session(event_.get(), session_.get()) != SSH_OK) event_.reset();
    transport_ready_ = true;
    last_heard_ = SteadyClock::now();
    last_keep_alive_ = last_heard_;
    misses_ = 0;
}

void IoLoop::add_driver(std::unique_ptr<IoDriver> driver) {
    if (!driver) return;
    if (lost_ || stopping()) {
        driver->shutdown(*this);
        return;
    }
    drivers_.push_back(std::move(driver));
}

void IoLoop::drop_connection(std::string reason) {
    if (lost_) return;
    lost_ = true;
    lost_reason_ = std::move(reason);
    log::info(kLogTarget, "SSH connection ended: {}", lost_reason_);
    // A driver that ends the connection from its own pump() is shut down once that call returns.
    if (!pumping_) shutdown_drivers();
    if (event_) {
        ssh_event_remove_session(event_.get(), session_.get());
        event_.reset();
    }
    if (session_ && ssh_is_connected(session_.get())) ssh_silent_disconnect(session_.get());
}

std::string IoLoop::library_error() const {
    const char* text = session_ ? ssh_get_error(session_.get()) : nullptr;
    if (text != nullptr && *text != '\0') return text;
    if (!lost_reason_.empty()) return lost_reason_;
    return "connection closed";
}

void IoLoop::shutdown_drivers() {
    auto drivers = std::move(drivers_);
    drivers_.clear();
    for (auto& driver : drivers) driver->shutdown(*this);
    drivers.clear();
}

void IoLoop::note_connection_state() {
    if (!transport_ready_ || lost_ || !session_) return;
    const int status = ssh_get_status(session_.get());
    if (!ssh_is_connected(session_.get()) || (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
        const char* error = ssh_get_error(session_.get());
        drop_connection(error != nullptr && *error != '\0' ? error : "closed by the server");
    }
}

void IoLoop::note_server_activity(SteadyClock::time_point now) {
    if (socket_counter_.in_bytes == bytes_seen_) return;
    bytes_seen_ = socket_counter_.in_bytes;
    last_heard_ = now;
    misses_ = 0;
}

std::optional<SteadyClock::time_point> IoLoop::keep_alive_deadline() const {
    if (!connected()) return std::nullopt;
    return std::max(last_heard_, last_keep_alive_) + keep_alive_.interval;
}

void IoLoop::keep_alive_tick(SteadyClock::time_point now) {
    note_server_activity(now);
    const auto deadline = keep_alive_deadline();
    if (!deadline || now < *deadline) return;
    last_keep_alive_ = now;
    if (++misses_ > keep_alive_.limit) {
        drop_connection("no answer to keep-alive requests");
        return;
    }
    // Sends keepalive@openssh.com wanting a reply and returns at once (non-blocking session).
    ssh_send_keepalive(session_.get());
}

void IoLoop::wait_for_socket(std::chrono::milliseconds limit) {
    if (!session_) return;
    const int fd = ssh_get_fd(session_.get());
    if (fd < 0) return;
    pollfd entry{fd, POLLIN, 0};
    if ((ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) != 0) entry.events |= POLLOUT;
    auto deadline = SteadyClock::now() + limit;
    if (const auto keep_alive = keep_alive_deadline(); keep_alive && *keep_alive < deadline)
        deadline = *keep_alive;
    const int rc = ::poll(&entry, 1, poll_timeout_ms(deadline));
    const auto now = SteadyClock::now();
    if (rc > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        last_heard_ = now;
        misses_ = 0;
    }
    if (transport_ready_) keep_alive_tick(now);
}

bool IoLoop::pump_connection() {
    if (!connected()) return false;
    bool more = false;
    // A turn that began because a job or a driver's queue woke the loop, with the socket neither
    // readable nor wanting to write, has nothing for libssh to do.
    if (event_ && socket_ready_) {
        // libssh reads at most 4 KiB from the socket per poll pass; a bulk transfer brings in far more
        // per turn, so the passes go on while they find full reads (up to kReadsPerTurn), and the
        // drivers get those bytes in one go instead of one turn, with its waits, per 4 KiB.
        for (int pass = 0; pass < kReadsPerTurn && connected(); ++pass) {
            const std::uint64_t before = socket_counter_.in_bytes;
            ssh_event_dopoll(event_.get(), 0);
            const std::uint64_t read = socket_counter_.in_bytes - before;
            more = read >= kLibsshReadSize;
            if (!more) break;
        }
    }
    socket_ready_ = true;  // until a wait says otherwise
    note_connection_state();
    return more;
}

void IoLoop::pump_drivers() {
    if (!connected()) return;
    pumping_ = true;
    for (std::size_t i = 0; i < drivers_.size() && !lost_;) {
        if (drivers_[i]->pump(*this)) {
            ++i;
        } else {
            drivers_.erase(drivers_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    pumping_ = false;
    if (lost_) {
        shutdown_drivers();
        return;
    }
    note_connection_state();
}

void IoLoop::wait_turn() {
    note_server_activity(SteadyClock::now());
    pollfd entries[2] = {{waker_->fd(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    std::optional<SteadyClock::time_point> deadline = keep_alive_deadline();
    if (connected()) {
        const int fd = ssh_get_fd(session_.get());
        if (fd >= 0) {
            entries[1] = {fd, POLLIN, 0};
            if ((ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) != 0) entries[1].events |= POLLOUT;
            count = 2;
        }
        for (const auto& driver : drivers_) {
            if (const auto wanted = driver->next_deadline(); wanted && (!deadline || *wanted < *deadline)) {
                deadline = wanted;
            }
        }
    }
    const int rc = ::poll(entries, count, poll_timeout_ms(deadline));
    if (rc > 0 && (entries[0].revents & POLLIN) != 0) waker_->drain();
    // Only a wake-up that leaves the socket quiet skips libssh's pass; a time-out (keep-alive, a
    // driver's deadline) or an error keeps it.
    socket_ready_ = count != 2 || rc <= 0 || entries[1].revents != 0 || (entries[0].revents & POLLIN) == 0;
    const auto now = SteadyClock::now();
    if (rc > 0 && count == 2 && (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        last_heard_ = now;
        misses_ = 0;
    }
    keep_alive_tick(now);
}

void IoLoop::run_thread() {
    const bool created = create_session();
    if (!created) {
        std::lock_guard guard(jobs_lock_);
        accepting_jobs_ = false;
    }
    while (created) {
        run_jobs();
        if (stopping()) break;
        const bool more = pump_connection();
        pump_drivers();
        if (stopping()) break;
        if (more) {
            // Bytes are still coming in: the next turn starts at once (a wake-up still in the waker
            // is taken by a later wait).
            keep_alive_tick(SteadyClock::now());
            continue;
        }
        wait_turn();
    }
    finish();
}

void IoLoop::finish() {
    shutdown_drivers();
    std::vector<std::unique_ptr<Job>> left;
    {
        std::lock_guard guard(jobs_lock_);
        accepting_jobs_ = false;
        left.swap(jobs_);
    }
    for (auto& job : left) job->run(nullptr);
    if (event_) {
        ssh_event_remove_session(event_.get(), session_.get());
        event_.reset();
    }
    if (session_ && ssh_is_connected(session_.get())) ssh_disconnect(session_.get());
    session_.reset();
}

// ---- SessionIo ------------------------------------------------------------------------------------

SessionIo::SessionIo(std::shared_ptr<IoLoop> loop, std::shared_ptr<Waker> waker)
    : loop_(std::move(loop)), waker_(std::move(waker)) {}

std::shared_ptr<SessionIo> SessionIo::start(KeepAliveSettings keep_alive) {
    auto waker = std::make_shared<Waker>();
    if (waker->fd() < 0) return nullptr;
    auto loop = std::make_shared<IoLoop>(keep_alive, waker);
    std::shared_ptr<SessionIo> io(new SessionIo(loop, waker));
    io->thread_ = std::thread([loop] { loop->run_thread(); });
    return io;
}

SessionIo::~SessionIo() {
    loop_->stop_requested_.store(true);
    waker_->wake();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Dropped from a job on the loop itself: the thread ends on its own, holding the loop.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SessionIo::post(std::function<void(IoLoop*)> fn) {
    auto job = [fn = std::move(fn)](IoLoop* loop) {
        try {
            fn(loop);
        } catch (...) {
        }
    };
    loop_->submit(std::make_unique<IoLoop::JobFor<decltype(job)>>(std::move(job)));
}

bool SessionIo::on_io_thread() const { return thread_.get_id() == std::this_thread::get_id(); }

}  // namespace velmoxia::ssh
