// Creating remote files and folders against a real OpenSSH server; the folder tests count the
// MKDIR requests in the server's own request log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/sftp_remote_rig.h"
#include "remote/paths.h"

namespace velmoxia::testing {
namespace {

using commands::sftp_batch_create_remote_dirs;
using commands::sftp_create_remote_dir;
using commands::sftp_create_remote_file;

// Each helper hands run() only the command's own fields and no session id. A test that needs an
// unknown session uses call() and passes its own sessionId.
class SftpRemoteCreate : public RemoteTest {
  protected:
    Result<Json> create_file(const std::string& path, Json overwrite) {
        Json fields = {{"path", path}};
        // A discarded value stands for a key that is left out, so a missing overwrite and an
        // explicit null can be tested as separate cases.
        if (!overwrite.is_discarded()) fields["overwrite"] = overwrite;
        return run("sftp_create_remote_file", sftp_create_remote_file, fields);
    }
    Result<Json> create_dir(const std::string& path) {
        return run("sftp_create_remote_dir", sftp_create_remote_dir, {{"path", path}});
    }
    // Takes a size read earlier from mkdirs_sent() and returns what was logged after it: with
    // count 3 and five entries, the last two. The count is capped at the log's size, because
    // erasing past the end would be undefined; a count that is too large gives an empty list.
    std::vector<std::string> mkdirs_since(std::size_t count) const {
        auto all = mkdirs_sent();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())));
        return all;
    }
    Result<Json> batch(const std::vector<std::string>& paths) {
        return run("sftp_batch_create_remote_dirs", sftp_batch_create_remote_dirs, {{"paths", paths}});
    }
};

TEST_F(SftpRemoteCreate, createFileWithAndWithoutOverwrite) {
    const auto fresh = create_file(tree->path("new.txt"), Json(Json::value_t::discarded));
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_TRUE(fresh->is_null());
    EXPECT_EQ(read_file(tree->path("new.txt")), "");

    // 1 MiB of content, so that a refused call which still truncated the file would show up in the
    // size check after the loop.
    tree->write("full.bin", std::string(1 << 20, 'z'));
    // False, null and a missing key must all refuse to overwrite.
    for (const Json& refusing : {Json(false), Json(nullptr), Json(Json::value_t::discarded)}) {
        const auto kept = create_file(tree->path("full.bin"), refusing);
        ASSERT_FALSE(kept) << refusing.dump();
        EXPECT_EQ(kept.error(),
                  fmt::format("File '{}' already exists on remote server", tree->path("full.bin")));
    }
    EXPECT_EQ(std::filesystem::file_size(tree->path("full.bin")), 1u << 20);

    ASSERT_TRUE(create_file(tree->path("full.bin"), true));
    EXPECT_EQ(std::filesystem::file_size(tree->path("full.bin")), 0u) << "overwrite empties the file";

    tree->mkdir("folder");
    // A folder holding the name is refused with the same "File ... already exists" text as a file.
    const auto folder = create_file(tree->path("folder"), false);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), fmt::format("File '{}' already exists on remote server", tree->path("folder")));

    // The path is used unchanged: a name beginning with a blank keeps it.
    ASSERT_TRUE(create_file(tree->root() + "/ lead", false));
    EXPECT_TRUE(exists_no_follow(tree->root() + "/ lead"));

    // Overwrite is true here, yet the call fails because the parents are missing: creating a file
    // does not make folders on the way, unlike create_dir.
    const auto nowhere = create_file(tree->path("no/such/file"), true);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), fmt::format("Failed to create remote file '{}': No such file: No such file",
                                           tree->path("no/such/file")));
}

TEST_F(SftpRemoteCreate, createDirMakesParentsAndCountsItsRequests) {
    log_requests();
    // A fatal failure inside a helper only returns from that helper, so the test has to stop
    // itself before relying on the log.
    if (HasFatalFailure()) return;

    const std::string deep = tree->path("x/y/z");
    // The trailing slashes must not reach the server: the expected requests below name the path
    // without them.
    ASSERT_TRUE(create_dir(deep + "//"));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    std::vector<std::string> expected{deep};  // refused: x is missing; then every prefix
    // The prefixes have to take in the full path itself. Its first MKDIR was refused, so only a
    // second one, sent after its parents, can make the folder.
    for (const auto& prefix : sftp::remote_dir_prefixes(deep)) expected.push_back(prefix);
    // Compares the whole log in order, so no other MKDIR may come before this point in the test.
    EXPECT_EQ(mkdirs_sent(), expected);

    // An existing folder: one refused MKDIR of the whole path and one per prefix, then success.
    const auto before = mkdirs_sent().size();
    const auto again = create_dir(deep);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->is_null());
    // The log keeps growing, so only the difference from the earlier size belongs to this call.
    EXPECT_EQ(mkdirs_sent().size() - before, 1 + sftp::remote_dir_prefixes(deep).size());

    // Nothing to create: nothing is sent.
    const auto sent = mkdirs_sent().size();
    for (const char* nothing : {"", "/", "///"}) {
        const auto result = create_dir(nothing);
        ASSERT_TRUE(result) << nothing << ": " << result.error();
        EXPECT_TRUE(result->is_null());
    }
    EXPECT_EQ(mkdirs_sent().size(), sent);

    // Backslashes and blanks are characters of a name: one folder, named exactly so.
    ASSERT_TRUE(create_dir(tree->root() + "/w\\v "));
    EXPECT_TRUE(std::filesystem::is_directory(tree->path("w\\v ")));
    // If the backslash were taken as a separator, a folder "w" would stand here with "v " inside
    // it.
    EXPECT_FALSE(exists_no_follow(tree->path("w")));
}

TEST_F(SftpRemoteCreate, createDirFailsWhenTheFolderDoesNotStand) {
    // /root is closed to the account: every MKDIR is refused and nothing is made.
    const auto denied = create_dir("/root/velmoxia-denied");
    ASSERT_FALSE(denied);
    EXPECT_EQ(
        denied.error(),
        "Failed to create remote directory '/root/velmoxia-denied': Permission denied: Permission denied");
    EXPECT_FALSE(exists_no_follow("/root/velmoxia-denied"));

    tree->write("plain", "p");
    // MKDIR is refused for an existing file just as for an existing folder, so a refusal alone
    // cannot decide the result; what stands at the path must count too.
    const auto file = create_dir(tree->path("plain"));
    ASSERT_FALSE(file) << "a file of that name is not a folder";
    // rfind with position 0 tests for a prefix; the server's reason after the colon is left open.
    EXPECT_EQ(
        file.error().rfind(fmt::format("Failed to create remote directory '{}': ", tree->path("plain")), 0),
        0u)
        << file.error();
}

TEST_F(SftpRemoteCreate, batchSendsParentsFirstAndNothingTwice) {
    log_requests();
    if (HasFatalFailure()) return;
    const auto u = tree->path("u");

    // The paths are given deepest first but must go out parents first. Each MKDIR then succeeds at
    // once, and no prefixes are needed.
    ASSERT_TRUE(batch({u + "/a/b", u + "/a", u}));
    EXPECT_EQ(mkdirs_sent(), (std::vector<std::string>{u, u + "/a", u + "/a/b"})) << "exactly three MKDIRs";
    EXPECT_TRUE(std::filesystem::is_directory(u + "/a/b"));

    auto before = mkdirs_sent().size();
    // x does not exist yet, so the one MKDIR of x/y is refused and its prefixes follow.
    ASSERT_TRUE(batch({tree->path("x/y/"), tree->path("x/y")}));
    auto sent = mkdirs_since(before);
    std::vector<std::string> expected{tree->path("x/y")};
    for (const auto& prefix : sftp::remote_dir_prefixes(tree->path("x/y"))) expected.push_back(prefix);
    EXPECT_EQ(sent, expected) << "x/y/ is the same folder as x/y and is not sent again";

    // The baseline is read again; otherwise the MKDIRs of the batch above would be counted here
    // too.
    before = mkdirs_sent().size();
    // p is missing, so p/q is refused first and then made through its prefixes. By the time p/r is
    // sent its parent stands, and a single MKDIR is enough.
    ASSERT_TRUE(batch({tree->path("p/q"), tree->path("p/r")}));
    sent = mkdirs_since(before);
    expected = {tree->path("p/q")};
    // The tried set lives for one call: the prefixes above the tree go out again in this batch.
    for (const auto& prefix : sftp::remote_dir_prefixes(tree->path("p/q"))) expected.push_back(prefix);
    expected.push_back(tree->path("p/r"));
    EXPECT_EQ(sent, expected) << "p is made once; p/r succeeds at once";
    EXPECT_TRUE(std::filesystem::is_directory(tree->path("p/r")));

    // Refusals are not reported.
    ASSERT_TRUE(batch({"/root/velmoxia-denied/a"}));
}

TEST_F(SftpRemoteCreate, emptyBatchSucceedsBeforeAnyLookup) {
    // The session id is unknown, so success shows that an empty list is answered before the
    // session is looked up.
    const auto empty = call("sftp_batch_create_remote_dirs", sftp_batch_create_remote_dirs,
                            {{"sessionId", "unknown"}, {"paths", Json::array()}});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->is_null());
    // The same unknown id with one path does fail, which shows that the success above came from
    // the empty list.
    const auto unknown = call("sftp_batch_create_remote_dirs", sftp_batch_create_remote_dirs,
                              {{"sessionId", "unknown"}, {"paths", {"/a"}}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'unknown' not found");
}

}  // namespace
}  // namespace velmoxia::testing
