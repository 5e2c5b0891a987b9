// One bad request costs that request only, against a real OpenSSH server: a path holding a NUL
// byte or far too long is refused before anything is touched (sftp-server would end the SFTP
// channel on it), the next command on the same session works, and an SFTP channel that died all the
// same (its sftp-server killed on the server) is opened again by the next command.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "commands/local.h"
#include "commands/remote_delete.h"
#include "commands/remote_search.h"
#include "integration/sftp_transfer_rig.h"

namespace velmoxia::testing {
namespace {

using namespace std::string_literals;

// Compared for equality below, so remote and local commands must all refuse with this exact text,
// without the path in it.
constexpr const char* kNul = "Invalid path: contains a NUL byte";

class SturdySessions : public TransferTest {
  protected:
    Result<Json> list(const std::string& path) {
        return run("sftp_list_remote", commands::sftp_list_remote, {{"path", path}});
    }
    // The very next command on the session works.
    void expect_session_usable() {
        // Writing a file first guarantees that the listing has an entry to show, so the check for
        // a non-empty second element of the reply means something. A failed ASSERT in here only
        // leaves this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
        // test as well.
        tree->write("probe", "p");
        const auto listed = list(tree->root());
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_FALSE((*listed)[1].empty());
        const auto pinged = run("sftp_ping", commands::sftp_ping, {});
        ASSERT_TRUE(pinged) << pinged.error();
        EXPECT_EQ(*pinged, Json(true));
    }
};

TEST_F(SturdySessions, aNulByteInAnyPathIsRefusedAndTheSessionGoesOn) {
    // Decoys sit where a path cut at its NUL byte would lead: "keep\0tail" would become "keep".
    // Without them a truncated path could fail just because nothing is there, and the damage would
    // not show.
    tree->write("keep", "decoy");
    tree->write("keep.txt", "decoy");
    local.write("keep.txt", "local");
    // The s suffix makes a std::string of all nine bytes. A plain literal converted to a string
    // would stop at the NUL and name the decoy itself.
    const std::string nul_remote = tree->path("keep\0tail"s);
    struct Case {
        const char* what;
        const char* name;
        TaskHandler handler;
        Json fields;
    };
    // The bad path appears as the only path, as the second of two, inside a list, and on the local
    // side of a transfer, so a check missing from one position fails under its own trace name.
    const Case cases[] = {
        {"remove",
         "sftp_remove_remote_file",
         commands::sftp_remove_remote_file,
         {{"path", nul_remote}, {"deletionId", nullptr}}},
        {"list", "sftp_list_remote", commands::sftp_list_remote, {{"path", nul_remote}}},
        {"write",
         "sftp_write_file_text",
         commands::sftp_write_file_text,
         {{"path", nul_remote}, {"content", "x"}}},
        {"rename",
         "sftp_rename_remote",
         commands::sftp_rename_remote,
         {{"oldPath", tree->path("keep")}, {"newPath", nul_remote}}},
        {"copy",
         "sftp_copy_remote_paths",
         commands::sftp_copy_remote_paths,
         {{"paths", {nul_remote}}, {"targetDir", tree->root()}}},
        {"download to a NUL name",
         "sftp_download",
         commands::sftp_download,
         {{"transferId", "nul-dl"},
          {"remotePath", tree->path("keep")},
          {"localPath", local.text("nul\0tail"s)},
          {"conflictAction", nullptr},
          {"fileSize", nullptr}}},
        {"upload from a NUL name",
         "sftp_upload",
         commands::sftp_upload,
         {{"transferId", "nul-ul"},
          {"localPath", local.text("keep.txt\0x"s)},
          {"remotePath", tree->path("up")},
          {"conflictAction", nullptr},
          {"fileSize", nullptr}}},
        {"local file",
         "sftp_create_local_file",
         commands::sftp_create_local_file,
         {{"path", local.text("nul\0tail"s)}, {"overwrite", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refused = run(c.name, c.handler, c.fields);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kNul);
        // Checked after every case and not once at the end, so a request that ends the channel is
        // reported under its own name before the next one runs.
        ASSERT_NO_FATAL_FAILURE(expect_session_usable());
    }
    // What truncated paths would have left behind: the remote decoy removed, overwritten or
    // renamed, an uploaded "up", or a local file called "nul". Empty progress lists show that
    // neither transfer got as far as reporting.
    EXPECT_EQ(read_bytes(tree->path("keep")), "decoy");
    EXPECT_FALSE(exists_no_follow(tree->path("up")));
    EXPECT_FALSE(std::filesystem::exists(local.path("nul")));
    EXPECT_TRUE(progress("nul-dl").empty());
    EXPECT_TRUE(progress("nul-ul").empty());
}

TEST_F(SturdySessions, overLongPathsAreRefusedWithAShortErrorAndTheSessionGoesOn) {
    // 1 << 20 is 1,048,576 bytes, far over the limit of 32768. The error must name the limit and
    // not repeat the path, or it would itself be a megabyte long.
    const std::string megabyte(1 << 20, 'a');
    const auto listed = list(tree->path(megabyte));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Invalid path: longer than 32768 bytes");
    EXPECT_LT(listed.error().size(), 1024u);
    ASSERT_NO_FATAL_FAILURE(expect_session_usable());

    // About what makes sftp-server exit: refused before it is sent.
    const auto removed = run("sftp_remove_remote_file", commands::sftp_remove_remote_file,
                             {{"path", "/" + std::string(300'000, 'b')}, {"deletionId", nullptr}});
    ASSERT_FALSE(removed);
    ASSERT_NO_FATAL_FAILURE(expect_session_usable());

    // Local paths have the lower limit: 5000 characters exceed 4096 but would still fit the 32768
    // allowed for remote paths.
    const auto local_long = run("sftp_create_local_dir", commands::sftp_create_local_dir,
                                {{"path", local.text(std::string(5000, 'c'))}});
    ASSERT_FALSE(local_long);
    EXPECT_EQ(local_long.error(), "Invalid path: longer than 4096 bytes");
}

TEST_F(SturdySessions, longValuesAreQuotedShortlyInErrorsAndLogs) {
    TransferLog logs;
    // Logged ahead of the long values and looked up after them, to show that their records did not
    // push earlier lines out.
    log::info("velmoxia::test", "an earlier line");
    // Long, but within the limits: it reaches the server, and its error quotes 256 characters of it.
    const std::string long_path = tree->path(std::string(30'000, 'x'));
    const auto listed = list(long_path);
    ASSERT_FALSE(listed);
    EXPECT_LT(listed.error().size(), 1024u) << listed.error().substr(0, 300);
    // The ellipsis character shows that the quoted path was shortened; the size check alone would
    // also pass if the path were left out.
    EXPECT_NE(listed.error().find("\u2026"), std::string::npos) << listed.error();
    const auto removed = run("sftp_remove_remote_file", commands::sftp_remove_remote_file,
                             {{"path", long_path}, {"deletionId", nullptr}});
    ASSERT_FALSE(removed);
    EXPECT_LT(removed.error().size(), 1024u);
    const auto megabyte = list(tree->path(std::string(1 << 20, 'y')));
    ASSERT_FALSE(megabyte);
    EXPECT_LT(megabyte.error().size(), 1024u);
    EXPECT_TRUE(logs.mentions("an earlier line")) << "no record emptied the log";
    ASSERT_NO_FATAL_FAILURE(expect_session_usable());
}

TEST_F(SturdySessions, aDeadSftpChannelIsOpenedAgainByTheNextCommand) {
    ASSERT_NO_FATAL_FAILURE(expect_session_usable());
    // The second round kills the channel that the first one had reopened, so recovery has to work
    // repeatedly.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Kept to watch the old channel close and to compare with the client in use after the
        // recovery.
        const auto client = sftp();
        ASSERT_GE(server->kill_processes_named(sftp_server_name()), 1u);
        // The next command must start only once the client knows that its channel is gone; sent
        // earlier, it could still go out on the dying channel.
        ASSERT_TRUE(eventually([&] { return client->is_closed(); })) << "the channel's end is seen";
        ASSERT_NO_FATAL_FAILURE(expect_session_usable());
        EXPECT_NE(sftp(), client) << "a new channel";
    }
}

TEST_F(SturdySessions, nameSearchIsLiteralButForWildcardsAndKeepsLineFeedsInNames) {
    tree->mkdir("s");
    // Each name has a neighbour that a wrong reading would hit: "[br]" as a character class would
    // match "bar" and "rb", and results split at line feeds would turn "line\nfeed" into "line"
    // and "feed".
    for (const char* name : {"a[br]b", "bar", "rb", "b", "x\\y", "xy", "line\nfeed", "line"}) {
        tree->write(std::string("s/") + name, "");
    }
    const auto search = [&](const std::string& text) {
        Json query = Json::object();
        query["session_id"] = id;
        query["base_path"] = tree->path("s");
        query["query"] = text;
        query["search_type"] = "filename";
        query["case_sensitive"] = true;
        auto hits = call("sftp_search_remote", commands::sftp_search_remote, Json{{"query", query}});
        std::vector<std::string> names;
        if (!hits) {
            // ASSERT macros return void and cannot be used in a lambda that returns a vector, so
            // the failure is recorded and an empty list returned.
            ADD_FAILURE() << text << ": " << hits.error();
            return names;
        }
        for (const auto& hit : *hits) names.push_back(hit["filename"].get<std::string>());
        // Sorted so that the comparisons do not depend on the order in which the server finds the
        // files.
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(search("[br]"), std::vector<std::string>{"a[br]b"});
    EXPECT_EQ(search("\\"), std::vector<std::string>{"x\\y"});
    EXPECT_EQ(search("line\nfeed"), std::vector<std::string>{"line\nfeed"});
    // The star also matches nothing, hence plain "line", and it runs across a line feed.
    EXPECT_EQ(search("line*"), (std::vector<std::string>{"line", "line\nfeed"}));
    // With a wildcard the pattern covers the whole name: "a[br]b" contains "]b" but is not a hit,
    // and "b" has no character for the question mark. Without one, as in "[br]" above, the text
    // may stand anywhere in the name.
    EXPECT_EQ(search("?b"), std::vector<std::string>{"rb"});
}

}  // namespace
}  // namespace velmoxia::testing
