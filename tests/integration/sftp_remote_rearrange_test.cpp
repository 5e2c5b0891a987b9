// Rename, move, copy, duplicate and links against a real OpenSSH server, with names that a shell
// would take apart if they were not quoted. Results are checked on the server's file system.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/sftp_remote_rig.h"

namespace velmoxia::testing {
namespace {

using commands::sftp_copy_remote_paths;
using commands::sftp_create_remote_symlink;
using commands::sftp_duplicate_remote_path;
using commands::sftp_move_remote_paths;
using commands::sftp_rename_remote;

// Names a shell would split, expand, run or read as options.
const std::vector<std::string> kAwkwardNames = {
    "it's", "two words", "$HOME", "a;touch pwned;b", "-rf", "line\nbreak", "`id`", "\"q\"",
};

// Sends the rename, move, copy, duplicate and symlink commands over one SSH session and checks
// names, contents, modes and links directly on the server's file system. The helpers only shape
// the request body, and the tests pass them full paths from the shared tree. Rename and move are
// answered with SFTP status texts, while copy, duplicate and symlink run cp or ln on the server,
// so their errors carry that program's own words. Names from kAwkwardNames go through move and
// copy, and expect_no_injection then looks for the file that a badly quoted name would have
// created.
class SftpRemoteRearrange : public RemoteTest {
  protected:
    Result<Json> rename(const std::string& from, const std::string& to) {
        return run("sftp_rename_remote", sftp_rename_remote, {{"oldPath", from}, {"newPath", to}});
    }
    Result<Json> move(const std::vector<std::string>& paths, const std::string& target) {
        return run("sftp_move_remote_paths", sftp_move_remote_paths,
                   {{"paths", paths}, {"targetDir", target}});
    }
    Result<Json> copy(const std::vector<std::string>& paths, const std::string& target) {
        return run("sftp_copy_remote_paths", sftp_copy_remote_paths,
                   {{"paths", paths}, {"targetDir", target}});
    }
    // A null new_name asks the command to make up the name of the copy itself.
    Result<Json> duplicate(const std::string& path, Json new_name = nullptr) {
        return run("sftp_duplicate_remote_path", sftp_duplicate_remote_path,
                   {{"path", path}, {"newName", new_name}});
    }
    Result<Json> symlink(const std::string& target, const std::string& link) {
        return run("sftp_create_remote_symlink", sftp_create_remote_symlink,
                   {{"target", target}, {"linkPath", link}});
    }
    // Nothing ran that a name held: no stray file in the tree or the login folder.
    void expect_no_injection() const {
        EXPECT_FALSE(exists_no_follow(tree->path("pwned")));
        // A command run over SSH starts in the login folder, so a relative "touch pwned" would
        // leave its file there and not in the tree.
        EXPECT_FALSE(exists_no_follow(tree->home() + "/pwned"));
    }
};

TEST_F(SftpRemoteRearrange, renameIsOneRequestWhoseAnswerIsTheServers) {
    tree->write("old name", "content");
    ASSERT_TRUE(rename(tree->path("old name"), tree->path("it's new")));
    EXPECT_EQ(read_file(tree->path("it's new")), "content");
    EXPECT_FALSE(exists_no_follow(tree->path("old name")));

    // Onto itself: the RENAME still goes out; OpenSSH refuses a target that exists.
    const auto onto_itself = rename(tree->path("it's new"), tree->path("it's new"));
    ASSERT_FALSE(onto_itself);
    EXPECT_EQ(onto_itself.error(), "Failed to rename remote item: Failure: Failure");
    // The refused rename must leave the file as it was, content included.
    EXPECT_EQ(read_file(tree->path("it's new")), "content");

    const auto missing = rename(tree->path("gone"), tree->path("elsewhere"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to rename remote item: No such file: No such file");

    const auto unknown = call("sftp_rename_remote", sftp_rename_remote,
                              {{"sessionId", "nope"}, {"oldPath", "/a"}, {"newPath", "/b"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'nope' not found");
}

TEST_F(SftpRemoteRearrange, moveStopsAtTheFirstFailureAndKeepsWhatMoved) {
    tree->mkdir("dest");
    tree->write("x", "1");
    tree->write("z", "3");
    // y was never created. x is moved before the failure and stays moved, and z comes after it and
    // is not tried.
    const auto moved = move({tree->path("x"), tree->path("y"), tree->path("z")}, tree->path("dest"));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Failed to rename remote item: No such file: No such file");
    EXPECT_EQ(read_file(tree->path("dest/x")), "1");
    EXPECT_TRUE(exists_no_follow(tree->path("z"))) << "entries after the failure are not tried";
    EXPECT_FALSE(exists_no_follow(tree->path("dest/z")));

    // Awkward names, a trailing slash on a folder, a target with trailing slashes.
    tree->mkdir("sub");
    // The trailing slash must not count as part of the name: the folder has to arrive as dest/sub,
    // not under an empty last component.
    std::vector<std::string> sources{tree->path("sub") + "/"};
    // Each file contains its own name, so a file that ended up under another name shows when it is
    // read back.
    for (const auto& name : kAwkwardNames) sources.push_back(tree->write(name, name));
    const auto all = move(sources, tree->path("dest") + "//");
    ASSERT_TRUE(all) << all.error();
    EXPECT_TRUE(std::filesystem::is_directory(tree->path("dest/sub")));
    for (const auto& name : kAwkwardNames) EXPECT_EQ(read_file(tree->path("dest/" + name)), name) << name;

    // Already there: nothing is sent, and with nothing to do even an unknown id succeeds.
    EXPECT_TRUE(move({tree->path("dest/x")}, tree->path("dest") + "/"));
    // An empty list is answered before the session is looked up, which is why the unknown id does
    // not matter here.
    const auto nothing = call("sftp_move_remote_paths", sftp_move_remote_paths,
                              {{"sessionId", "nope"}, {"paths", Json::array()}, {"targetDir", "/"}});
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_TRUE(nothing->is_null());
}

TEST_F(SftpRemoteRearrange, copyRunsOneQuotedCpForEveryItem) {
    tree->mkdir("backup's dir");
    tree->mkdir("src");
    tree->mkdir("src/inner");
    tree->write("src/inner/f", "deep", 0640);
    // The link is relative to its own folder, so the text "inner/f" stays valid in the copy. A cp
    // that followed links would leave a regular file instead.
    tree->link("inner/f", "src/link");
    std::vector<std::string> sources{tree->path("src")};
    // The source list holds the folder and all the awkward names, so one command line has to quote
    // every one of them correctly.
    for (const auto& name : kAwkwardNames) sources.push_back(tree->write(name, "copy of " + name));

    const auto copied = copy(sources, tree->path("backup's dir") + "/");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_TRUE(copied->is_null());
    const std::string dest = tree->path("backup's dir");
    for (const auto& name : kAwkwardNames) {
        EXPECT_EQ(read_file(dest + "/" + name), "copy of " + name) << name;
        EXPECT_TRUE(exists_no_follow(tree->path(name))) << "the source stays: " << name;
    }
    EXPECT_EQ(read_file(dest + "/src/inner/f"), "deep");
    EXPECT_EQ(mode_of(dest + "/src/inner/f"), 0640u) << "modes kept";
    EXPECT_TRUE(std::filesystem::is_symlink(dest + "/src/link")) << "links copied as links";
    EXPECT_EQ(std::filesystem::read_symlink(dest + "/src/link"), "inner/f");
    expect_no_injection();

    const auto missing = copy({tree->path("nothing here")}, dest);
    ASSERT_FALSE(missing);
    // rfind with position 0 tests for a prefix. What follows "cp: " is the program's own message,
    // so only the file name is looked for in it.
    EXPECT_EQ(missing.error().rfind("Failed to copy remote files: cp: ", 0), 0u) << missing.error();
    EXPECT_NE(missing.error().find("nothing here"), std::string::npos) << missing.error();

    const auto empty = call("sftp_copy_remote_paths", sftp_copy_remote_paths,
                            {{"sessionId", "nope"}, {"paths", Json::array()}, {"targetDir", "/"}});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->is_null());
    // With one path in the list the session is needed, and the same unknown id now fails.
    const auto unknown = call("sftp_copy_remote_paths", sftp_copy_remote_paths,
                              {{"sessionId", "nope"}, {"paths", {"/a"}}, {"targetDir", "/"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'nope' not found");
}

TEST_F(SftpRemoteRearrange, duplicateNamesTheCopyBesideTheSource) {
    struct Case {
        std::string source;
        Json new_name;
        std::string copy;
    };
    // The name is split at its last dot and " - Copy" goes in between: archive.tar.gz gives
    // "archive.tar" and ".gz". In .bashrc that dot comes first, so the part before it is empty;
    // Makefile has none and gets the suffix at the end. A new name of blanks counts as not given,
    // but a name with other characters keeps its trailing space.
    const std::vector<Case> cases = {
        {"archive.tar.gz", nullptr, "archive.tar - Copy.gz"},
        {".bashrc", nullptr, " - Copy.bashrc"},
        {"Makefile", nullptr, "Makefile - Copy"},
        {"it's $x;touch pwned.txt", nullptr, "it's $x;touch pwned - Copy.txt"},
        {"-rf", nullptr, "-rf - Copy"},
        {"line\nbreak.md", nullptr, "line\nbreak - Copy.md"},
        {"report.pdf", "b.txt", "b.txt"},
        {"report.pdf", "b.txt ", "b.txt "},  // the name as given
        {"notes.txt", "   ", "notes - Copy.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        tree->write(c.source, "of " + c.source);
        const auto made = duplicate(tree->path(c.source), c.new_name);
        ASSERT_TRUE(made) << made.error();
        // The answer is the full path of the copy, so a caller can find it without repeating the
        // naming rule.
        EXPECT_EQ(*made, tree->path(c.copy));
        EXPECT_EQ(read_file(tree->path(c.copy)), "of " + c.source);
    }

    tree->mkdir("site");
    tree->write("site/index.html", "<p>");
    // The slash at the end is dropped before the name is taken; otherwise there would be no last
    // component to build "site - Copy" from.
    const auto folder = duplicate(tree->root() + "/site/");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, tree->path("site - Copy"));
    EXPECT_EQ(read_file(tree->path("site - Copy/index.html")), "<p>");
    expect_no_injection();

    const auto missing = duplicate(tree->path("absent.txt"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Failed to duplicate remote path: cp: ", 0), 0u) << missing.error();

    // "/" has no last component, so no copy name can be formed. The error has no "cp: " in it
    // because the refusal is the command's own.
    const auto nameless = duplicate("/");
    ASSERT_FALSE(nameless) << "the root is never copied whole";
    EXPECT_EQ(nameless.error(), "Failed to duplicate remote path: no item name in '/'");
}

TEST_F(SftpRemoteRearrange, symlinkIsMadeByLnWithQuotedPaths) {
    tree->write("it's.txt", "t");
    // The link name holds shell syntax and ends in a space. The check for the name without that
    // space shows that it was not trimmed on the way.
    const auto made = symlink("it's.txt", tree->path("link $HOME;x "));
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->is_null());
    EXPECT_EQ(std::filesystem::read_symlink(tree->path("link $HOME;x ")), "it's.txt");
    EXPECT_FALSE(exists_no_follow(tree->path("link $HOME;x")));

    ASSERT_TRUE(symlink("../nowhere", tree->path("-dangling")));
    EXPECT_EQ(std::filesystem::read_symlink(tree->path("-dangling")), "../nowhere")
        << "targets are not checked";

    // The link path is an existing file. ln refuses to replace it, and the content read afterwards
    // proves that it survived.
    const auto taken = symlink("x", tree->path("it's.txt"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().rfind("Failed to create remote symlink: ln: ", 0), 0u) << taken.error();
    EXPECT_NE(taken.error().find("File exists"), std::string::npos) << taken.error();
    EXPECT_EQ(read_file(tree->path("it's.txt")), "t");

    const auto unknown = call("sftp_create_remote_symlink", sftp_create_remote_symlink,
                              {{"sessionId", "nope"}, {"target", "a"}, {"linkPath", "/tmp/b"}});
    ASSERT_FALSE(unknown);
    // An id without a session gets the text about FTP here, unlike the "not found" of the rename
    // and copy commands.
    EXPECT_EQ(unknown.error(), "Symlink creation is not supported on FTP sessions");
}

}  // namespace
}  // namespace velmoxia::testing
