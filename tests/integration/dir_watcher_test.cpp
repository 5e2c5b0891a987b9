// Folder pairings against the real sshd: what arrives on the server, the upload events, batching
// of bursts, ignored and outside files, a missing session, stop and pause/resume.
//
// Order is checked by events: a marker file written after the files under test is uploaded after
// them (the notifier and the queue keep order), so once the marker's "uploaded" event is there,
// every earlier upload has reported.
#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "commands/dir_watcher.h"
#include "integration/sftp_transfer_rig.h"
#include "sync/dir_watcher.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;

// The process's peak resident memory so far, in KiB ("VmHWM").
std::uint64_t peak_resident_kib() {
    // The text after the six characters of "VmHWM:" is blanks, a number and a unit. stoull skips
    // the blanks and stops at the unit, so "VmHWM:   5124 kB" gives 5124.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    return 0;
}

// Inotify instances this process holds: one per live watcher.
std::size_t inotify_instances() {
    // Each open descriptor is a link in /proc/self/fd, and the link of an inotify instance reads
    // "anon_inode:inotify". The count covers the whole process, so a watcher left over from
    // elsewhere would show up here too.
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        char target[256] = {};
        const auto link = fmt::format("/proc/self/fd/{}", entry->d_name);
        // readlink writes no terminating zero, so the returned length bounds the comparison. "."
        // and ".." are not links: readlink gives -1 for them and they are passed over.
        const ssize_t got = ::readlink(link.c_str(), target, sizeof target - 1);
        if (got > 0 && std::string_view(target, static_cast<std::size_t>(got)) == "anon_inode:inotify") ++count;
    }
    ::closedir(dir);
    return count;
}

// Fixture for the pairing tests. The tests change files below `local`, then look at the events the
// harness recorded and at the files below `tree`. Inotify instances are counted to tell whether a
// watcher really lives or has ended.
class DirWatcherTest : public TransferTest {
  protected:
    void TearDown() override {
        // No watch may outlive the folders and the session it works on.
        harness.state->stop_all_dir_watchers();
        // Polled, because an instance may close a moment after the stop call has returned. The
        // base class takes its folders and session down only after this wait.
        EXPECT_TRUE(eventually([] { return inotify_instances() == 0; }));
        TransferTest::TearDown();
    }

    // An empty pattern list is not the same as null, which stores the default patterns. Failure
    // throws because a gtest ASSERT cannot be used in a function that returns a value; the
    // exception fails the test at the line that called start.
    Json start(const std::string& remote_dir, Json patterns = Json::array()) {
        auto started = run("sftp_start_dir_watcher", commands::sftp_start_dir_watcher,
                           Json{{"localDir", local.root().string()}, {"remoteDir", remote_dir}, {"ignorePatterns", patterns}});
        if (!started) throw std::runtime_error(started.error());
        return *started;
    }
    // Gives back the Result untouched, as some tests expect the refusal and read its error text.
    Result<Json> toggle(const std::string& id, bool enabled) {
        return call("sftp_toggle_dir_watcher", commands::sftp_toggle_dir_watcher,
                    Json{{"watcherId", id}, {"enabled", enabled}});
    }
    Result<Json> stop(const std::string& id) {
        return call("sftp_stop_dir_watcher", commands::sftp_stop_dir_watcher, Json{{"watcherId", id}});
    }

    [[nodiscard]] std::vector<Json> events() const { return harness.payloads(std::string(sync::kDirWatcherEvent)); }
    // An empty status matches every event of the file. The order of the recorded events is kept,
    // so front() is the earliest one and back() the latest.
    [[nodiscard]] std::vector<Json> events_for(const std::string& relative, const std::string& status = "") const {
        std::vector<Json> found;
        for (auto& event : events()) {
            if (event["relative_path"] == relative && (status.empty() || event["status"] == status))
                found.push_back(event);
        }
        return found;
    }
    // Waits for the `count`-th upload report ("uploaded" or "error") of the file.
    bool wait_for_outcome(const std::string& relative, std::size_t count = 1,
                          std::chrono::seconds limit = std::chrono::seconds(30)) {
        // Errors count as outcomes too, so a failed upload ends the wait at once instead of using
        // up the limit. A true result therefore says only that a report came; the caller checks
        // which one.
        return eventually(
            [&] { return events_for(relative, "uploaded").size() + events_for(relative, "error").size() >= count; },
            limit);
    }
    // Writes a marker file and waits until it is uploaded, then a second one: the batch that held the
    // first marker (and whatever was noticed with it) is done once the second has reported.
    void settle() {
        for (const std::string name : {"zz-marker-1.txt", "zz-marker-2.txt"}) {
            // Counting what is already there lets a test settle more than once: if the first
            // marker has been uploaded once, its next text is "marker 1" and the wait is for a
            // second report.
            const std::size_t before = events_for(name, "uploaded").size();
            local.write(name, "marker " + std::to_string(before));
            // A failing ASSERT here leaves settle only; the test that called it runs on with the
            // failure recorded.
            ASSERT_TRUE(wait_for_outcome(name, before + 1))
                << "the marker was never uploaded; events: " << Json(events()).dump();
        }
    }
};

TEST_F(DirWatcherTest, aNestedFileArrivesByteIdenticalWithItsEventsInOrder) {
    const Json pairing = start(tree->root());
    // The folders are made after the pairing has started, so the watcher has to take up new
    // subfolders by itself for the file in them to be noticed.
    local.mkdir("deep/er");
    // 3 MiB and 17 bytes are 3145745 bytes. The odd tail means the last piece read is a short one,
    // whatever power of two the copy reads by.
    write_pattern(local.path("deep/er/data.bin"), 3 * 1024 * 1024 + 17, 7);
    ASSERT_TRUE(wait_for_outcome("deep/er/data.bin"));
    settle();
    EXPECT_TRUE(same_bytes(local.path("deep/er/data.bin"), tree->path("deep/er/data.bin")));

    const auto mine = events_for("deep/er/data.bin");
    // A write this long may be noticed more than once, giving further pairs of events. Only the
    // lower bound and the two ends of the list are certain.
    ASSERT_GE(mine.size(), 2u);
    EXPECT_EQ(mine.front()["status"], "syncing");
    EXPECT_EQ(mine.back()["status"], "uploaded");
    const Json& last = mine.back();
    std::vector<std::string> keys;
    for (auto& [key, value] : last.items()) keys.push_back(key);
    // Vectors are compared in order, so this pins the sequence of the fields as well as their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string>{"watcher_id", "session_id", "filename", "relative_path", "remote_path",
                                              "status", "error", "timestamp"}));
    EXPECT_EQ(last["watcher_id"], pairing["id"]);
    EXPECT_EQ(last["filename"], "data.bin");
    EXPECT_EQ(last["remote_path"], tree->path("deep/er/data.bin"));
    EXPECT_TRUE(last["error"].is_null());

    const auto record = harness.state->get_dir_watcher(pairing["id"].get<std::string>());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "watching");
    // settle vouches for the batch of the first marker only. data.bin and that marker are the two
    // uploads sure to be in the record; the second marker may still be missing from it.
    EXPECT_GE(record->files_uploaded, 2u);
    EXPECT_TRUE(record->last_sync_time.has_value());
}

// AddressSanitizer keeps freed blocks in quarantine (256 MiB by default), so a sanitized process's
// peak memory says nothing about what the sync holds; the plain build checks it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakMemoryTells = false;
#else
constexpr bool kPeakMemoryTells = true;
#endif

TEST_F(DirWatcherTest, aGibibyteFileIsStreamedNotHeldInMemory) {
    start(tree->root());
    settle();  // the channel and the task are up: what follows is the file's own cost
    // The peak never falls, so the later reading minus this one is what the upload added on top of
    // everything before it.
    const std::uint64_t before = peak_resident_kib();
    {
        // Sparse: the local disk holds nothing, the server still receives every byte.
        TempTree staging;
        const auto big = staging.write("big.bin", "");
        // The file is emptied and stretched to 1073741824 bytes outside the watched folder, then
        // renamed into it. The watcher meets it once, at full size, and never as an empty or
        // growing file.
        fs::resize_file(big, std::uint64_t{1} << 30);
        fs::rename(big, local.path("big.bin"));
    }
    ASSERT_TRUE(wait_for_outcome("big.bin", 1, std::chrono::seconds(240)));
    // wait_for_outcome also returns on an error, so the upload itself is checked here and the
    // error events are printed if it is missing.
    ASSERT_EQ(events_for("big.bin", "uploaded").size(), 1u) << Json(events_for("big.bin", "error")).dump();
    EXPECT_EQ(fs::file_size(tree->path("big.bin")), std::uint64_t{1} << 30);
    const std::uint64_t growth_kib = peak_resident_kib() - before;
    if (kPeakMemoryTells) {
        // The limit is 65536 KiB, or 64 MiB, a sixteenth of the file. Holding the whole file would
        // add about 1048576 KiB and go far beyond it.
        EXPECT_LT(growth_kib, 64u * 1024) << "peak memory grew by " << growth_kib / 1024 << " MiB";
    }
    // The sparse source takes no room, but the server's copy was written byte by byte, so it is
    // removed as soon as it has been measured.
    fs::remove(tree->path("big.bin"));
}

TEST_F(DirWatcherTest, aBurstOfWritesIsOneUploadAndALaterWriteAnother) {
    start(tree->root() + "///");  // every trailing "/" goes before the relative path is added
    auto last = std::chrono::steady_clock::now();
    auto longest_gap = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 7; ++i) {
        local.write("burst.txt", "version " + std::to_string(i));
        const auto now = std::chrono::steady_clock::now();
        // The first write has no predecessor, so gaps count from the second. Each one spans the 50
        // ms sleep plus however long the scheduler and the write took.
        if (i > 0) longest_gap = std::max(longest_gap, now - last);
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    settle();
    // Exactly one upload can be demanded only if the writer kept its pace. With gaps of about 50
    // ms the strict check runs; a single gap of 90 ms or more switches to the loose one.
    if (longest_gap < std::chrono::milliseconds(90)) {
        EXPECT_EQ(events_for("burst.txt", "uploaded").size(), 1u);
    } else {
        // The machine stalled the writer past the quiet time: each stall may start a batch.
        EXPECT_LT(events_for("burst.txt", "uploaded").size(), 7u);
    }
    // Whatever the number of batches, the last one has to carry the final content, that of i = 6.
    EXPECT_EQ(read_bytes(tree->path("burst.txt")), "version 6");
    EXPECT_EQ(events_for("burst.txt", "uploaded").front()["remote_path"], tree->path("burst.txt"));

    const std::size_t before = events_for("burst.txt", "uploaded").size();
    // The pause sets the next write clearly apart from the burst. Together with settle it makes
    // the count below rise by exactly one.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    local.write("burst.txt", "after the gap");
    settle();
    EXPECT_EQ(events_for("burst.txt", "uploaded").size(), before + 1);
    EXPECT_EQ(read_bytes(tree->path("burst.txt")), "after the gap");
}

TEST_F(DirWatcherTest, ignoredFilesAndLinksLeadingOutsideAreNeverSent) {
    // "*.bak" is the only pattern handed over, yet node_modules, build.log and .#lock are expected
    // to stay behind as well: the built-in rules apply on top of a pairing's own patterns.
    start(tree->root(), Json::array({"*.bak"}));
    TempTree outside;
    outside.write("id_ed25519", "PRIVATE KEY");
    local.write("node_modules/lib/index.js", "x");
    local.write("a/b/node_modules/c.js", "x");
    local.write("build.log", "x");
    local.write(".#lock", "x");
    local.write("old.bak", "x");
    // One link leads to a file and the next one to a folder outside the pairing. Following either
    // would put the outside file on the server.
    local.link(outside.text("id_ed25519"), "key");
    local.link(outside.root().string(), "outside-folder");
    // Written after the ignored items, so its arrival shows that the watcher had already passed
    // them over and was not merely slow.
    local.write("kept.txt", "kept");
    settle();
    EXPECT_EQ(read_bytes(tree->path("kept.txt")), "kept");
    for (const char* name : {"node_modules/lib/index.js", "a/b/node_modules/c.js", "build.log", ".#lock", "old.bak", "key",
                             "outside-folder/id_ed25519"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(events_for(name).empty());
        // The check does not follow links, so a link recreated on the server would be found even
        // if its target did not exist there.
        EXPECT_FALSE(exists_no_follow(tree->path(name)));
    }

    // The same link found by expanding a folder is skipped too.
    outside.write("moved/inner-key", "PRIVATE");
    TempTree staging;
    staging.write("pack/readme.txt", "readme");
    staging.link(outside.text("moved/inner-key"), "pack/inner-key");
    // The rename brings the folder in whole, so the link inside is met while the folder is being
    // walked, not through an event of its own.
    fs::rename(staging.path("pack"), local.path("pack"));
    settle();
    EXPECT_EQ(read_bytes(tree->path("pack/readme.txt")), "readme");
    EXPECT_FALSE(exists_no_follow(tree->path("pack/inner-key")));
    EXPECT_TRUE(events_for("pack/inner-key").empty());
}

TEST_F(DirWatcherTest, aFolderMovedInUploadsEveryFileItHolds) {
    start(tree->root());
    TempTree staging;  // same file system (/tmp): the move is a rename
    staging.write("site/index.html", "<h1>hi</h1>");
    staging.write("site/css/main.css", "body{}");
    staging.write("site/js/deep/app.js", "go()");
    // Inotify reports only the moved folder, not the files in it. They reach the server only if
    // the watcher walks the folder, down to site/js/deep.
    fs::rename(staging.path("site"), local.path("site"));
    settle();
    EXPECT_EQ(read_bytes(tree->path("site/index.html")), "<h1>hi</h1>");
    EXPECT_EQ(read_bytes(tree->path("site/css/main.css")), "body{}");
    EXPECT_EQ(read_bytes(tree->path("site/js/deep/app.js")), "go()");
}

TEST_F(DirWatcherTest, aMissingSessionIsReportedForEachFileWhileWatchingGoesOn) {
    // Started directly, because the start command refuses a session that is not connected. The id
    // in the spec and the id in the record must be the same, as the outcome is looked up in the
    // record under it.
    auto handle = sync::start_directory_watcher(
        harness.app, harness.state,
        sync::PairingSpec{"watch-gone0001", "no-such-session", local.root().string(), tree->root(), {}});
    ASSERT_TRUE(handle) << handle.error();
    DirWatcherPairing record;
    record.id = "watch-gone0001";
    record.session_id = "no-such-session";
    record.local_dir = local.root().string();
    record.remote_dir = tree->root();
    record.status = "watching";
    // The state takes over the handle, and from here on stopping the watchers through the state
    // ends this one. The first file is written only afterwards, so its error finds a record to
    // land in.
    harness.state->add_dir_watcher(record, std::move(*handle));

    local.write("first.txt", "1");
    ASSERT_TRUE(wait_for_outcome("first.txt"));
    const auto failed = events_for("first.txt", "error");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["error"], "Session 'no-such-session' disconnected");
    // Read right after the event and without a wait, so this relies on the record being updated
    // before the event goes out.
    EXPECT_EQ(harness.state->get_dir_watcher("watch-gone0001")->status, "error");
    EXPECT_EQ(harness.state->get_dir_watcher("watch-gone0001")->error, "Session 'no-such-session' disconnected");

    local.write("second.txt", "2");
    // A second report shows that the first failure did not end the watch.
    ASSERT_TRUE(wait_for_outcome("second.txt"));
    EXPECT_EQ(events_for("second.txt", "error").size(), 1u);
    EXPECT_FALSE(exists_no_follow(tree->path("first.txt")));
    harness.state->stop_all_dir_watchers();
}

TEST_F(DirWatcherTest, afterStopNothingIsUploadedAndTheWatchEnds) {
    const Json pairing = start(tree->root());
    local.write("before.txt", "b");
    ASSERT_TRUE(wait_for_outcome("before.txt"));
    ASSERT_TRUE(stop(pairing["id"].get<std::string>()));
    // The pairing must be gone from the list as soon as stop returns, while the end of the watch
    // itself is waited for below.
    EXPECT_TRUE(harness.state->list_dir_watchers().empty());
    ASSERT_TRUE(eventually([] { return inotify_instances() == 0; })) << "the watch did not end";
    local.write("after.txt", "a");
    // Nothing watches any more, so nothing can come; a generous look for a stray event.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(events_for("after.txt").empty());
    EXPECT_FALSE(exists_no_follow(tree->path("after.txt")));
    // Stopping an id that does not exist succeeds with null. Toggling one is an error, so the two
    // commands differ here.
    const auto unknown = stop("watch-unknown");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->is_null());
}

TEST_F(DirWatcherTest, twoResumesAtOnceLeaveExactlyOneLiveWatcher) {
    const Json pairing = start(tree->root());
    const std::string id = pairing["id"].get<std::string>();
    auto paused = toggle(id, false);
    // Pausing keeps the pairing in the state with its id but ends its watcher, which is why the
    // instance count has to reach zero.
    ASSERT_TRUE(paused) << paused.error();
    EXPECT_EQ((*paused)["status"], "paused");
    EXPECT_EQ((*paused)["enabled"], false);
    ASSERT_TRUE(eventually([] { return inotify_instances() == 0; }));

    // A race need not show in one try, so the pair of resumes is repeated from a paused state.
    for (int round = 0; round < 3; ++round) {
        auto a = std::async(std::launch::async, [&] { return toggle(id, true); });
        auto b = std::async(std::launch::async, [&] { return toggle(id, true); });
        // Both calls have to succeed: the one that comes second finds the pairing already on and
        // is not an error.
        ASSERT_TRUE(a.get());
        ASSERT_TRUE(b.get());
        EXPECT_TRUE(eventually([] { return inotify_instances() == 1; }));
        // The last round skips the pause, so its watcher is still alive for the upload check
        // below.
        if (round < 2) {
            ASSERT_TRUE(toggle(id, false));
            ASSERT_TRUE(eventually([] { return inotify_instances() == 0; }));
        }
    }
    EXPECT_EQ(harness.state->get_dir_watcher(id)->status, "watching");
    local.write("once.txt", "once");
    settle();
    // Two live watchers would each notice the file and upload it, which would show here as two
    // events.
    EXPECT_EQ(events_for("once.txt", "uploaded").size(), 1u);
    EXPECT_EQ(inotify_instances(), 1u);
}

TEST_F(DirWatcherTest, commandsCheckTheirArgumentsAndKeepOnePairingPerFolderPair) {
    const auto missing = run("sftp_start_dir_watcher", commands::sftp_start_dir_watcher,
                             Json{{"localDir", local.text("nope")}, {"remoteDir", "/r"}, {"ignorePatterns", nullptr}});
    EXPECT_EQ(missing.error(), fmt::format("Local directory '{}' does not exist", local.text("nope")));
    const auto file = local.write("plain.txt", "x");
    const auto not_dir = run("sftp_start_dir_watcher", commands::sftp_start_dir_watcher,
                             Json{{"localDir", file.string()}, {"remoteDir", "/r"}, {"ignorePatterns", nullptr}});
    EXPECT_EQ(not_dir.error(), fmt::format("'{}' is not a directory", file.string()));
    // The local folder exists this time, so the unknown session is the only thing left to refuse.
    const auto no_session = call("sftp_start_dir_watcher", commands::sftp_start_dir_watcher,
                                 Json{{"sessionId", "ghost"}, {"localDir", local.root().string()}, {"remoteDir", "/r"}});
    EXPECT_EQ(no_session.error(), "Session 'ghost' is not connected");

    // Null patterns store the defaults; the same two folders give back the first pairing.
    auto first = run("sftp_start_dir_watcher", commands::sftp_start_dir_watcher,
                     Json{{"localDir", local.root().string()}, {"remoteDir", tree->root()}, {"ignorePatterns", nullptr}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE((*first)["id"].get<std::string>().starts_with("watch-"));
    // The prefix "watch-" takes 6 of the 14 characters and leaves 8 for the part that tells
    // pairings apart.
    EXPECT_EQ((*first)["id"].get<std::string>().size(), 14u);
    EXPECT_EQ((*first)["ignore_patterns"], Json(sync::default_pairing_ignore_patterns()));
    std::vector<std::string> keys;
    for (auto& [key, value] : first->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "session_id", "local_dir", "remote_dir", "enabled", "ignore_patterns",
                                              "last_sync_time", "last_synced_file", "status", "error",
                                              "files_uploaded"}));
    // The lookup goes by the folders and not by the patterns: asking with "other" returns the
    // first record whole, with its default patterns unchanged.
    const Json again = start(tree->root(), Json::array({"other"}));
    EXPECT_EQ(again, *first);
    const Json second = start(tree->root() + "/", Json::array());  // written differently: a second pairing
    EXPECT_NE(second["id"], (*first)["id"]);
    // An empty list is stored as it is; only null is replaced by the defaults.
    EXPECT_EQ(second["ignore_patterns"], Json::array());

    auto listed = call("sftp_list_dir_watchers", commands::sftp_list_dir_watchers, Json{{"sessionId", id}});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
    auto others = call("sftp_list_dir_watchers", commands::sftp_list_dir_watchers, Json{{"sessionId", "other"}});
    EXPECT_EQ(others->size(), 0u);
    // A null session lists the pairings of every session.
    auto all = call("sftp_list_dir_watchers", commands::sftp_list_dir_watchers, Json{{"sessionId", nullptr}});
    EXPECT_EQ(all->size(), 2u);

    EXPECT_EQ(toggle("watch-nothing", true).error(), "Directory watcher 'watch-nothing' not found");
    const std::string first_id = (*first)["id"].get<std::string>();
    // Equality with the record from the start also needs an idle folder: plain.txt was written
    // before the pairing began, and an upload since then would have changed files_uploaded and
    // last_sync_time.
    EXPECT_EQ(*toggle(first_id, true), *first);  // already on: unchanged

    // Resuming after the folder went fails and leaves the pairing paused.
    TempTree gone;
    auto moving = run("sftp_start_dir_watcher", commands::sftp_start_dir_watcher,
                      Json{{"localDir", gone.root().string()}, {"remoteDir", tree->root()}, {"ignorePatterns", nullptr}});
    ASSERT_TRUE(moving);
    const std::string moving_id = (*moving)["id"].get<std::string>();
    // Paused before the folder is deleted, so no watcher runs on it and the failure comes from the
    // resume alone.
    ASSERT_TRUE(toggle(moving_id, false));
    fs::remove_all(gone.root());
    const auto resumed = toggle(moving_id, true);
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error(), fmt::format("Failed to watch directory '{}': No such file or directory (os error 2)",
                                           gone.root().string()));
    EXPECT_EQ(harness.state->get_dir_watcher(moving_id)->status, "paused");
    // Put back because `gone` still owns this folder until the end of the test.
    fs::create_directories(gone.root());
}

}  // namespace
}  // namespace velmoxia::testing
