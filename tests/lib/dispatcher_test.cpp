/*
 * These tests drive the dispatcher with named commands and JSON bodies, and look at both the
 * returned flag and the reply that reaches a waiter. Some commands are answered inline, on the
 * calling thread before dispatch returns, while others run as tasks on worker threads and answer
 * later. The tests tell the two apart by reading the reply count straight after dispatch and by
 * comparing thread ids. Commands change a shared application state, which the tests inspect
 * directly, and an exit request lands in a list kept by the fixture. Two tests also install a log
 * facility and read its file back.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "lib/command_table.h"
#include "base/log.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "support/recording_sink.h"
#include "support/reply_waiter.h"

namespace velmoxia {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;
using testing::ReplyWaiter;

// Member order matters: the state is initialised before the dispatcher that takes it. The app
// handle is filled in later, in the constructor body, so the fixture's own dispatcher is built
// with a null handle. Tests that run real commands therefore build a local dispatcher from the
// state and the finished handle.
class DispatcherTest : public ::testing::Test {
protected:
    // Two random draws joined in the folder name keep runs side by side from sharing a folder. The
    // exit callback records the status and returns true, so the test process lives on; it captures
    // this, so it must not be called once the fixture is gone.
    DispatcherTest() {
        std::random_device rd;
        data_dir = fs::temp_directory_path() / ("velmoxia-dispatch-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(data_dir);
        app = std::make_shared<AppHandle>(AppHandle{Emitter(sink), data_dir, [this](int status) {
                                                        exit_requests.push_back(status);
                                                        return true;
                                                    }});
    }
    ~DispatcherTest() override {
        // The error_code overload reports a failed removal without throwing, since an exception
        // leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(data_dir, ec);
    }

    bool send(const std::string& name, std::optional<Json> body, ReplyWaiter& waiter) {
        return dispatcher.dispatch(CommandRequest{name, std::move(body), waiter.reply()});
    }

    fs::path data_dir;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<AppHandle> app;
    std::vector<int> exit_requests;
    Dispatcher dispatcher{state, nullptr};
};

TEST_F(DispatcherTest, unknownNamesAreNotHandledAndTheTextQuotesTheNameAsSent) {
    // Names must match exactly: a capital letter, a leading blank, a missing last letter and an
    // empty name are each refused. A false return also means the reply was left unused, so the
    // caller still has to answer the request.
    for (const char* name : {"Exit_app", " exit_app", "exit_ap", "nope", ""}) {
        ReplyWaiter waiter;
        EXPECT_FALSE(send(name, Json::object(), waiter)) << name;
        EXPECT_EQ(waiter.count(), 0U);
    }
    // The two blanks in a row are intended: one belongs to the message and the other is the first
    // character of the name.
    EXPECT_EQ(not_found_message(" exit_app"), "Command  exit_app not found");
    EXPECT_EQ(not_found_message("nope"), "Command nope not found");
}

TEST_F(DispatcherTest, inlineCancelIsAnsweredBeforeDispatchReturnsOnTheCallingThread) {
    Dispatcher d(state, app);
    ReplyWaiter waiter;
    ASSERT_TRUE(d.dispatch({"sftp_cancel_transfer", Json{{"transferId", "up-1-abc"}}, waiter.reply()}));
    // The count is read before wait() is called, because waiting would also succeed for a reply
    // that came later from a worker.
    ASSERT_EQ(waiter.count(), 1U);
    auto reply = waiter.wait();
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->json, "null");
    EXPECT_EQ(reply->thread, std::this_thread::get_id());
    EXPECT_TRUE(state->is_transfer_cancelled("up-1-abc"));
}

TEST_F(DispatcherTest, inlineArgumentErrorIsAnsweredAtOnceAndMarksNothing) {
    Dispatcher d(state, app);
    ReplyWaiter waiter;
    // Dispatch returns true although the command fails: the flag says that the name was known, and
    // the argument error travels in the reply.
    ASSERT_TRUE(d.dispatch({"sftp_cancel_transfer", Json::object(), waiter.reply()}));
    ASSERT_EQ(waiter.count(), 1U);
    auto reply = waiter.wait();
    EXPECT_FALSE(reply->ok);
    // An error reply is itself JSON text, here a quoted string, so it is parsed before being
    // compared.
    EXPECT_EQ(Json::parse(reply->json),
              "invalid args `transferId` for command `sftp_cancel_transfer`: command sftp_cancel_transfer missing "
              "required key transferId");
    // A missing key must not be treated as an empty transfer id, which would mark that id as
    // cancelled.
    EXPECT_FALSE(state->is_transfer_cancelled(""));
}

TEST_F(DispatcherTest, inlineCommandsAnswerWhileEveryWorkerIsBusy) {
    Dispatcher d(state, app);
    // Occupy every worker thread until released.
    std::promise<void> release;
    // Each parked coroutine holds its own copy of the shared future, so a single set_value frees
    // them all. If an assertion ends the test early, destroying the promise also makes the shared
    // state ready and the workers come free.
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<std::size_t> parked{0};
    for (std::size_t i = 0; i < runtime::worker_count(); ++i) {
        // The lambda captures nothing because the coroutine outlives the lambda object; its
        // parameters live in the coroutine frame instead. The counter is passed by reference,
        // which holds because the test waits for all the increments before going on. The plain
        // wait() blocks the thread on purpose, where a co_await would hand the worker back.
        runtime::spawn([](std::shared_future<void> g, std::atomic<std::size_t>& n) -> asio::awaitable<void> {
            ++n;
            g.wait();
            co_return;
        }(gate, parked));
    }
    while (parked.load() < runtime::worker_count()) std::this_thread::yield();

    ReplyWaiter task_reply;
    ASSERT_TRUE(d.dispatch({"sftp_list_remote", Json::object(), task_reply.reply()}));
    ReplyWaiter cancel_all;
    // This command is sent with no body at all and still succeeds in raising the flag, unlike the
    // commands above that need a key.
    ASSERT_TRUE(d.dispatch({"sftp_cancel_all_transfers", std::nullopt, cancel_all.reply()}));
    EXPECT_EQ(cancel_all.count(), 1U);
    EXPECT_TRUE(state->cancel_all_transfers->load());
    ReplyWaiter reset;
    ASSERT_TRUE(d.dispatch({"sftp_reset_cancel_transfers", Json::object(), reset.reply()}));
    EXPECT_EQ(reset.count(), 1U);
    EXPECT_FALSE(state->cancel_all_transfers->load());
    EXPECT_EQ(task_reply.count(), 0U);  // the task waits for a worker

    release.set_value();
    auto reply = task_reply.wait();
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    // The task fails on its arguments, but even that error is produced on a worker and not on the
    // calling thread.
    EXPECT_NE(reply->thread, std::this_thread::get_id());
    EXPECT_EQ(Json::parse(reply->json),
              "invalid args `sessionId` for command `sftp_list_remote`: command sftp_list_remote missing required key "
              "sessionId");
}

TEST_F(DispatcherTest, everyRequestIsAnsweredExactlyOnce) {
    Dispatcher d(state, app);
    // The waiters are held by pointer so that each keeps its address while the vector grows.
    std::vector<std::unique_ptr<ReplyWaiter>> waiters;
    for (int i = 0; i < 300; ++i) {
        waiters.push_back(std::make_unique<ReplyWaiter>());
        // The remainder picks the command: 0 gives an inline cancel, 1 a task that lacks its
        // sessionId, 2 the font list. Over 300 rounds that is 100 of each, mixing inline answers,
        // failures and tasks.
        const char* name = i % 3 == 0 ? "sftp_cancel_transfer" : i % 3 == 1 ? "sftp_list_remote" : "get_system_fonts";
        ASSERT_TRUE(d.dispatch({name, Json{{"transferId", std::to_string(i)}}, waiters.back()->reply()}));
    }
    for (auto& w : waiters) ASSERT_TRUE(w->wait().has_value());
    // A second reply to the same request might come late, so the counts are read after a short
    // pause; a double answer would show as 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& w : waiters) EXPECT_EQ(w->count(), 1U);
}

TEST_F(DispatcherTest, exitAppStopsEditsAndPairingsThenRequestsStatusZeroAndAnswersNull) {
    auto facility = std::make_shared<log::Facility>(data_dir / "logs", nullptr);
    ASSERT_TRUE(facility->start().ok());
    log::install(facility);

    // One running folder pairing and one external edit with its staging copy on disk.
    auto pairing_running = std::make_shared<std::atomic<bool>>(true);
    DirWatcherPairing pairing;
    pairing.id = "watch-1a2b3c4d";
    pairing.session_id = "s1";
    pairing.status = "watching";
    state->add_dir_watcher(pairing, ActiveDirWatcherHandle(pairing.id, pairing_running));

    const fs::path staging = data_dir / "staging" / "ext-9f8e7d6c" / "notes.txt";
    fs::create_directories(staging.parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command runs.
    std::ofstream(staging) << "draft";
    auto edit_running = std::make_shared<std::atomic<bool>>(true);
    ExternalEditInfo edit;
    edit.id = "ext-9f8e7d6c";
    edit.session_id = "s2";
    edit.local_path = staging.string();
    edit.status = "watching";
    ActiveWatcherHandle handle;
    handle.id = edit.id;
    handle.local_path = staging;
    handle.running = edit_running;
    state->add_external_edit(edit, std::move(handle));

    Dispatcher d(state, app);
    ReplyWaiter waiter;
    ASSERT_TRUE(d.dispatch({"exit_app", Json::object(), waiter.reply()}));
    ASSERT_EQ(waiter.count(), 1U);  // inline: answered before dispatch returned
    auto reply = waiter.wait();
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->json, "null");
    // Comparing the whole list checks both the status and that exit was requested once.
    EXPECT_EQ(exit_requests, std::vector<int>{0});
    EXPECT_TRUE(state->list_dir_watchers().empty());
    EXPECT_TRUE(state->list_external_edits().empty());
    EXPECT_FALSE(pairing_running->load());
    EXPECT_FALSE(edit_running->load());
    EXPECT_FALSE(fs::exists(staging));
    // The folder made for this edit has to go along with the file inside it.
    EXPECT_FALSE(fs::exists(staging.parent_path()));

    // The local pointer still owns the facility after it is uninstalled, so its file path can be
    // asked for below.
    log::install(nullptr);
    std::ifstream in(facility->file_path());
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("[app_lib::commands::sftp][DEBUG] exit_app invoked. Cleaning up active watchers and "
                            "exiting application.\n"),
              std::string::npos)
        << ss.str();
}

TEST_F(DispatcherTest, secretsNeverReachTheLog) {
    auto facility = std::make_shared<log::Facility>(data_dir / "logs", std::tmpfile());
    ASSERT_TRUE(facility->start().ok());
    log::install(facility);
    Dispatcher d(state, app);
    const std::string secret = "Zq8-s3cr3t-Xv";
    // The secret sits at a different place in each body: a nested password value, a key
    // passphrase, a flat password, a separate secret field and file content. Hiding one field name
    // would not be enough to pass.
    const std::vector<std::pair<std::string, Json>> requests = {
        {"ssh_connect", Json{{"config", {{"host", "127.0.0.1"}, {"port", 1}, {"username", "u"},
                                         {"auth", {{"type", "Password"}, {"value", secret}}}}}}},
        {"ssh_connect", Json{{"config", {{"host", "127.0.0.1"}, {"username", "u"},
                                         {"auth", {{"type", "KeyFile"}, {"value", {{"path", "/nope"}, {"passphrase", secret}}}}}}}}},
        {"ftp_connect", Json{{"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"password", secret}, {"secure", false}}},
        {"keychain_save_profile", Json{{"profile", {{"id", "p"}, {"host", "h"}, {"username", "u"}}}, {"secret", secret}}},
        {"vault_save_file", Json{{"content", secret}}},
    };
    // Success or failure of a request does not matter here. Its reply must arrive and must not
    // repeat the secret, and waiting for each one means the log is read after all of them have
    // been answered.
    for (const auto& [name, body] : requests) {
        ReplyWaiter waiter;
        ASSERT_TRUE(d.dispatch({name, body, waiter.reply()}));
        auto reply = waiter.wait(std::chrono::seconds(30));
        ASSERT_TRUE(reply.has_value()) << name;
        EXPECT_EQ(reply->json.find(secret), std::string::npos) << reply->json;
    }
    log::install(nullptr);
    std::ifstream in(facility->file_path());
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().find(secret), std::string::npos) << ss.str();
}

}  // namespace
}  // namespace velmoxia
