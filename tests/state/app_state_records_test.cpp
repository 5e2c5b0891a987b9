// Folder pairings and external edits in the shared state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "state/app_state.h"

namespace velmoxia {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Callers that pass this straight into a handle give up their view of it; a test that wants to see
// the flag change keeps a copy first.
std::shared_ptr<std::atomic<bool>> running_flag() { return std::make_shared<std::atomic<bool>>(true); }

// The enabled field follows from the status: "paused" gives false and every other status gives
// true. Tests compare whole records, so two calls with the same arguments must build equal ones.
DirWatcherPairing pairing(std::string id, std::string session, std::string status = "watching") {
    DirWatcherPairing p;
    p.id = std::move(id);
    p.session_id = std::move(session);
    p.local_dir = "/home/u/site";
    p.remote_dir = "/srv/site";
    p.enabled = status != "paused";
    p.ignore_patterns = {".git"};
    p.status = std::move(status);
    return p;
}

// Sorting lets the tests compare against a fixed list without relying on the order in which the
// state returns its records.
std::vector<std::string> ids_of(const auto& records) {
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A clock the test sets.
struct ManualClock {
    // The time sits behind a shared pointer so that the test and the clock handed to the state
    // look at the same value.
    std::shared_ptr<system_clock::time_point> now =
        std::make_shared<system_clock::time_point>(system_clock::time_point{});
    // The lambda copies the pointer, not the time. Setting *now after the state has been built
    // therefore changes what the state reads next, and the lambda stays valid even if this object
    // goes first.
    WallClock as_wall_clock() const {
        return [now = now] { return *now; };
    }
};

// ---- Folder pairings --------------------------------------------------------------------------

TEST(AppStateDirWatchers, getAnswersAnIndependentCopy) {
    AppState state;
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running_flag()});
    auto copy = state.get_dir_watcher("watch-1");
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, pairing("watch-1", "s1"));
    // Changing a container as well as a plain string shows that the copy is deep, with no pattern
    // list shared with the stored record.
    copy->ignore_patterns.push_back("changed");
    copy->status = "changed";
    EXPECT_EQ(*state.get_dir_watcher("watch-1"), pairing("watch-1", "s1"));
    EXPECT_FALSE(state.get_dir_watcher("watch-2"));
}

// The four sessions differ by case or by one trailing character, so a prefix match or a
// case-folding match would return too many records.
TEST(AppStateDirWatchers, listMatchesWholeSessionIdCaseSensitivelyAndIncludesPaused) {
    AppState state;
    state.add_dir_watcher(pairing("watch-a", "s1"), {"watch-a", running_flag()});
    state.add_dir_watcher(pairing("watch-b", "s1"), {"watch-b", running_flag()});
    state.add_dir_watcher(pairing("watch-c", "S1"), {"watch-c", running_flag()});
    state.add_dir_watcher(pairing("watch-d", "s10"), {"watch-d", running_flag()});
    // watch-b switched off: the handle goes, the record stays.
    ASSERT_TRUE(state.take_dir_watcher_handle("watch-b"));

    EXPECT_EQ(ids_of(state.list_dir_watchers("s1")), (std::vector<std::string>{"watch-a", "watch-b"}));
    EXPECT_EQ(ids_of(state.list_dir_watchers("S1")), (std::vector<std::string>{"watch-c"}));
    // "s" is a prefix of three of the sessions, and an empty string is an ordinary id that matches
    // none of them. Only leaving the argument out lists everything.
    EXPECT_TRUE(state.list_dir_watchers("s").empty());
    EXPECT_TRUE(state.list_dir_watchers("").empty());
    EXPECT_EQ(ids_of(state.list_dir_watchers()),
              (std::vector<std::string>{"watch-a", "watch-b", "watch-c", "watch-d"}));
}

TEST(AppStateDirWatchers, stopClearsRunningFlagAndAnswersTheRecordOnce) {
    AppState state;
    auto running = running_flag();
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running});
    auto stopped = state.stop_dir_watcher("watch-1");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->id, "watch-1");
    // The task holds the same flag, so clearing it is how a stop reaches work that is already
    // running.
    EXPECT_FALSE(running->load());
    EXPECT_FALSE(state.get_dir_watcher("watch-1"));
    // The record leaves with the first stop, so only one caller can receive it.
    EXPECT_FALSE(state.stop_dir_watcher("watch-1"));  // second stop
    EXPECT_FALSE(state.stop_dir_watcher("watch-none"));
}

// Pausing takes the handle and leaves the record, so a stop must not need a handle to succeed.
TEST(AppStateDirWatchers, stopOfPausedPairingAnswersIt) {
    AppState state;
    auto running = running_flag();
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running});
    auto taken = state.take_dir_watcher_handle("watch-1");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, "watch-1");
    // Taking the handle already ends the task; the caller does not have to clear the flag itself.
    EXPECT_FALSE(running->load());
    EXPECT_FALSE(state.take_dir_watcher_handle("watch-1"));

    // Only the record is left at this point, and it alone decides the answer.
    auto stopped = state.stop_dir_watcher("watch-1");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->id, "watch-1");
}

// Both pairings share a session, so this shows that a single stop goes by pairing id and not by
// session.
TEST(AppStateDirWatchers, stopLeavesOtherPairingsRunning) {
    AppState state;
    auto other = running_flag();
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running_flag()});
    state.add_dir_watcher(pairing("watch-2", "s1"), {"watch-2", other});
    (void)state.stop_dir_watcher("watch-1");
    EXPECT_TRUE(other->load());
    EXPECT_TRUE(state.get_dir_watcher("watch-2"));
}

TEST(AppStateDirWatchers, stopAllOfASessionTakesItsPausedPairingsTooAndNothingElse) {
    AppState state;
    auto a = running_flag(), c = running_flag(), d = running_flag();
    state.add_dir_watcher(pairing("watch-a", "s1"), {"watch-a", a});
    // watch-b has a record but, after the next step, no handle. A session stop that walked the
    // handles would miss it and leave its record in the list.
    state.add_dir_watcher(pairing("watch-b", "s1", "paused"), {"watch-b", running_flag()});
    (void)state.take_dir_watcher_handle("watch-b");
    state.add_dir_watcher(pairing("watch-c", "S1"), {"watch-c", c});
    state.add_dir_watcher(pairing("watch-d", "s10"), {"watch-d", d});

    state.stop_all_dir_watchers("s1");
    EXPECT_FALSE(a->load());
    // "S1" and "s10" are different sessions from "s1", so their tasks must go on running.
    EXPECT_TRUE(c->load());
    EXPECT_TRUE(d->load());
    EXPECT_EQ(ids_of(state.list_dir_watchers()), (std::vector<std::string>{"watch-c", "watch-d"}));

    // Without a session, the remaining pairings of both other sessions are stopped together.
    state.stop_all_dir_watchers();
    EXPECT_FALSE(c->load());
    EXPECT_FALSE(d->load());
    EXPECT_TRUE(state.list_dir_watchers().empty());
}

// Adding replaces both halves under the id. Code that wants the old task to end has to stop it
// before adding, because the replacement does not clear its flag.
TEST(AppStateDirWatchers, addingUnderATakenIdReleasesTheOldHandleWithoutStoppingIt) {
    AppState state;
    auto first = running_flag(), second = running_flag();
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", first});
    DirWatcherPairing replacement = pairing("watch-1", "s2");
    state.add_dir_watcher(replacement, {"watch-1", second});
    EXPECT_TRUE(first->load());  // released, not stopped
    // Only the test's own reference is left, so the old handle is really gone and no later stop
    // can reach its flag.
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(*state.get_dir_watcher("watch-1"), replacement);
    (void)state.stop_dir_watcher("watch-1");
    // The stop acts on the handle stored last. The first flag stays true even now.
    EXPECT_FALSE(second->load());
    EXPECT_TRUE(first->load());
}

TEST(AppStateDirWatchers, switchingOffRewritesTheRecordButNeverRevivesAStoppedOne) {
    AppState state;
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running_flag()});
    ASSERT_TRUE(state.take_dir_watcher_handle("watch-1"));
    // The rewrite succeeds because the record is still there, even though its handle has been
    // taken.
    EXPECT_TRUE(state.replace_dir_watcher(pairing("watch-1", "s1", "paused")));
    EXPECT_EQ(state.get_dir_watcher("watch-1")->status, "paused");
    EXPECT_FALSE(state.get_dir_watcher("watch-1")->enabled);

    // A stop that lands between taking the handle and rewriting the record wins.
    (void)state.stop_dir_watcher("watch-1");
    // Replacing works only on an existing record. If it inserted one, a pairing the user had just
    // stopped would come back as paused, with no task behind it.
    EXPECT_FALSE(state.replace_dir_watcher(pairing("watch-1", "s1", "paused")));
    EXPECT_FALSE(state.get_dir_watcher("watch-1"));
}

// An upload is proof that the pairing works again, so it must wipe the error as well as add to the
// count.
TEST(AppStateDirWatchers, uploadAfterAnErrorResetsStatusAndCountsUp) {
    ManualClock clock;
    *clock.now = system_clock::time_point{std::chrono::milliseconds(1'700'000'123'999)};
    AppState state(clock.as_wall_clock());
    DirWatcherPairing p = pairing("watch-1", "s1");
    // Starting from 4 shows that the upload adds to the stored count instead of setting it to 1.
    p.files_uploaded = 4;
    state.add_dir_watcher(p, {"watch-1", running_flag()});
    // The error comes first so that the upload has a status and a message to clear.
    state.record_dir_watcher_error("watch-1", "Permission denied");

    state.record_dir_watcher_upload("watch-1", "index.html");
    auto after = *state.get_dir_watcher("watch-1");
    EXPECT_EQ(after.files_uploaded, 5u);
    EXPECT_EQ(after.last_synced_file, "index.html");
    EXPECT_EQ(after.last_sync_time, 1'700'000'123u);  // whole seconds, fraction dropped
    EXPECT_EQ(after.status, "watching");
    EXPECT_EQ(after.error, std::nullopt);
    // The fields the upload does not own are left alone.
    EXPECT_EQ(after.local_dir, p.local_dir);
    EXPECT_EQ(after.ignore_patterns, p.ignore_patterns);
    EXPECT_TRUE(after.enabled);
}

// The opposite order to the test above: an error changes the status and message but leaves the
// count, file name and time of the last good upload.
TEST(AppStateDirWatchers, errorKeepsUploadHistory) {
    ManualClock clock;
    *clock.now = system_clock::time_point{std::chrono::seconds(1'600'000'000)};
    AppState state(clock.as_wall_clock());
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running_flag()});
    state.record_dir_watcher_upload("watch-1", "a.txt");
    state.record_dir_watcher_error("watch-1", "Connection lost");

    auto after = *state.get_dir_watcher("watch-1");
    EXPECT_EQ(after.status, "error");
    EXPECT_EQ(after.error, "Connection lost");
    EXPECT_EQ(after.files_uploaded, 1u);
    EXPECT_EQ(after.last_synced_file, "a.txt");
    EXPECT_EQ(after.last_sync_time, 1'600'000'000u);
}

// The stored time is unsigned, so a negative number of seconds would wrap round to a huge value.
// Times before the epoch have to be held at 0 instead.
TEST(AppStateDirWatchers, clockBefore1970GivesZero) {
    ManualClock clock;
    AppState state(clock.as_wall_clock());
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running_flag()});
    // One time is a single millisecond before the epoch and the other a day and half a second
    // before it, so both a fraction and whole negative seconds are covered.
    for (auto before : {std::chrono::milliseconds(-1), std::chrono::milliseconds(-86'400'500)}) {
        *clock.now = system_clock::time_point{before};
        state.record_dir_watcher_upload("watch-1", "a.txt");
        EXPECT_EQ(state.get_dir_watcher("watch-1")->last_sync_time, 0u);
    }
}

TEST(AppStateDirWatchers, recordsForUnknownIdsChangeNothing) {
    AppState state;
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running_flag()});
    state.record_dir_watcher_upload("watch-2", "a.txt");
    // Ids are case-sensitive, so this does not touch watch-1.
    state.record_dir_watcher_error("WATCH-1", "x");
    // Comparing the whole list shows both that no record was created for the unknown ids and that
    // the existing one kept every field.
    EXPECT_EQ(state.list_dir_watchers(), std::vector<DirWatcherPairing>{pairing("watch-1", "s1")});
}

// Each upload reads the count, adds one and stores it. If that were not done under one lock,
// threads would overwrite each other and the total would fall short of 8 x 1000 = 8000.
TEST(AppStateDirWatchers, concurrentUploadsAreAllCounted) {
    AppState state;
    state.add_dir_watcher(pairing("watch-1", "s1"), {"watch-1", running_flag()});
    constexpr int kThreads = 8, kPerThread = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                state.record_dir_watcher_upload("watch-1", "f");
                (void)state.list_dir_watchers("s1");
            }
        });
    }
    // The count is read only after every thread has finished, so the expected total is exact.
    for (auto& th : threads) th.join();
    EXPECT_EQ(state.get_dir_watcher("watch-1")->files_uploaded, std::uint64_t{kThreads * kPerThread});
}

// ---- External edits ---------------------------------------------------------------------------

class AppStateExternalEdits : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        // A random name gives every test its own tree, so leftovers from another run cannot affect
        // the checks on which files exist.
        root_ = fs::temp_directory_path() / ("velmoxia-state-test-" + std::to_string(rd()));
        session_dir_ = root_ / "s1";
        fs::create_directories(session_dir_);
    }
    void TearDown() override {
        // The error code form keeps a failed cleanup from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A staging copy on disk plus its record and handle, as the editing subsystem makes them.
    struct Edit {
        ExternalEditInfo info;
        fs::path staging_file;
        std::shared_ptr<std::atomic<bool>> running = running_flag();
        // Weak references do not keep their objects alive, so expired() tells whether the state
        // has let go of the handle's resources.
        std::weak_ptr<void> watcher, sender;
    };

    // Builds the folder layout root/session/id/notes.txt. Each edit has a folder to itself, which
    // is why a stop can remove that folder without touching other edits of the session.
    Edit add_edit(AppState& state, const std::string& id, const std::string& session = "s1") {
        Edit e;
        fs::path folder = root_ / session / id;
        fs::create_directories(folder);
        e.staging_file = folder / "notes.txt";
        // The stream is a temporary and closes here, so the draft is on disk before the edit is
        // registered.
        std::ofstream(e.staging_file) << "draft";
        e.info = ExternalEditInfo{id,          session, "/home/r/notes.txt", e.staging_file.string(),
                                  "notes.txt", 1'000,   "watching",          std::nullopt};
        ActiveWatcherHandle h;
        h.id = id;
        h.session_id = session;
        h.remote_path = "/home/r/notes.txt";
        h.local_path = e.staging_file;
        h.running = e.running;
        // The values are never read; only the lifetime of these two objects matters to the tests.
        auto watcher = std::make_shared<int>(1);
        auto sender = std::make_shared<int>(2);
        e.watcher = watcher;
        e.sender = sender;
        // Ownership moves into the handle, and the handle then moves into the state, so the state
        // decides when both objects die.
        h.watcher = std::move(watcher);
        h.signal_sender = std::move(sender);
        state.add_external_edit(e.info, std::move(h));
        return e;
    }

    fs::path root_, session_dir_;
};

TEST_F(AppStateExternalEdits, stopDeletesStagingCopyAndItsEmptyFolderOnly) {
    AppState state;
    Edit e = add_edit(state, "ext-00000001");
    auto stopped = state.stop_external_edit("ext-00000001");
    ASSERT_TRUE(stopped);
    // The answer is the record as it was added: stopping does not rewrite its status.
    EXPECT_EQ(*stopped, e.info);
    EXPECT_FALSE(e.running->load());
    EXPECT_FALSE(fs::exists(e.staging_file));
    // Cleaning up goes exactly one level above the file.
    EXPECT_FALSE(fs::exists(e.staging_file.parent_path()));
    EXPECT_TRUE(fs::is_directory(session_dir_));  // the per-session folder above stays
    // Both resources are released by the time the stop returns, not at some later point.
    EXPECT_TRUE(e.watcher.expired());
    EXPECT_TRUE(e.sender.expired());
    EXPECT_FALSE(state.get_external_edit("ext-00000001"));
    EXPECT_FALSE(state.stop_external_edit("ext-00000001"));
}

TEST_F(AppStateExternalEdits, stopKeepsAFolderThatStillHoldsAnEditorBackup) {
    AppState state;
    Edit e = add_edit(state, "ext-00000002");
    // Editors may leave files of their own beside the staging copy. The folder may be removed only
    // when it is empty, or the user's backup would be lost with it.
    fs::path backup = e.staging_file.parent_path() / "notes.txt~";
    std::ofstream(backup) << "old";
    ASSERT_TRUE(state.stop_external_edit("ext-00000002"));
    EXPECT_FALSE(fs::exists(e.staging_file));
    EXPECT_TRUE(fs::exists(backup));
}

TEST_F(AppStateExternalEdits, stopWithStagingFileAlreadyGoneStillRemovesTheFolder) {
    AppState state;
    Edit e = add_edit(state, "ext-00000003");
    // A missing file must not cut the stop short: the folder still has to go and the flag still
    // has to be cleared.
    fs::remove(e.staging_file);
    auto stopped = state.stop_external_edit("ext-00000003");
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(fs::exists(e.staging_file.parent_path()));
    EXPECT_FALSE(e.running->load());
}

TEST_F(AppStateExternalEdits, stopAllOfASessionMatchesExactlyAndWithoutSessionTakesEverything) {
    AppState state;
    Edit a = add_edit(state, "ext-a", "s1");
    // The id is part of the path, so these files stay apart even on a file system that treats s1
    // and S1 as the same folder.
    Edit b = add_edit(state, "ext-b", "S1");
    Edit c = add_edit(state, "ext-c", "s10");
    EXPECT_EQ(ids_of(state.list_external_edits("s1")), std::vector<std::string>{"ext-a"});

    state.stop_all_external_edits("s1");
    EXPECT_FALSE(a.running->load());
    EXPECT_FALSE(fs::exists(a.staging_file));
    // The edit of "S1" keeps both its task and its file, so the session match governs the disk
    // cleanup as well.
    EXPECT_TRUE(b.running->load());
    EXPECT_TRUE(fs::exists(b.staging_file));
    EXPECT_EQ(ids_of(state.list_external_edits()), (std::vector<std::string>{"ext-b", "ext-c"}));

    state.stop_all_external_edits();
    EXPECT_FALSE(b.running->load());
    EXPECT_FALSE(c.running->load());
    EXPECT_FALSE(fs::exists(c.staging_file));
    EXPECT_TRUE(state.list_external_edits().empty());
}

TEST_F(AppStateExternalEdits, addingUnderATakenIdReleasesTheOldHandleButKeepsItsStagingFile) {
    AppState state;
    Edit first = add_edit(state, "ext-1");
    ActiveWatcherHandle h;
    h.id = "ext-1";
    // This path is never created. The new handle only has to point somewhere other than the first
    // edit's file.
    h.local_path = root_ / "other" / "x";
    h.running = running_flag();
    state.add_external_edit(first.info, std::move(h));
    // Replacing frees the old watcher and sender but is not a stop: the old task's flag and its
    // staging file, which may hold unsaved work, are left as they were.
    EXPECT_TRUE(first.watcher.expired());
    EXPECT_TRUE(first.sender.expired());
    EXPECT_TRUE(first.running->load());
    EXPECT_TRUE(fs::exists(first.staging_file));
}

TEST_F(AppStateExternalEdits, updateStatusRules) {
    AppState state;
    add_edit(state, "ext-1");

    // The two optional arguments follow different rules: a missing time keeps the old one, while a
    // missing error clears the old one.
    state.update_external_edit_status("ext-1", "error", std::string("Upload failed"), std::nullopt);
    auto e = *state.get_external_edit("ext-1");
    EXPECT_EQ(e.status, "error");
    EXPECT_EQ(e.error, "Upload failed");
    EXPECT_EQ(e.last_synced_at, 1'000u);  // no time given: kept

    state.update_external_edit_status("ext-1", "synced", std::nullopt, 2'000);
    e = *state.get_external_edit("ext-1");
    EXPECT_EQ(e.status, "synced");
    EXPECT_EQ(e.error, std::nullopt);  // no error given: cleared
    EXPECT_EQ(e.last_synced_at, 2'000u);

    state.update_external_edit_status("ext-1", "synced", std::nullopt, 0);  // zero is a value too
    EXPECT_EQ(state.get_external_edit("ext-1")->last_synced_at, 0u);

    // An update for an unknown id must neither create a record nor spill over into ext-1.
    state.update_external_edit_status("ext-2", "error", std::string("x"), 5);
    EXPECT_FALSE(state.get_external_edit("ext-2"));
    EXPECT_EQ(state.get_external_edit("ext-1")->status, "synced");
}

TEST_F(AppStateExternalEdits, getAnswersAnIndependentCopy) {
    AppState state;
    Edit e = add_edit(state, "ext-1");
    auto copy = *state.get_external_edit("ext-1");
    // Since the getter answers a copy, a status can be changed in the state only through its own
    // update call.
    copy.status = "changed";
    EXPECT_EQ(*state.get_external_edit("ext-1"), e.info);
}

}  // namespace
}  // namespace velmoxia
