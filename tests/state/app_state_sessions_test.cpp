// The session registries, driven on a real io_context with several worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "state/app_state.h"
#include "support/fake_sessions.h"

namespace velmoxia {
namespace {

using namespace std::chrono_literals;
using testing::FakeFtpSession;
using testing::FakeSession;

// Runs an io_context on worker threads, so that tests block their own thread while coroutines run
// elsewhere. The work guard keeps io_.run() from returning while no task is queued. io_ is
// declared first because the guard and the threads use it from their construction on.
class IoThreads {
  public:
    explicit IoThreads(int threads) : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    // stop() makes run() return even when a coroutine is still suspended, so a task that never
    // completes does not hold up the joins. A handler already running is not interrupted: join()
    // waits until it returns.
    ~IoThreads() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    // Starts the task and returns at once. Its result, or an exception it throws, comes out of the
    // future's get().
    template <class T>
    std::future<T> spawn(asio::awaitable<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future);
    }
    // Blocks the caller until the task is done and rethrows what it threw. Meant for the test's
    // thread: on a worker it would take up one of the threads that have to run the task.
    template <class T>
    T run(asio::awaitable<T> task) {
        auto done = spawn(std::move(task));
        // A future from use_future does not wait in its destructor, so the throw leaves right
        // away. The task itself is not cancelled.
        if (done.wait_for(10s) != std::future_status::ready) throw std::runtime_error("task hung");
        return done.get();
    }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Polls on the calling thread, about once a millisecond for up to 5 s, and tests the condition at
// least once. What the condition reads is changed by worker threads, so it has to be atomic or
// locked.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Holds a close open until released; released at the latest when the test ends, so that a failed
// expectation does not leave a worker thread waiting.
class Gate {
  public:
    ~Gate() { open(); }
    // The exchange lets open() be called by the test and again by the destructor: a second
    // set_value() would throw std::future_error.
    void open() {
        if (!opened_.exchange(true)) promise_.set_value();
    }
    // The returned function holds its own copy of the shared_future, so it does not refer back to
    // the Gate and can be copied into a session's behaviour.
    [[nodiscard]] std::function<void()> waiter() const {
        return [f = future_] { f.wait(); };
    }

  private:
    std::promise<void> promise_;
    // Needs promise_ constructed before it, so the declaration order matters.
    std::shared_future<void> future_ = promise_.get_future().share();
    std::atomic<bool> opened_{false};
};

DirWatcherPairing pairing_of(std::string id, std::string session) {
    DirWatcherPairing p;
    p.id = std::move(id);
    p.session_id = std::move(session);
    p.status = "watching";
    return p;
}

// The add helpers for sessions wait until the registration has finished, so a test can look the
// session up as soon as they return. They hand back the fake itself, through which the test sets
// its behaviour and reads its close counters.
class AppStateSessions : public ::testing::Test {
  protected:
    std::shared_ptr<FakeSession> add_ssh(const std::string& id) {
        auto s = std::make_shared<FakeSession>(id, "host-" + id, 22, "user-" + id);
        io.run(state.add_session(s));
        return s;
    }
    std::shared_ptr<FakeFtpSession> add_ftp(const std::string& id, bool secure) {
        auto s = std::make_shared<FakeFtpSession>(id, "ftp.example", 21, "anon", secure);
        io.run(state.add_ftp_session(s));
        return s;
    }
    // The returned flag is the one inside the watcher handle. It starts as true, and a test sees
    // that the pairing was stopped when it turns false.
    std::shared_ptr<std::atomic<bool>> add_pairing(const std::string& id, const std::string& session) {
        auto running = std::make_shared<std::atomic<bool>>(true);
        state.add_dir_watcher(pairing_of(id, session), {id, running});
        return running;
    }

    AppState state;  // outlives the worker threads below
    IoThreads io{4};
};

TEST_F(AppStateSessions, removeTakesTheSessionOutAtOnceClosesItOutsideTheLockAndStopsItsWorkFirst) {
    auto s1 = add_ssh("s1");
    auto s2 = add_ssh("s2");
    auto s1_pairing = add_pairing("watch-1", "s1");
    auto s2_pairing = add_pairing("watch-2", "s2");
    // The lambda is called on the spot: it builds a handle with nothing but its id set.
    state.add_external_edit(ExternalEditInfo{"ext-1", "s1", "/r", "", "r", 0, "watching", std::nullopt}, [] {
        ActiveWatcherHandle h;
        h.id = "ext-1";
        return h;
    }());

    // The close stays open until the look-ups below have answered.
    Gate gate;
    // 99 is a count that the lists cannot have here, so a later 0 proves that the close ran this
    // callback and found the lists empty.
    std::size_t edits_at_close = 99, pairings_at_close = 99;
    s1->behaviour.on_start = [&, wait = gate.waiter()] {
        edits_at_close = state.list_external_edits("s1").size();
        pairings_at_close = state.list_dir_watchers("s1").size();
        wait();
    };

    // Spawned, not run: the close ends only after the gate opens further down, so run() would wait
    // for it in vain and throw after 10 s.
    auto removal = io.spawn(state.remove_session("s1"));
    // From here until the gate opens, the removal is in the middle of its close. The look-ups have
    // to answer within that span.
    ASSERT_TRUE(eventually([&] { return s1->close_started.load(); }));
    EXPECT_EQ(io.run(state.get_session("s1")), nullptr);
    EXPECT_EQ(io.run(state.get_session("s2")), s2);
    auto rows = io.run(state.list_sessions());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session_id, "s2");
    // Still false, so the answers above came during the close and not after it.
    EXPECT_FALSE(s1->close_finished.load());

    gate.open();
    // The bounded wait turns a stuck removal into a failure; get() alone would block without
    // limit.
    ASSERT_EQ(removal.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(removal.get(), s1);
    EXPECT_TRUE(s1->close_finished.load());

    EXPECT_EQ(s1->close_calls.load(), 1);
    EXPECT_EQ(s2->close_calls.load(), 0);
    // The two counts are plain integers written during the close. Reading them is sound because
    // removal.get() has returned, which orders those writes before this line.
    EXPECT_EQ(edits_at_close, 0u);
    EXPECT_EQ(pairings_at_close, 0u);
    EXPECT_FALSE(s1_pairing->load());
    EXPECT_TRUE(s2_pairing->load());
    EXPECT_TRUE(state.get_dir_watcher("watch-2"));
}

TEST_F(AppStateSessions, concurrentRemovesCloseOnceAndOnlyOneGetsTheSession) {
    auto s1 = add_ssh("s1");
    // Keeps the winning close under way for a while, so that the other removals can arrive during
    // it.
    s1->behaviour.delay = 50ms;
    std::vector<std::future<std::shared_ptr<ActiveSession>>> removals;
    for (int i = 0; i < 6; ++i) removals.push_back(io.spawn(state.remove_session("s1")));
    int answered = 0;
    for (auto& r : removals) {
        ASSERT_EQ(r.wait_for(5s), std::future_status::ready);
        // The removals that lose the race answer with a null session, which is not counted.
        if (r.get()) ++answered;
    }
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(s1->close_calls.load(), 1);
}

TEST_F(AppStateSessions, removeOfUnknownIdAnswersNoneAndChangesNothing) {
    auto s1 = add_ssh("s1");
    auto f1 = add_ftp("ftp-1", false);
    auto running = add_pairing("watch-1", "s1");
    EXPECT_EQ(io.run(state.remove_session("nope")), nullptr);
    EXPECT_EQ(io.run(state.remove_ftp_session("nope")).session, nullptr);
    // Differs from the registered id in case alone: ids are matched exactly.
    EXPECT_EQ(io.run(state.remove_session("S1")), nullptr);
    EXPECT_EQ(io.run(state.get_session("s1")), s1);
    EXPECT_EQ(io.run(state.get_ftp_session("ftp-1")), f1);
    EXPECT_EQ(s1->close_calls.load() + f1->close_calls.load(), 0);
    EXPECT_TRUE(running->load());
}

TEST_F(AppStateSessions, registriesAreSeparate) {
    auto s1 = add_ssh("s1");
    auto f1 = add_ftp("ftp-1", true);
    // Both ids exist, but in the other registry; a hit would mean that the look-ups cross over.
    EXPECT_EQ(io.run(state.get_ftp_session("s1")), nullptr);
    EXPECT_EQ(io.run(state.get_session("ftp-1")), nullptr);
}

TEST_F(AppStateSessions, disconnectOfAnSshIdTriesFtpFirstThenSsh) {
    auto s1 = add_ssh("s1");
    auto running = add_pairing("watch-1", "s1");
    // The FTP removal finds no session but still stops the id's pairings.
    EXPECT_EQ(io.run(state.remove_ftp_session("s1")).session, nullptr);
    EXPECT_FALSE(running->load());
    EXPECT_FALSE(state.get_dir_watcher("watch-1"));
    // The failed FTP attempt must leave the SSH entry in place, so that this second step still
    // finds and closes it.
    EXPECT_EQ(io.run(state.remove_session("s1")), s1);
    EXPECT_EQ(s1->close_calls.load(), 1);
}

TEST_F(AppStateSessions, addUnderARegisteredIdReplacesWithoutClosing) {
    auto first = add_ssh("s1");
    auto second = std::make_shared<FakeSession>("s1", "other-host", 2222, "bob");
    io.run(state.add_session(second));
    EXPECT_EQ(io.run(state.get_session("s1")), second);
    EXPECT_EQ(first->close_calls.load(), 0);
    EXPECT_EQ(first.use_count(), 1);  // released by the registry, still usable by its holder

    auto f1 = add_ftp("ftp-1", false);
    auto f2 = std::make_shared<FakeFtpSession>("ftp-1", "x", 990, "y", true);
    io.run(state.add_ftp_session(f2));
    EXPECT_EQ(io.run(state.get_ftp_session("ftp-1")), f2);
    EXPECT_EQ(f1->close_calls.load(), 0);
}

TEST_F(AppStateSessions, endedShellIsListedNoMoreButStillFound) {
    auto open = add_ssh("s-open");
    auto ended = add_ssh("s-ended");
    ended->mark_shell_ended();
    auto plain = add_ftp("ftp-plain", false);
    auto tls = add_ftp("ftp-tls", true);

    auto rows = io.run(state.list_sessions());
    // Four sessions are registered and three are listed: the one whose shell has ended is left
    // out.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (SessionInfo{"s-open", "host-s-open", 22, "user-s-open", "sftp"}));
    // The test relies on no order among the FTP rows, so it sorts them by id before comparing. The
    // SSH row is expected in front, at index 0.
    std::vector<SessionInfo> ftp_rows(rows.begin() + 1, rows.end());
    std::sort(ftp_rows.begin(), ftp_rows.end(),
              [](const SessionInfo& a, const SessionInfo& b) { return a.session_id < b.session_id; });
    EXPECT_EQ(ftp_rows[0], (SessionInfo{"ftp-plain", "ftp.example", 21, "anon", "ftp"}));
    EXPECT_EQ(ftp_rows[1], (SessionInfo{"ftp-tls", "ftp.example", 21, "anon", "ftps"}));

    EXPECT_EQ(io.run(state.get_session("s-ended")), ended);
}

TEST_F(AppStateSessions, sshSessionsComeBeforeFtpSessions) {
    // The two kinds are added in turn, so rows in order of registration would alternate and fail
    // the check below.
    for (int i = 0; i < 5; ++i) {
        add_ftp("ftp-" + std::to_string(i), i % 2 == 0);
        add_ssh("s" + std::to_string(i));
    }
    auto rows = io.run(state.list_sessions());
    ASSERT_EQ(rows.size(), 10u);
    // Rows 0 to 4 must be sftp and rows 5 to 9 must not; the streamed index names the row that
    // fails.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].protocol == "sftp", i < 5) << i;
}

TEST_F(AppStateSessions, failingFtpCloseStillRemovesTheSession) {
    auto f1 = add_ftp("ftp-1", true);
    // With fail alone the close reports an error; throw_instead, set further down, makes it throw.
    // Both must end up in closed with the same prefix, and the session must be gone either way.
    f1->behaviour.fail = true;
    auto removal = io.run(state.remove_ftp_session("ftp-1"));
    EXPECT_EQ(removal.session, f1);
    ASSERT_FALSE(removal.closed.ok());
    EXPECT_EQ(removal.closed.error(), "Failed to close FTP session: the blocking pool is gone");
    EXPECT_EQ(f1->close_calls.load(), 1);
    EXPECT_EQ(io.run(state.get_ftp_session("ftp-1")), nullptr);
    EXPECT_TRUE(io.run(state.list_sessions()).empty());

    // A close that throws is answered the same way.
    auto f2 = add_ftp("ftp-2", false);
    f2->behaviour.fail = true;
    f2->behaviour.throw_instead = true;
    auto thrown = io.run(state.remove_ftp_session("ftp-2"));
    EXPECT_EQ(thrown.session, f2);
    ASSERT_FALSE(thrown.closed.ok());
    EXPECT_EQ(thrown.closed.error(), "Failed to close FTP session: QUIT failed");
    EXPECT_EQ(io.run(state.get_ftp_session("ftp-2")), nullptr);

    // The counterpart without a failure: closed is ok.
    auto f3 = add_ftp("ftp-3", false);
    EXPECT_TRUE(io.run(state.remove_ftp_session("ftp-3")).closed.ok());
}

TEST_F(AppStateSessions, slowFtpCloseHoldsUpNoLookUp) {
    auto s1 = add_ssh("s1");
    auto f1 = add_ftp("ftp-1", false);
    auto f2 = add_ftp("ftp-2", false);
    Gate gate;
    f1->behaviour.on_start = gate.waiter();  // a QUIT behind a running transfer
    auto removal = io.spawn(state.remove_ftp_session("ftp-1"));
    ASSERT_TRUE(eventually([&] { return f1->close_started.load(); }));

    EXPECT_EQ(io.run(state.get_ftp_session("ftp-2")), f2);
    EXPECT_EQ(io.run(state.get_ftp_session("ftp-1")), nullptr);
    EXPECT_EQ(io.run(state.get_session("s1")), s1);
    // s1 and ftp-2: the session being closed is no longer counted.
    EXPECT_EQ(io.run(state.list_sessions()).size(), 2u);
    EXPECT_FALSE(f1->close_finished.load());

    gate.open();
    EXPECT_EQ(removal.get().session, f1);
}

TEST_F(AppStateSessions, nullSessionIsNotRegistered) {
    // An exception from either add would come out of run() and fail the test.
    io.run(state.add_session(nullptr));
    io.run(state.add_ftp_session(nullptr));
    EXPECT_TRUE(io.run(state.list_sessions()).empty());
}

TEST_F(AppStateSessions, removedSessionStaysUsableByItsHolders) {
    auto s1 = add_ssh("s1");
    auto held = io.run(state.get_session("s1"));
    // Watches the object without keeping it alive. Once s1 and removed are reset, held is the last
    // owner, so the registry must have let go for the final check to pass.
    std::weak_ptr<FakeSession> watch = s1;
    s1.reset();
    auto removed = io.run(state.remove_session("s1"));
    removed.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(held->host(), "host-s1");
    held.reset();
    EXPECT_TRUE(watch.expired());  // destroyed with its last handle
}

}  // namespace
}  // namespace velmoxia
