/*
 * Exercises the local helpers that compute checksums, read the state of a git repository and open
 * an item in the default application. The git tests build a real repository with the installed git
 * and compare the reported status with it. The opener tests place a small script named xdg-open
 * first on PATH, which leaves its argument and process id in files for the test to read. Since
 * PATH belongs to the whole process, changes to it are held in ScopedEnv objects that last no
 * longer than the test.
 */
#include "local/tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "runtime/child_process.h"
#include "runtime/coro_test_support.h"
#include "local/paths.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace velmoxia::sftp {
namespace {

using runtime::testing::run_sync;
using velmoxia::testing::read_file;
using velmoxia::testing::ScopedEnv;
using velmoxia::testing::TempTree;
namespace fs = std::filesystem;

TEST(CalculateLocalChecksum, md5OnlyForExactlyLowerCaseMd5) {
    TempTree tree;
    tree.write("abc", "abc");
    tree.write("empty", "");
    // At 64 KiB a chunk this is 15 full chunks, 983,040 bytes, and a last one of 16,960, so both
    // the loop and a partial final read are covered.
    tree.write("million", std::string(1'000'000, 'a'));  // many 64 KiB chunks
    struct Case {
        const char* file;
        const char* algorithm;
        const char* digest;
    };
    // The algorithm text is matched exactly. "MD5", the empty text and "sha-256" all give the
    // SHA-256 digest instead of an error.
    const Case cases[] = {
        {"abc", "md5", "900150983cd24fb0d6963f7d28e17f72"},
        {"abc", "sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc", "MD5", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc", "", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"empty", "md5", "d41d8cd98f00b204e9800998ecf8427e"},
        {"million", "md5", "7707d6ae4e027c70eea2a935c2296f21"},
        {"million", "sha-256", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [file, algorithm, digest] : cases) {
        const auto result = run_sync(calculate_local_checksum(tree.text(file), algorithm));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(*result, digest) << file << " " << algorithm;
    }
    EXPECT_EQ(run_sync(calculate_local_checksum(tree.text("gone"), "md5")).error(),
              "File '" + tree.text("gone") + "' does not exist");
    // A folder can be opened for reading, and it is the read that fails with error 21. That is why
    // the message says "read" and not "open".
    tree.mkdir("folder");
    EXPECT_EQ(run_sync(calculate_local_checksum(tree.text("folder"), "md5")).error(),
              "Failed to read file: Is a directory (os error 21)");
}

// Runs git in `dir` for the test's own set-up; fails the test when it does not succeed.
void git(const fs::path& dir, std::vector<std::string> args) {
    // The identity is given on the command line, so commits work on a machine where git has no
    // user configured.
    std::vector<std::string> argv{"git", "-c", "user.name=Test", "-c", "user.email=test@example.com"};
    argv.insert(argv.end(), args.begin(), args.end());
    runtime::ChildOptions options;
    options.cwd = dir;
    auto output = run_sync(runtime::run_process(argv, options));
    // ASSERT macros return from this helper alone. The calling test is marked as failed but goes
    // on with its next line.
    ASSERT_TRUE(output.ok()) << output.error();
    ASSERT_EQ(output->exit_code, 0) << output->err;
}

// Gives each test a fresh repository with a single commit on main holding two tracked files, so
// whatever a status reports was changed by that test.
class LocalGitStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        repo = tree.mkdir("repo");
        // Naming the branch keeps the result independent of the default branch configured on the
        // machine.
        git(repo, {"init", "-q", "-b", "main"});
        tree.write("repo/tracked.txt", "one\n");
        tree.write("repo/sub/kept.c", "int x;\n");
        git(repo, {"add", "."});
        git(repo, {"commit", "-q", "-m", "first"});
        root = clean_local_path(fs::canonical(repo));
    }
    TempTree tree;
    fs::path repo;
    std::string root;
};

TEST_F(LocalGitStatus, branchRootAndChangedFiles) {
    tree.write("repo/tracked.txt", "two\n");
    tree.write("repo/sub/new.txt", "n");
    tree.write("repo/staged.txt", "s");
    git(repo, {"add", "staged.txt"});

    const GitRepoStatus status = run_sync(get_local_git_status(tree.text("repo")));
    EXPECT_TRUE(status.is_repo);
    EXPECT_EQ(status.root, root);
    EXPECT_EQ(status.branch, "main");
    // A changed file is entered under its path from the repository root, its absolute path and its
    // bare name. For sub/new.txt these are three keys; for a file at the top the first and last
    // coincide, leaving two. That makes 2 + 3 + 2 = 7 entries.
    const GitFileStatuses expected{
        {"tracked.txt", "modified"},      {root + "/tracked.txt", "modified"},
        {"sub/new.txt", "untracked"},     {root + "/sub/new.txt", "untracked"},
        {"new.txt", "untracked"},         {"staged.txt", "staged"},
        {root + "/staged.txt", "staged"},
    };
    EXPECT_EQ(status.files, expected);

    // The path of a file works as well as that of a folder, and the root reported is the
    // repository's, not sub.
    const GitRepoStatus of_file = run_sync(get_local_git_status(tree.text("repo/sub/kept.c")));
    EXPECT_TRUE(of_file.is_repo);
    EXPECT_EQ(of_file.root, root);
}

TEST_F(LocalGitStatus, detachedHeadReportsTheShortCommit) {
    git(repo, {"checkout", "-q", "--detach"});
    // How many digits a short commit id has is git's decision, so the expected value is asked from
    // git. Its output ends in a newline, which the comparison adds to the branch.
    auto head = run_sync(runtime::run_process({"git", "-C", repo.string(), "rev-parse", "--short", "HEAD"}));
    ASSERT_TRUE(head.ok());
    const GitRepoStatus status = run_sync(get_local_git_status(tree.text("repo")));
    EXPECT_TRUE(status.is_repo);
    ASSERT_TRUE(status.branch.has_value());
    EXPECT_EQ(*status.branch + "\n", head->out);
    EXPECT_TRUE(status.files.empty());
}

// A repository's own configuration can name a program that git starts during a status query.
// Asking for the status of a folder must not run it, so the program here leaves a marker file when
// started.
TEST_F(LocalGitStatus, theRepositorysFsmonitorProgramIsNeverRun) {
    const auto marker = tree.path("marker");
    const auto hook = tree.write("hook.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(hook, fs::perms(0755));
    git(repo, {"config", "core.fsmonitor", hook.string()});
    tree.write("repo/tracked.txt", "changed\n");

    // Plain git does run it, so the check below means something.
    git(repo, {"status", "--porcelain=v1"});
    ASSERT_TRUE(fs::exists(marker)) << "git did not run the configured fsmonitor program";
    // The plain git run has just created the marker. It must go, or the final check would see that
    // one.
    fs::remove(marker);

    const GitRepoStatus status = run_sync(get_local_git_status(tree.text("repo")));
    EXPECT_TRUE(status.is_repo);
    // The change must still be found with the monitor program left out.
    EXPECT_EQ(status.files.at("tracked.txt"), "modified");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(LocalGitStatusOutside, missingPathsAndPlainFoldersAreNotRepositories) {
    TempTree tree;
    tree.mkdir("plain");
    for (const std::string& path : {tree.text("plain"), tree.text("missing")}) {
        const GitRepoStatus status = run_sync(get_local_git_status(path));
        EXPECT_FALSE(status.is_repo) << path;
        EXPECT_EQ(status.root, std::nullopt);
        EXPECT_EQ(status.branch, std::nullopt);
        EXPECT_TRUE(status.files.empty());
    }
    // The folder named here was never created, so git cannot be found. The answer is again "not a
    // repository", and there is no separate error for the caller to handle.
    ScopedEnv no_git("PATH", tree.text("empty-path"));
    EXPECT_FALSE(run_sync(get_local_git_status(tree.text("plain"))).is_repo);
}

// A stand-in opener on PATH that writes down what it was given and its own pid.
class DefaultAppOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        // The script writes the argument to a temporary name and moves it into place as its last
        // step. Once "arg" exists, its content is complete and "pid" has been written too, so a
        // test may read both without further waiting.
        const auto stub =
            tree.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + tree.text("arg.tmp") +
                                           "'\necho $$ > '" + tree.text("pid") + "'\nmv '" +
                                           tree.text("arg.tmp") + "' '" + tree.text("arg") + "'\n");
        fs::permissions(stub, fs::perms(0755));
        // The stub's folder comes first so that it wins over an installed xdg-open. The system
        // folders stay on PATH because the script itself needs mv.
        path = std::make_unique<ScopedEnv>("PATH", tree.text("bin") + ":/usr/bin:/bin");
    }

    // What the opener received, once it has run.
    std::string received() {
        // The opener is a separate process that may finish after the call has returned, so its
        // file is polled for up to five seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!fs::exists(tree.path("arg")) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string arg = read_file(tree.path("arg"));
        // Removing the file makes the next call in the same test wait for a new one instead of
        // reading the old argument again.
        fs::remove(tree.path("arg"));
        return arg;
    }

    // Declared before path and so destroyed after it: the PATH override ends while the folder it
    // names is still there.
    TempTree tree;
    // Held by pointer because the override can be made only in SetUp, once the script is in place.
    std::unique_ptr<ScopedEnv> path;
};

TEST_F(DefaultAppOpener, receivesTheNormalisedPathAndIsReaped) {
    ASSERT_TRUE(open_in_default_app(tree.text("dir//file.txt")).ok());
    EXPECT_EQ(received(), tree.text("dir/file.txt"));

    const std::string pid = read_file(tree.path("pid"));
    ASSERT_FALSE(pid.empty());
    // The pid file ends in a newline, which is cut off here. A process that has ended keeps its
    // /proc entry until its parent waits for it, so the entry's disappearance shows that the
    // opener was reaped.
    const fs::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fs::exists(proc) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(fs::exists(proc)) << "the opener was left as a zombie";
}

TEST_F(DefaultAppOpener, emptyPathOpensTheHomeFolderAndWebLinksPassUnchanged) {
    ASSERT_TRUE(open_in_default_app("").ok());
    EXPECT_EQ(received(), get_default_local_path());
    // The double slash must survive in a web link, whereas the same pair in a local path is
    // collapsed to one.
    ASSERT_TRUE(open_in_default_app("https://example.com/a//b").ok());
    EXPECT_EQ(received(), "https://example.com/a//b");
}

TEST_F(DefaultAppOpener, aMissingOpenerIsReported) {
    // Overrides the PATH set up by the fixture for the rest of this test. The error 2 in the
    // message is about the opener program, not about "/tmp".
    ScopedEnv nothing("PATH", tree.text("empty-path"));
    EXPECT_EQ(open_in_default_app("/tmp").error(),
              "Failed to open file: No such file or directory (os error 2)");
}

TEST(WslDistros, emptyOnLinux) { EXPECT_TRUE(get_wsl_distros().empty()); }

}  // namespace
}  // namespace velmoxia::sftp
