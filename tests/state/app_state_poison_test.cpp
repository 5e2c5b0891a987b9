// A blocking lock of the shared state that saw a failure inside its critical section is poisoned for
// good. These tests make such a failure happen and check what each operation answers afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "state/app_state.h"

namespace velmoxia {

// Reaches the state's blocking locks and fails inside their critical sections.
class AppStateTestAccess {
  public:
    // Each of these fails inside one guard only, so a test can see what the remaining guards still
    // do for the same operation.
    static void fail_inside_cancelled_transfers(AppState& s) { fail_inside(*s.cancelled_transfers_); }
    static void fail_inside_cancelled_searches(AppState& s) { fail_inside(*s.cancelled_searches_); }
    static void fail_inside_external_edits(AppState& s) { fail_inside(*s.external_edits_); }
    static void fail_inside_external_edit_handles(AppState& s) { fail_inside(*s.external_edit_handles_); }
    static void fail_inside_dir_watchers(AppState& s) { fail_inside(*s.dir_watchers_); }
    static void fail_inside_dir_watcher_handles(AppState& s) { fail_inside(*s.dir_watcher_handles_); }

  private:
    template <class P>
    static void fail_inside(P& guarded) {
        // The exception has to come back out of write as well as poison the guard; swallowing it
        // would hide the failure from the caller.
        EXPECT_THROW(guarded.write([](auto&) { throw std::runtime_error("failure while holding the lock"); }),
                     std::runtime_error);
        // Confirms the starting condition, since the tests below would mean little on a healthy
        // guard.
        EXPECT_TRUE(guarded.poisoned());
    }
};

namespace {

namespace fs = std::filesystem;
using Access = AppStateTestAccess;

// The tests keep their own reference to this flag, so they can read it after the state has dropped
// the handle that carried it.
std::shared_ptr<std::atomic<bool>> running_flag() { return std::make_shared<std::atomic<bool>>(true); }

DirWatcherPairing pairing(std::string id, std::string session) {
    DirWatcherPairing p;
    p.id = std::move(id);
    p.session_id = std::move(session);
    p.status = "watching";
    return p;
}

TEST(AppStatePoison, cancelledTransfersFrozenButFlagStillWorks) {
    AppState state;
    state.cancel_transfer("t-1");
    state.cancel_transfer("del-1");
    Access::fail_inside_cancelled_transfers(state);

    // Both marks were stored before the failure, yet they no longer count: a poisoned set answers
    // as if it were empty, and later marks are dropped.
    EXPECT_FALSE(state.is_transfer_cancelled("t-1"));
    EXPECT_FALSE(state.is_deletion_cancelled("del-1"));
    state.cancel_transfer("t-2");
    EXPECT_FALSE(state.is_transfer_cancelled("t-2"));

    // The flag needs no lock.
    state.cancel_all_transfers->store(true);
    EXPECT_TRUE(state.is_transfer_cancelled("t-3"));
    // The deletion ignores the flag and its own mark cannot be read, so nothing is left that could
    // cancel it.
    EXPECT_FALSE(state.is_transfer_cancelled("del-1"));
    // Reset has to clear the flag even though it cannot reach the poisoned set.
    state.reset_cancel_all();
    EXPECT_FALSE(state.cancel_all_transfers->load());
    EXPECT_FALSE(state.is_transfer_cancelled("t-3"));
}

TEST(AppStatePoison, cancelledSearchesAnswerFalse) {
    AppState state;
    state.cancel_search("q1");
    Access::fail_inside_cancelled_searches(state);
    EXPECT_FALSE(state.is_search_cancelled("q1"));
    // Neither call reports anything, so what is checked is that they return without throwing and
    // that the new mark is not kept.
    state.cancel_search("q2");
    state.clear_cancelled_search("q1");
    EXPECT_FALSE(state.is_search_cancelled("q2"));
    // The other set is unaffected.
    state.cancel_transfer("t-1");
    EXPECT_TRUE(state.is_transfer_cancelled("t-1"));
}

// Records and handles sit behind separate guards, so a stop can lose one half and still carry out
// the other.
TEST(AppStatePoison, pairingRecordsPoisonedStopStillEndsTheRunningTask) {
    AppState state;
    auto running = running_flag();
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running});
    Access::fail_inside_dir_watchers(state);

    EXPECT_FALSE(state.get_dir_watcher("watch-1"));
    EXPECT_TRUE(state.list_dir_watchers().empty());
    EXPECT_TRUE(state.list_dir_watchers("s1").empty());
    // These must come back quietly, because an exception here would end the test.
    state.record_dir_watcher_upload("watch-1", "a");
    state.record_dir_watcher_error("watch-1", "e");
    EXPECT_FALSE(state.replace_dir_watcher(pairing("watch-1", "s1")));

    // The empty answer means only that no record could be read, not that nothing was stopped: the
    // handle was found by its id and its flag cleared.
    EXPECT_FALSE(state.stop_dir_watcher("watch-1"));
    EXPECT_FALSE(running->load());

    // An add still stores the handle half, so a later stop can end that task too.
    auto later = running_flag();
    state.add_dir_watcher(pairing("watch-2", "s1"), {"watch-2", later});
    EXPECT_FALSE(state.get_dir_watcher("watch-2"));
    (void)state.stop_dir_watcher("watch-2");
    EXPECT_FALSE(later->load());
}

// Unlike a stop by id, a stop of everything does not reach the handles once the records are
// unreadable, so the task keeps running.
TEST(AppStatePoison, stopAllWithPoisonedPairingRecordsFindsNothingToStop) {
    AppState state;
    auto running = running_flag();
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running});
    Access::fail_inside_dir_watchers(state);
    state.stop_all_dir_watchers();
    EXPECT_TRUE(running->load());
}

// The reverse of the unreadable records case: the record is removed and answered, while the task
// is not told to end.
TEST(AppStatePoison, pairingHandlesPoisonedStopStillRemovesTheRecord) {
    AppState state;
    auto running = running_flag();
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running});
    Access::fail_inside_dir_watcher_handles(state);

    EXPECT_FALSE(state.take_dir_watcher_handle("watch-1"));
    auto stopped = state.stop_dir_watcher("watch-1");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->id, "watch-1");
    EXPECT_TRUE(running->load());  // the handle half was skipped

    // An add still stores the record; its handle is released.
    auto later = running_flag();
    state.add_dir_watcher(pairing("watch-2", "s2"), {"watch-2", later});
    EXPECT_TRUE(state.get_dir_watcher("watch-2"));
    // A count of 1 is the test's own reference, so the state kept no copy of the handle it could
    // not store.
    EXPECT_EQ(later.use_count(), 1);
    // watch-1 went with the earlier stop, so removing session s2 leaves the list empty.
    state.stop_all_dir_watchers("s2");
    EXPECT_TRUE(state.list_dir_watchers().empty());
}

// Gives each test a real staging file in its own folder, because stopping an edit also touches the
// disk. The running flag is new for each test too, as the framework builds a fresh fixture every
// time.
class AppStatePoisonEdits : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        // The random suffix keeps test processes running at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("velmoxia-state-poison-" + std::to_string(rd()));
        fs::create_directories(root_ / "ext-1");
        staging_ = root_ / "ext-1" / "a.txt";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test looks at it.
        std::ofstream(staging_) << "x";
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a failed cleanup cannot turn into a
        // test failure.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The sync time of 7 is there to be recognised later, when a stop answers the record.
    void add(AppState& state) {
        ActiveWatcherHandle h;
        h.id = "ext-1";
        h.session_id = "s1";
        h.local_path = staging_;
        h.running = running_;
        state.add_external_edit(ExternalEditInfo{"ext-1", "s1", "/r/a.txt", staging_.string(), "a.txt", 7,
                                                 "watching", std::nullopt},
                                std::move(h));
    }

    fs::path root_, staging_;
    std::shared_ptr<std::atomic<bool>> running_ = running_flag();
};

TEST_F(AppStatePoisonEdits, editRecordsPoisonedStopStillRemovesTheStagingCopy) {
    AppState state;
    add(state);
    Access::fail_inside_external_edits(state);
    EXPECT_FALSE(state.get_external_edit("ext-1"));
    EXPECT_TRUE(state.list_external_edits().empty());
    state.update_external_edit_status("ext-1", "error", std::string("x"), 1);

    // The staging path also lives in the handle, so the file and its folder can go without the
    // record.
    EXPECT_FALSE(state.stop_external_edit("ext-1"));
    EXPECT_FALSE(running_->load());
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_FALSE(fs::exists(staging_.parent_path()));
}

// With the handle out of reach, the stop can still answer the record but neither clears the flag
// nor deletes the file.
TEST_F(AppStatePoisonEdits, editHandlesPoisonedStopAnswersTheRecordAndLeavesTheFile) {
    AppState state;
    add(state);
    Access::fail_inside_external_edit_handles(state);
    auto stopped = state.stop_external_edit("ext-1");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->last_synced_at, 7u);
    EXPECT_TRUE(running_->load());
    EXPECT_TRUE(fs::exists(staging_));
}

// Here too a stop of the whole session depends on readable records, so both the task and its file
// are left alone.
TEST_F(AppStatePoisonEdits, stopAllWithPoisonedEditRecordsFindsNothingToStop) {
    AppState state;
    add(state);
    Access::fail_inside_external_edits(state);
    state.stop_all_external_edits("s1");
    EXPECT_TRUE(running_->load());
    EXPECT_TRUE(fs::exists(staging_));
}

}  // namespace
}  // namespace velmoxia
