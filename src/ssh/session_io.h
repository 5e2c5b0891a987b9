// The I/O thread of one SSH session: the only thread that touches the session's libssh objects.
//
// `SessionIo` starts a thread that creates the libssh session (non-blocking) and then runs a loop:
//
//   1. run the jobs posted to it (`call`, `post`), in order;
//   2. let libssh read and write what the socket allows, then pump every registered `IoDriver`
//      (the shell, exec channels, the SFTP engine: long-lived work that lives on this thread);
//   3. wait in poll() for the socket, a wake-up (a new job, `wake()` after a send into a driver's
//      queue) or the next deadline (a driver's, or the keep-alive timer).
//
// Code elsewhere reaches the session only through `call` (run a function here, get its result back
// as an awaitable on the caller's own executor) and through queues that drivers read, followed by
// `wake()`. Nothing blocks the loop except the connect procedure, which runs as jobs that use
// `IoLoop::drive` (a step-until-done helper) before any driver exists.
//
// Keep-alive: libssh 0.10 has no keep-alive timer and its ssh_send_keepalive cannot tell a dead peer,
// so the loop keeps it: once the transport is up, every `interval` without a byte from the server
// counts one miss and sends a keepalive@openssh.com request; any data from the server clears the
// count (libssh's byte counter tells, whichever libssh call read it); the miss that takes the count
// above `limit` drops the connection instead (about 60 s of silence with the defaults). A dropped
// connection shuts every driver down; the loop itself keeps running (answering later jobs, which
// then find `connected()` false) until the SessionIo goes.
//
// Dropping the last SessionIo stops the loop: drivers are shut down and destroyed, queued jobs are
// cancelled (their callers resume with nothing), the connection is closed and the thread joined.
#pragma once

#include <libssh/libssh.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ssh/libssh_handles.h"

namespace velmoxia::ssh {

using SteadyClock = std::chrono::steady_clock;

struct KeepAliveSettings {
    std::chrono::milliseconds interval{15'000};  // silence from the server before a keep-alive request
    unsigned limit = 3;                          // misses tolerated; one more ends the connection
};

// Wakes a loop from any thread (an eventfd). Shared by the loop and the queues its drivers read.
// Between two drains only the first wake writes to the eventfd: the loop looks at every queue after
// each drain, so a wake that finds one already pending has nothing to add.
class Waker {
  public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void wake() noexcept;
    void drain() noexcept;
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_;
    std::atomic<bool> pending_{false};  // written to fd_ and not yet drained
};

class IoLoop;

// Long-lived work on the I/O thread.
class IoDriver {
  public:
    virtual ~IoDriver() = default;
    // Called after every wake-up of the loop. Must not block. Answers false once finished; the loop
    // then destroys the driver (which frees its channels).
    virtual bool pump(IoLoop& loop) = 0;
    // The connection is gone or the session is stopping; pump() is not called again and the driver is
    // destroyed right after. Complete whatever waits on the driver.
    virtual void shutdown(IoLoop& loop) = 0;
    // When the driver next wants pump() even if nothing happens.
    [[nodiscard]] virtual std::optional<SteadyClock::time_point> next_deadline() const {
        return std::nullopt;
    }
};

// What jobs and drivers see. Every member is for the I/O thread only, except where noted.
class IoLoop {
  public:
    IoLoop(KeepAliveSettings keep_alive, std::shared_ptr<Waker> waker);
    ~IoLoop();
    IoLoop(const IoLoop&) = delete;
    IoLoop& operator=(const IoLoop&) = delete;

    [[nodiscard]] ssh_session session() const { return session_.get(); }
    // True from transport_ready() until the connection is lost or dropped.
    [[nodiscard]] bool connected() const { return transport_ready_ && !lost_; }
    // Any thread.
    [[nodiscard]] bool stopping() const { return stop_requested_.load(); }
    // Any thread: set once the loop is asked to stop (for waits that look at it themselves).
    [[nodiscard]] const std::atomic<bool>& stop_flag() const { return stop_requested_; }
    [[nodiscard]] const std::shared_ptr<Waker>& waker() const { return waker_; }

    // Repeats `step` while it answers `again`, waiting for the socket in between (keep-alive runs
    // meanwhile once the transport is up). Answers nothing when the loop is stopping, `abandon` is set,
    // or the connection was lost. Blocks every driver: for the connect procedure only.
    template <class Step>
    std::optional<int> drive(Step&& step, int again, const std::atomic<bool>* abandon = nullptr) {
        while (true) {
            if (stopping() || lost_ || (abandon != nullptr && abandon->load())) return std::nullopt;
            const int rc = step();
            if (rc != again) return rc;
            wait_for_socket(std::chrono::milliseconds(10));
        }
    }

    // The key exchange is done: libssh's event joins the loop and keep-alive starts counting.
    void transport_ready();
    // Registers a driver; pumped from the next turn on. After the connection is gone it is shut down
    // and destroyed at once.
    void add_driver(std::unique_ptr<IoDriver> driver);
    // Ends the connection (no disconnect message: the peer is presumed gone) and shuts drivers down.
    void drop_connection(std::string reason);
    // Why the connection ended ("" while it is up).
    [[nodiscard]] const std::string& lost_reason() const { return lost_reason_; }
    // libssh's text for the failure that just happened (or why the connection ended).
    [[nodiscard]] std::string library_error() const;

  private:
    friend class SessionIo;

    struct Job {
        virtual ~Job() = default;
        // `loop` is null when the job is cancelled because the loop ended first.
        virtual void run(IoLoop* loop) noexcept = 0;
    };
    template <class Fn>
    struct JobFor final : Job {
        explicit JobFor(Fn f) : fn(std::move(f)) {}
        void run(IoLoop* loop) noexcept override { fn(loop); }
        Fn fn;
    };

    bool create_session();
    void run_thread();
    void run_jobs();
    // True when the socket still had bytes after the turn's last read (the next turn need not wait).
    bool pump_connection();
    void pump_drivers();
    void wait_for_socket(std::chrono::milliseconds limit);
    void wait_turn();
    void keep_alive_tick(SteadyClock::time_point now);
    // Bytes libssh read from the socket since the last look count as hearing from the server,
    // wherever the read happened (a driver's libssh call may take a reply before poll sees it).
    void note_server_activity(SteadyClock::time_point now);
    void note_connection_state();
    void shutdown_drivers();
    void finish();
    [[nodiscard]] std::optional<SteadyClock::time_point> keep_alive_deadline() const;

    void submit(std::unique_ptr<Job> job);

    KeepAliveSettings keep_alive_;
    std::shared_ptr<Waker> waker_;
    SessionHandle session_;
    EventHandle event_;
    bool transport_ready_ = false;
    bool lost_ = false;
    std::string lost_reason_;
    SteadyClock::time_point last_heard_{};
    SteadyClock::time_point last_keep_alive_{};
    unsigned misses_ = 0;
    ssh_counter_struct socket_counter_{};
    ssh_counter_struct raw_counter_{};
    std::uint64_t bytes_seen_ = 0;
    bool socket_ready_ = true;  // the last wait did not find the socket quiet
    std::vector<std::unique_ptr<IoDriver>> drivers_;

    std::atomic<bool> stop_requested_{false};
    std::mutex jobs_lock_;
    std::vector<std::unique_ptr<Job>> jobs_;          // in the order submitted
    std::vector<std::unique_ptr<Job>> running_jobs_;  // this turn's, on the loop's thread only
    bool accepting_jobs_ = true;
    bool pumping_ = false;
};

class SessionIo {
  public:
    // Starts the thread; the libssh session exists (unconnected, non-blocking) once it runs jobs.
    // Answers nothing when libssh cannot make a session.
    [[nodiscard]] static std::shared_ptr<SessionIo> start(KeepAliveSettings keep_alive = {});
    ~SessionIo();
    SessionIo(const SessionIo&) = delete;
    SessionIo& operator=(const SessionIo&) = delete;

    // Runs fn(IoLoop&) on the I/O thread and resumes the caller on its own executor with the result,
    // or with nothing when the loop ended before the job ran. `fn` must not throw and should not
    // block: the loop serves nothing else meanwhile. The wait ignores cancellation (a time-out around
    // it ends only when the job has run), so anything that may take long belongs in a driver that
    // completes its caller itself.
    template <class Fn>
    [[nodiscard]] auto call(Fn fn) -> asio::awaitable<std::optional<std::invoke_result_t<Fn&, IoLoop&>>>;

    // Queues fn without waiting; it runs with the loop, or with nullptr when the loop ended first.
    void post(std::function<void(IoLoop*)> fn);

    // Makes the loop take a turn (after a send into a queue one of its drivers reads).
    void wake() noexcept { waker_->wake(); }
    [[nodiscard]] const std::shared_ptr<Waker>& waker() const { return waker_; }
    [[nodiscard]] bool on_io_thread() const;

  private:
    SessionIo(std::shared_ptr<IoLoop> loop, std::shared_ptr<Waker> waker);

    std::shared_ptr<IoLoop> loop_;
    std::shared_ptr<Waker> waker_;
    std::thread thread_;
};

template <class Fn>
auto SessionIo::call(Fn fn) -> asio::awaitable<std::optional<std::invoke_result_t<Fn&, IoLoop&>>> {
    using R = std::invoke_result_t<Fn&, IoLoop&>;
    using Outcome = std::optional<R>;
    auto initiate = [this, &fn](auto handler) {
        auto home =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto job = [fn = std::move(fn), handler = std::move(handler), home](IoLoop* loop) mutable {
            Outcome outcome;
            if (loop != nullptr) {
                try {
                    outcome.emplace(fn(*loop));
                } catch (...) {
                    outcome.reset();  // a throwing job counts as not run
                }
            }
            asio::post(home, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                std::move(handler)(std::move(outcome));
            });
        };
        loop_->submit(std::make_unique<IoLoop::JobFor<decltype(job)>>(std::move(job)));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        std::move(initiate), asio::use_awaitable);
}

}  // namespace velmoxia::ssh
