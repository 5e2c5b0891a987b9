// Where transfers put things and what they refuse: modification times both ways, missing folders
// made on either side, local paths that climb out with "..", and the failures before streaming.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/sftp_transfer_rig.h"

namespace velmoxia::testing {
namespace {

// Moves small files between a local folder and the remote tree, then checks the outcome on disk,
// in the returned error and in the progress events. The server shares this machine's file system,
// so remote paths are read and dated with the same helpers as local ones. Refusals are checked
// from two sides: the error text, and the absence of events and leftover files. Events are looked
// up by transfer id, so each attempt takes a fresh one.
class SftpTransferPaths : public TransferTest {};

TEST_F(SftpTransferPaths, modificationTimesAreCopiedBothWays) {
    const auto source = local.write("dated.txt", "from 2001");
    // Set after the write, which would otherwise move the time to now. The value falls in
    // September 2001, far from any time the upload itself could leave behind.
    set_mtime(source, 1'000'000'000);
    const std::string remote = tree->path("dated.txt");
    ASSERT_TRUE(upload({fresh_id("ul"), source.string(), remote, nullptr, nullptr}));
    EXPECT_EQ(mtime_of(remote), 1'000'000'000);

    const std::string remote_source = tree->write("older.txt", "from 2008");
    set_mtime(remote_source, 1'200'000'000);
    const auto back = local.path("older.txt");
    ASSERT_TRUE(download({fresh_id("dl"), remote_source, back.string(), nullptr, nullptr}));
    EXPECT_EQ(mtime_of(back), 1'200'000'000);
    EXPECT_EQ(read_bytes(back), "from 2008");

    // A resumed download ends with the remote time too.
    set_mtime(remote_source, 1'300'000'000);
    // Leaves 4 of the 9 bytes of "from 2008", so the resume has 5 to fetch. The temporary stream
    // closes at the end of this statement, which puts the bytes on disk before the download
    // starts. The rewrite also resets the local time to now, so the time checked below must come
    // from the transfer.
    std::ofstream(back, std::ios::binary | std::ios::trunc) << "from";
    ASSERT_TRUE(download({fresh_id("dl"), remote_source, back.string(), "resume", nullptr}));
    EXPECT_EQ(read_bytes(back), "from 2008");
    EXPECT_EQ(mtime_of(back), 1'300'000'000);
}

TEST_F(SftpTransferPaths, missingFoldersAreMadeOnEitherSide) {
    const auto source = local.write("deep.txt", "deep");
    // Three levels are missing, so making only the direct parent would not be enough.
    const std::string remote = tree->path("a/b/c/deep.txt");
    const auto uploaded = upload({fresh_id("ul"), source.string(), remote, nullptr, nullptr});
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_EQ(read_bytes(remote), "deep");

    const auto back = local.path("x/y/z/deep.txt");
    // Takes the file uploaded above as its source, which is why a failed upload ends the test
    // early.
    const auto downloaded = download({fresh_id("dl"), remote, back.string(), nullptr, nullptr});
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(read_bytes(back), "deep");
}

TEST_F(SftpTransferPaths, aFileUnderTheRootGetsNoFolderCreation) {
    // Switched on before the upload, so that a folder request sent during it would show up in
    // mkdirs_sent.
    log_requests();
    const auto source = local.write("root.txt", "r");
    // Relies on the server's account having no write access to the root folder.
    const auto outcome =
        upload({fresh_id("ul"), source.string(), "/velmoxia-not-allowed.txt", nullptr, nullptr});
    ASSERT_FALSE(outcome);
    // The message carries two failures, the initial one and the final one, and both are the same
    // refusal here.
    EXPECT_EQ(outcome.error(),
              "Failed to create remote file '/velmoxia-not-allowed.txt' (initial error: Permission denied: "
              "Permission denied): Permission denied: Permission denied");
    EXPECT_TRUE(mkdirs_sent().empty());
}

TEST_F(SftpTransferPaths, aLocalPathThatClimbsOutIsRefusedBeforeAnythingIsTouched) {
    const std::string remote = tree->write("evil", "payload");
    const auto inside = local.path("downloads");
    // Joining paths keeps the ".." parts. Both paths leave "downloads" but end directly in the
    // local root, as "x" and ".bashrc", so the emptiness check after the loop would see a file
    // written there.
    for (const std::string& path : {(inside / "sub/../../x").string(), (inside / "../.bashrc").string()}) {
        SCOPED_TRACE(path);
        TransferArgs args{fresh_id("dl"), remote, path, nullptr, nullptr};
        const auto outcome = download(args);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().starts_with("Refusing to download to '")) << outcome.error();
        EXPECT_NE(outcome.error().find("'..'"), std::string::npos) << outcome.error();
        EXPECT_TRUE(progress(args.transfer_id).empty());
    }
    EXPECT_TRUE(std::filesystem::is_empty(local.root())) << "no folder, no file, no .bashrc";

    // "..\\.bashrc" is one name (a "\\" is no separator here): the file lands inside, as named.
    TransferArgs args{fresh_id("dl"), remote, (inside / "..\\.bashrc").string(), nullptr, nullptr};
    const auto named = download(args);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(read_bytes(inside / "..\\.bashrc"), "payload");
    // This is where the file would have landed had the backslash been taken for a separator.
    EXPECT_FALSE(std::filesystem::exists(local.path(".bashrc")));
}

TEST_F(SftpTransferPaths, anUploadFromAPathThatClimbsOutIsRefused) {
    // The source really exists, so a refusal cannot be put down to a missing file.
    local.write("downloads/x", "x");
    // Both paths lead back to downloads/x, inside the folder: the ".." itself is refused, wherever
    // the path ends up.
    for (const std::string& path : {local.text("downloads/../downloads/x"), local.text("downloads/sub/../x")}) {
        SCOPED_TRACE(path);
        TransferArgs args{fresh_id("ul"), path, tree->path("got"), nullptr, nullptr};
        const auto outcome = upload(args);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().starts_with("Refusing to upload from '")) << outcome.error();
        EXPECT_TRUE(progress(args.transfer_id).empty());
    }
    EXPECT_FALSE(exists_no_follow(tree->path("got")));
}

TEST_F(SftpTransferPaths, failuresBeforeStreamingSendNoEvent) {
    const std::string missing_local = local.text("absent.txt");
    const std::string missing_remote = tree->path("absent.txt");
    struct Case {
        const char* name;
        bool uploading;
        TransferArgs args;
        std::string error;
    };
    // Each row is steered to a different step. Without a size the upload fails on the metadata,
    // with size 5 it gets as far as the open. The third row asks for a local folder that does not
    // exist, so the check after the loop can tell whether it was made too early. The last row's
    // destination is an existing folder, created while the table is built.
    const std::vector<Case> table{
        {"local metadata",
         true,
         {fresh_id("ul"), missing_local, tree->path("t1"), nullptr, nullptr},
         fmt::format("Failed to read local file metadata for '{}': No such file or directory (os error 2)",
                     missing_local)},
        {"local open",
         true,
         {fresh_id("ul"), missing_local, tree->path("t2"), nullptr, 5},
         fmt::format("Failed to open local file '{}': No such file or directory (os error 2)",
                     missing_local)},
        {"remote open",
         false,
         {fresh_id("dl"), missing_remote, local.text("new/dir/t3"), nullptr, nullptr},
         fmt::format("Failed to open remote file '{}': No such file: No such file", missing_remote)},
        {"local folder in the way",
         false,
         {fresh_id("dl"), tree->write("r4", "x"), local.mkdir("folder").string(), "overwrite", nullptr},
         fmt::format("Failed to create local file '{}': Is a directory (os error 21)", local.text("folder"))},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const auto outcome = c.uploading ? upload(c.args) : download(c.args);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        // The failed transfer must not even send an error event; the caller learns of it from the
        // returned error alone.
        EXPECT_TRUE(progress(c.args.transfer_id).empty());
    }
    EXPECT_FALSE(exists_no_follow(tree->path("t1")));
    EXPECT_FALSE(exists_no_follow(tree->path("t2")));
    EXPECT_FALSE(std::filesystem::exists(local.path("new"))) << "nothing local before the remote file opened";
}

TEST_F(SftpTransferPaths, unknownSessionsAreNamed) {
    // The body helpers leave out the session id, so it is filled in by hand here. The local file
    // "a" is never created, yet the error names the session: the session is looked up before the
    // file is touched.
    Json body = upload_body({fresh_id("ul"), local.text("a"), tree->path("a"), nullptr, nullptr});
    body["sessionId"] = "no-such-session";
    auto outcome = call("sftp_upload", commands::sftp_upload, body);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Session 'no-such-session' not found");
    body = download_body({fresh_id("dl"), tree->path("a"), local.text("a"), nullptr, nullptr});
    body["sessionId"] = "no-such-session";
    outcome = call("sftp_download", commands::sftp_download, body);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Session 'no-such-session' not found");
}

}  // namespace
}  // namespace velmoxia::testing
