// External editing against the real sshd: the staging download, the editor started on the copy,
// saves in place and by write-and-rename uploaded once each with "synced" events, reuse, stop, and
// the retry command's texts. Editors are stub programs on PATH.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "commands/external_edit.h"
#include "integration/sftp_transfer_rig.h"
#include "support/scoped_env.h"
#include "sync/external_edit.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;

// The fixture turns the environment into a closed stage: XDG_RUNTIME_DIR points at one temporary
// tree, so staging copies land there, and PATH at another, so an editor name resolves to a shell
// stub written by stub(). The stubs append to one log that launches() reads back, while statuses()
// filters the events recorded by the harness. A test starts an edit, changes the copy itself or
// through the stub, then polls the events before it looks at the remote file.
class ExternalEditTest : public TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        // A skip or fatal failure in the base SetUp merely returns from that function, so it has
        // to be asked for here before the rig is used.
        if (IsSkipped() || HasFatalFailure()) return;
        runtime_env = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime_dir.root().string());
        // PATH now holds nothing but the stubs, so their scripts must manage with shell builtins
        // such as printf.
        path_env = std::make_unique<ScopedEnv>("PATH", bin.root().string());
        // "code" records its argv and appends a line to the file, saving it in place.
        stub("code", "printf 'added by code\\n' >> \"$1\"\n");
        stub("xdg-open", "");
    }
    void TearDown() override {
        // The edits end first, while the environment and the rig they were started with still
        // exist; the two variables are then restored in the reverse order of their setting.
        harness.state->stop_all_external_edits();
        path_env.reset();
        runtime_env.reset();
        TransferTest::TearDown();
    }

    void stub(const std::string& name, const std::string& action) {
        const fs::path script = bin.path(name);
        // The stream is a temporary that closes at the end of this statement; Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream(script) << "#!/bin/sh\nline=\"${0##*/}\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
                              << "printf '%s\\n' \"$line\" >> '" << record.string() << "'\n"
                              << action;
        ::chmod(script.c_str(), 0755);
    }
    // A log that does not exist yet reads as an empty list, so a test may poll this before the
    // first launch.
    [[nodiscard]] std::vector<std::string> launches() const {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    Result<Json> start_edit(const std::string& remote, Json editor) {
        return run("sftp_start_external_edit", commands::sftp_start_external_edit,
                   Json{{"remotePath", remote}, {"preferredEditor", editor}});
    }
    Result<Json> retry(const std::string& id) {
        return call("sftp_retry_external_edit_upload", commands::sftp_retry_external_edit_upload, Json{{"editId", id}});
    }
    // The harness keeps events for the whole test, so the sizes are running totals: after one
    // upload, a second one is awaited as two.
    [[nodiscard]] std::vector<Json> statuses(const std::string& status) const {
        std::vector<Json> found;
        for (auto& event : harness.payloads(std::string(sync::kExternalEditEvent))) {
            if (event["status"] == status) found.push_back(event);
        }
        return found;
    }
    // Errors count too, so a failed upload ends the wait at once and not after 30 seconds. A true
    // result therefore does not prove success; check the "synced" events afterwards.
    bool wait_for_synced(std::size_t count) {
        return eventually([&] { return statuses("synced").size() + statuses("error").size() >= count; },
                          std::chrono::seconds(30));
    }

    TempTree runtime_dir;
    TempTree bin;
    TempTree records;
    // Initialised from records, so it must stay declared after it.
    fs::path record = records.path("argv.log");
    std::unique_ptr<ScopedEnv> runtime_env;
    std::unique_ptr<ScopedEnv> path_env;
};

TEST_F(ExternalEditTest, anEditorSaveInPlaceIsUploadedOnceWithASyncedEvent) {
    const std::string remote = tree->write("notes.txt", "hello\n");
    // The blanks around the name have to be dropped before the lookup: the log below shows the
    // stub started as plain "code".
    auto started = start_edit(remote, " code ");
    ASSERT_TRUE(started) << started.error();
    const Json& edit = *started;
    std::vector<std::string> keys;
    for (auto& [key, value] : edit.items()) keys.push_back(key);
    // Comparing with a vector fixes the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "session_id", "remote_path", "local_path", "filename",
                                              "last_synced_at", "status", "error"}));
    EXPECT_TRUE(edit["id"].get<std::string>().starts_with("ext-"));
    // "ext-" takes 4 characters, which leaves 8 for the rest of the id.
    EXPECT_EQ(edit["id"].get<std::string>().size(), 12u);
    EXPECT_EQ(edit["status"], "watching");
    EXPECT_EQ(edit["filename"], "notes.txt");
    const fs::path staging = edit["local_path"].get<std::string>();
    // Going up from the file passes the folder named after the edit, then one more folder, and
    // arrives at velmoxia_ext_edits.
    EXPECT_EQ(staging.parent_path().parent_path().parent_path(), runtime_dir.root() / "velmoxia_ext_edits");
    EXPECT_EQ(staging.parent_path().filename(), edit["id"].get<std::string>());

    ASSERT_TRUE(wait_for_synced(1));
    ASSERT_EQ(statuses("synced").size(), 1u) << "the upload failed: " << Json(statuses("error")).dump();
    EXPECT_EQ(read_bytes(remote), "hello\nadded by code\n");
    ASSERT_TRUE(eventually([&] { return !launches().empty(); }));
    EXPECT_EQ(launches(), (std::vector<std::string>{"code [" + staging.string() + "]"}));
    EXPECT_EQ(statuses("syncing").size(), 1u);
    EXPECT_EQ(statuses("synced")[0]["id"], edit["id"]);
    EXPECT_EQ(harness.state->get_external_edit(edit["id"].get<std::string>())->status, "synced");
    // The copy and its folder are open to their owner alone.
    EXPECT_EQ(mode_of(staging.string()), 0600u);
    EXPECT_EQ(mode_of(staging.parent_path().string()), 0700u);
    // One save, one upload: nothing else comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(statuses("synced").size(), 1u);
}

TEST_F(ExternalEditTest, aSaveByWriteAndRenameIsUploadedAndClosePairsOfSavesAreOne) {
    const std::string remote = tree->write("config.ini", "a=1\n");
    auto started = start_edit(remote, "default");  // the opener stub does not touch the file
    ASSERT_TRUE(started) << started.error();
    const fs::path staging = (*started)["local_path"].get<std::string>();

    // The rename puts a new inode under the staging name, so a watch tied to the original file
    // would miss this save. The ".swap" file beside it must not cause an upload of its own.
    std::ofstream(staging.string() + ".swap") << "a=2\n";
    fs::rename(staging.string() + ".swap", staging);
    ASSERT_TRUE(wait_for_synced(1));
    ASSERT_EQ(statuses("synced").size(), 1u) << Json(statuses("error")).dump();
    EXPECT_EQ(read_bytes(remote), "a=2\n");

    const auto first = std::chrono::steady_clock::now();
    std::ofstream(staging, std::ios::trunc) << "a=3\n";
    // The pause is meant to fall within the settle time, so that both saves become one upload. The
    // clock is read because a busy machine can stretch it: 300 ms of sleep leaves 150 ms for the
    // two writes before the strict count is given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(staging, std::ios::trunc) << "a=4\n";
    const bool close_together = std::chrono::steady_clock::now() - first < std::chrono::milliseconds(450);
    // Two includes the upload from the rename above; the sleep that follows gives a surplus upload
    // time to show itself.
    ASSERT_TRUE(wait_for_synced(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (close_together) {
        EXPECT_EQ(statuses("synced").size(), 2u);
    } else {
        EXPECT_LE(statuses("synced").size(), 3u);  // the machine stalled the writer past the settle time
    }
    // However the saves were grouped, the last content has to win.
    EXPECT_EQ(read_bytes(remote), "a=4\n");
}

TEST_F(ExternalEditTest, openingTheSameFileAgainReusesTheEditWithoutADownload) {
    const std::string remote = tree->write("same.txt", "first\n");
    stub("quiet", "");
    auto first = start_edit(remote, "quiet");
    ASSERT_TRUE(first) << first.error();
    // The server's file now differs from the copy, so a second download would show up as changed
    // content below.
    tree->write("same.txt", "changed on the server\n");
    auto again = start_edit(remote, "quiet");
    ASSERT_TRUE(again) << again.error();
    // The whole answer is compared, so the id, the local path and the sync time must all be the
    // ones from the first start.
    EXPECT_EQ(*again, *first);
    const fs::path staging = (*first)["local_path"].get<std::string>();
    EXPECT_EQ(read_bytes(staging), "first\n");
    EXPECT_TRUE(eventually([&] { return launches().size() == 2; }));  // started again on the same copy

    // With the copy gone, the old edit is stopped and a new one downloads afresh.
    fs::remove(staging);
    auto fresh = start_edit(remote, "quiet");
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_NE((*fresh)["id"], (*first)["id"]);
    EXPECT_EQ(read_bytes((*fresh)["local_path"].get<std::string>()), "changed on the server\n");
    EXPECT_FALSE(harness.state->get_external_edit((*first)["id"].get<std::string>()));
}

TEST_F(ExternalEditTest, stopRemovesTheCopyAndItsFolderAndAFailedStartLeavesNothing) {
    const std::string remote = tree->write("stop.txt", "x");
    stub("quiet", "");
    auto started = start_edit(remote, "quiet");
    ASSERT_TRUE(started) << started.error();
    const fs::path staging = (*started)["local_path"].get<std::string>();
    const fs::path session_dir = staging.parent_path().parent_path();
    ASSERT_TRUE(call("sftp_stop_external_edit", commands::sftp_stop_external_edit, Json{{"editId", (*started)["id"]}}));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(staging.parent_path()));
    // is_empty throws on a missing path, so this also demands that the folder above the edit's own
    // one survives the stop. The failed starts below are checked against the same folder.
    EXPECT_TRUE(fs::is_empty(session_dir));
    auto listed = call("sftp_list_active_external_edits", commands::sftp_list_active_external_edits,
                       Json{{"sessionId", nullptr}});
    EXPECT_EQ(*listed, Json::array());
    // Stopping an unknown id is a success with a null answer, not an error.
    auto unknown = call("sftp_stop_external_edit", commands::sftp_stop_external_edit, Json{{"editId", "ext-none"}});
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->is_null());

    const auto missing = start_edit(tree->path("no-such-file.txt"), "quiet");
    ASSERT_FALSE(missing);
    // Just the start of the text is fixed; the reason after the path is left open.
    EXPECT_TRUE(missing.error().starts_with("Failed to open remote file '" + tree->path("no-such-file.txt") + "'"))
        << missing.error();
    EXPECT_TRUE(fs::is_empty(session_dir));

    // Overrides the fixture's PATH until the test body ends, and gives it back before TearDown
    // restores the earlier value.
    ScopedEnv nothing("PATH", records.root().string());  // neither the editor nor an opener
    const auto no_opener = start_edit(remote, "code");
    ASSERT_FALSE(no_opener);
    EXPECT_EQ(no_opener.error(), "Failed to open file: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_empty(session_dir));
    EXPECT_TRUE(harness.state->list_external_edits().empty());
}

TEST_F(ExternalEditTest, retryUploadsTheCopyOrSaysWhyNot) {
    const std::string remote = tree->write("retry.txt", "old");
    stub("quiet", "");
    auto started = start_edit(remote, "quiet");
    ASSERT_TRUE(started) << started.error();
    const std::string id = (*started)["id"].get<std::string>();
    const fs::path staging = (*started)["local_path"].get<std::string>();

    EXPECT_EQ(retry("ext-unknown").error(), "External edit 'ext-unknown' not found");
    // The watch uploads this save as well; its upload and the retry's run one after the other.
    harness.state->update_external_edit_status(id, "error", std::string("earlier failure"));
    {
        // The inner block closes the stream, so "new" is in the file before the retry reads it.
        std::ofstream out(staging, std::ios::trunc);
        out << "new";
    }
    ASSERT_TRUE(retry(id));
    EXPECT_EQ(read_bytes(remote), "new");
    // The watch's own upload of that save ends too before the test goes on, so no upload is still
    // under way on the session when the test closes it.
    EXPECT_TRUE(wait_for_synced(2));
    EXPECT_EQ(read_bytes(remote), "new");
    EXPECT_EQ(harness.state->get_external_edit(id)->status, "synced");
    EXPECT_FALSE(harness.state->get_external_edit(id)->error.has_value());

    // An edit whose session is gone.
    ExternalEditInfo orphan = *harness.state->get_external_edit(id);
    orphan.id = "ext-orphan01";
    orphan.session_id = "gone";
    ActiveWatcherHandle handle;
    handle.id = orphan.id;
    handle.local_path = fs::path(records.write("orphan.txt", "o"));
    orphan.local_path = handle.local_path.string();
    harness.state->add_external_edit(orphan, std::move(handle));
    EXPECT_EQ(retry("ext-orphan01").error(), "Connection dropped or session closed");
    EXPECT_EQ(harness.state->get_external_edit("ext-orphan01")->status, orphan.status);

    fs::remove(staging);
    // The edit is still registered at this point, so the missing copy gets its own message and not
    // the "not found" of an unknown id.
    EXPECT_EQ(retry(id).error(), fmt::format("Local staging file '{}' not found", staging.string()));
}

}  // namespace
}  // namespace velmoxia::testing
