// Deleting remote files and folders against a real OpenSSH server: the folder paths that are refused,
// the walk's requests as the server saw them, links that lead out of the tree, cancellation while a
// walk or a request is running, rm -rf and what it has to prove before it counts, and names a shell
// or a path rule could take apart. Results are checked on the server's file system.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/remote_delete.h"
#include "integration/sftp_remote_rig.h"
#include "base/log.h"
#include "remote/delete.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;
using commands::sftp_remove_remote_dir;
using commands::sftp_remove_remote_file;
using Clock = std::chrono::steady_clock;

constexpr const char* kCancelled = "Deletion cancelled by user";

// Every log line written while it lives, in a file of its own.
class LogCapture {
  public:
    LogCapture() : facility_(std::make_shared<log::Facility>(dir_.path(), nullptr)) {
        if (!facility_->start()) throw std::runtime_error("log facility did not start");
        log::install(facility_);
    }
    ~LogCapture() { log::install(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::string text() const { return read_file(facility_->file_path()); }
    // True when a line of this level ends with exactly `message`.
    [[nodiscard]] bool has(std::string_view level, const std::string& message) const {
        return text().find(fmt::format("[{}] {}\n", level, message)) != std::string::npos;
    }

  private:
    TempDir dir_;
    std::shared_ptr<log::Facility> facility_;
};

[[nodiscard]] std::size_t entries_in(const std::string& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++count;
    return count;
}

class SftpRemoteDelete : public RemoteTest {
  protected:
    Result<Json> remove_dir(const std::string& path, Json deletion_id = nullptr, Json fast = nullptr) {
        return run("sftp_remove_remote_dir", sftp_remove_remote_dir,
                   {{"path", path}, {"deletionId", std::move(deletion_id)}, {"useFastRm", std::move(fast)}});
    }
    Result<Json> remove_file(const std::string& path, Json deletion_id = nullptr) {
        return run("sftp_remove_remote_file", sftp_remove_remote_file,
                   {{"path", path}, {"deletionId", std::move(deletion_id)}});
    }

    // The engine's SSH folder removal with a stand-in for the remote command.
    Result<void> remove_over_ssh(sftp::RemoteCommandRunner runner, const std::string& folder) {
        return run_on_workers(sftp::remove_remote_dir_over_ssh(std::move(runner), sftp(), folder, true,
                                                               harness.state, std::nullopt));
    }

    // From here on the server logs every request it carries out at VERBOSE, which names each RMDIR,
    // REMOVE, OPENDIR and STAT with its path. Restarts the server and reconnects.
    void log_verbose_requests() { log_requests("VERBOSE"); }

    // "rmdir P", "remove P", "opendir P", "stat P" for each such request since log_verbose_requests.
    [[nodiscard]] std::vector<std::string> requests_seen() const {
        const std::pair<std::string, std::string> kinds[] = {
            {"rmdir name \"", "rmdir"}, {"remove name \"", "remove"}, {"opendir \"", "opendir"},
            {"stat name \"", "stat"}};
        std::ifstream in(request_log);
        std::vector<std::string> seen;
        std::string line;
        while (std::getline(in, line)) {
            for (const auto& [head, kind] : kinds) {
                const auto at = line.find(head);
                if (at == std::string::npos) continue;
                if (kind == "stat" && at > 0 && line[at - 1] != ' ') break;  // lstat, setstat
                const auto start = at + head.size();
                const auto end = line.find('"', start);
                seen.push_back(kind + " " + line.substr(start, end - start));
                break;
            }
        }
        return seen;
    }
};

// ---- refusals -----------------------------------------------------------------------------------------

TEST_F(SftpRemoteDelete, rootAndAliasesOfOtherFoldersAreRefusedBeforeTheSessionIsLookedUp) {
    LogCapture logs;
    const char* paths[] = {"/", "///", "", "..", "/.", "/./", "/tmp/..", "./"};
    for (const char* path : paths) {
        for (const Json& fast : {Json(nullptr), Json(true)}) {
            const auto refused = call("sftp_remove_remote_dir", sftp_remove_remote_dir,
                                      {{"sessionId", "nope"}, {"path", path}, {"deletionId", "del-1"},
                                       {"useFastRm", fast}});
            ASSERT_FALSE(refused) << "'" << path << "'";
            EXPECT_EQ(refused.error(), "Cannot delete root or empty directory") << "'" << path << "'";
        }
    }
    // Blanks and backslashes are characters of a name: such a folder is one of its own.
    for (const char* path : {"\\", " ", " . ", "\t.\n", ". /"}) {
        const auto looked_up = call("sftp_remove_remote_dir", sftp_remove_remote_dir,
                                    {{"sessionId", "nope"}, {"path", path}, {"deletionId", "del-1"}});
        ASSERT_FALSE(looked_up) << "'" << path << "'";
        EXPECT_EQ(looked_up.error(), "Session 'nope' not found") << "'" << path << "'";
    }
    EXPECT_TRUE(logs.has("DEBUG", "[VELMOXIA_BACKEND] Error: Cannot delete root or empty directory"));
    EXPECT_TRUE(logs.has("DEBUG",
                         "[VELMOXIA_BACKEND] sftp_remove_remote_dir: session=nope, path='///', clean_path='', "
                         "use_fast_rm=Some(true), deletion_id=Some(\"del-1\")"));

    // Through the real session: a folder's ".." is its parent, and nothing of the parent goes.
    tree->mkdir("sub");
    tree->write("sub/keep.txt", "k");
    tree->write("keep.txt", "k");
    for (const Json& fast : {Json(false), Json(true)}) {
        const auto parent = remove_dir(tree->path("sub/.."), nullptr, fast);
        ASSERT_FALSE(parent);
        EXPECT_EQ(parent.error(), "Cannot delete root or empty directory");
        const auto itself = remove_dir(tree->path("sub/."), nullptr, fast);
        ASSERT_FALSE(itself);
        EXPECT_EQ(itself.error(), "Cannot delete root or empty directory");
    }
    EXPECT_EQ(read_file(tree->path("sub/keep.txt")), "k");
    EXPECT_EQ(read_file(tree->path("keep.txt")), "k");

    // The walk's own guard.
    for (const std::string& path : std::vector<std::string>{".", "./", tree->path("sub/.."), "/"}) {
        const auto walked = run_on_workers(
            sftp::remove_remote_dir_recursive_with_cancel(sftp(), path, harness.state, std::nullopt));
        ASSERT_FALSE(walked) << path;
        EXPECT_EQ(walked.error(), "Cannot delete root or special directory") << path;
    }
    // A folder named dot-blank is a folder of its own, and goes alone.
    tree->mkdir(". ");
    tree->write(". /x", "x");
    const auto blank_dot = remove_dir(tree->path(". /"));
    ASSERT_TRUE(blank_dot) << blank_dot.error();
    EXPECT_FALSE(exists_no_follow(tree->path(". ")));
    EXPECT_EQ(read_file(tree->path("sub/keep.txt")), "k");
}

TEST_F(SftpRemoteDelete, aMarkedIdStopsBothCommandsBeforeAnythingIsSentAndStaysUntilTheReset) {
    LogCapture logs;
    tree->mkdir("d");
    tree->write("f.txt", "f");
    harness.state->cancel_transfer("del-9-zzzzz");
    for (const std::string& session_id : std::vector<std::string>{"nope", id}) {
        const auto dir = call("sftp_remove_remote_dir", sftp_remove_remote_dir,
                              {{"sessionId", session_id}, {"path", tree->path("d")}, {"deletionId", "del-9-zzzzz"}});
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error(), kCancelled);
        const auto file = call("sftp_remove_remote_file", sftp_remove_remote_file,
                               {{"sessionId", session_id}, {"path", tree->path("f.txt")}, {"deletionId", "del-9-zzzzz"}});
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), kCancelled);
    }
    EXPECT_TRUE(exists_no_follow(tree->path("d")));
    EXPECT_TRUE(exists_no_follow(tree->path("f.txt")));
    EXPECT_TRUE(logs.has("DEBUG", "[VELMOXIA_BACKEND] Deletion was cancelled by user: del-9-zzzzz"));
    EXPECT_TRUE(logs.has("DEBUG", "[VELMOXIA_BACKEND] File deletion cancelled by user: del-9-zzzzz"));

    harness.state->reset_cancel_all();
    ASSERT_TRUE(remove_dir(tree->path("d"), "del-9-zzzzz"));
    ASSERT_TRUE(remove_file(tree->path("f.txt"), "del-9-zzzzz"));
    EXPECT_FALSE(exists_no_follow(tree->path("d")));
    EXPECT_FALSE(exists_no_follow(tree->path("f.txt")));
}

// ---- the file command ---------------------------------------------------------------------------------

TEST_F(SftpRemoteDelete, theFileCommandIsOneRemoveOfThePathAsGivenAndPassesTheServersRefusal) {
    LogCapture logs;
    tree->write("a b.txt", "x");
    // Blanks around it and backslashes are characters of a name: this path names no file here.
    std::string windows_form = tree->path("a b.txt");
    std::replace(windows_form.begin(), windows_form.end(), '/', '\\');
    ASSERT_FALSE(remove_file("  " + windows_form + "\n"));
    EXPECT_TRUE(exists_no_follow(tree->path("a b.txt")));
    ASSERT_TRUE(remove_file(tree->path("a b.txt")));
    EXPECT_FALSE(exists_no_follow(tree->path("a b.txt")));
    EXPECT_TRUE(logs.has("DEBUG", fmt::format("[VELMOXIA_BACKEND] sftp_remove_remote_file: session={}, "
                                              "path='{}', deletion_id=None",
                                              id, tree->path("a b.txt"))));
    EXPECT_TRUE(logs.has("DEBUG", "[VELMOXIA_BACKEND] SFTP remove_file result: Ok(())"));

    const auto missing = remove_file(tree->path("gone"), "del-2-aaaaa");
    ASSERT_FALSE(missing);
    const std::string cause =
        fmt::format("Failed to remove remote file '{}': No such file: No such file", tree->path("gone"));
    EXPECT_EQ(missing.error(), cause);
    EXPECT_TRUE(logs.has("DEBUG", fmt::format("[VELMOXIA_BACKEND] SFTP remove_file result: Err(\"{}\")", cause)));

    // No root check: the server's answer comes back.
    const auto root = remove_file("/");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().rfind("Failed to remove remote file '/': ", 0), 0U) << root.error();

    // A link goes as a link.
    tree->mkdir("target");
    tree->write("target/t.txt", "t");
    tree->link(tree->path("target"), "link");
    ASSERT_TRUE(remove_file(tree->path("link")));
    EXPECT_FALSE(exists_no_follow(tree->path("link")));
    EXPECT_EQ(read_file(tree->path("target/t.txt")), "t");

    const auto unknown = call("sftp_remove_remote_file", sftp_remove_remote_file,
                              {{"sessionId", "nope"}, {"path", "/x"}, {"deletionId", nullptr}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'nope' not found");
    EXPECT_TRUE(logs.has("DEBUG", "[VELMOXIA_BACKEND] Error: Session 'nope' not found"));
}

TEST_F(SftpRemoteDelete, aMarkWhileTheRemoveIsInFlightAnswersWithinTheWatchInterval) {
    LogCapture logs;
    tree->write("f.txt", "x");
    ASSERT_TRUE(remove_file(tree->path("absent-but-opens-the-channel"))
                    .error()
                    .starts_with("Failed to remove remote file"));
    server->pause_connections();
    Result<Json> answer = Json(nullptr);
    std::atomic<Clock::time_point> answered{};
    std::thread worker([&] {
        answer = remove_file(tree->path("f.txt"), "del-7-inflt");
        answered = Clock::now();
    });
    std::this_thread::sleep_for(300ms);
    harness.state->cancel_all();  // no effect on deletions
    std::this_thread::sleep_for(200ms);
    const auto marked = Clock::now();
    harness.state->cancel_transfer("del-7-inflt");
    worker.join();
    server->resume_connections();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kCancelled);
    EXPECT_LT(answered.load() - marked, 5s);  // at the mark, not at the request's own limit
    EXPECT_TRUE(logs.has("DEBUG", "[VELMOXIA_BACKEND] SFTP remove_file cancelled by user: Some(\"del-7-inflt\")"));
    // The channel goes on working; the abandoned reply was dropped.
    harness.state->reset_cancel_all();
    EXPECT_TRUE(remove_file(tree->path("f.txt")) || !exists_no_follow(tree->path("f.txt")));
    EXPECT_FALSE(exists_no_follow(tree->path("f.txt")));
}

// ---- the walk -----------------------------------------------------------------------------------------

TEST_F(SftpRemoteDelete, theWalkSendsItsRequestsDepthFirstInTheServersListingOrder) {
    log_verbose_requests();
    if (HasFatalFailure()) return;
    const std::string top = tree->mkdir("order");
    tree->write("order/a.txt", "a");
    tree->mkdir("order/sub");
    tree->write("order/sub/b.txt", "b");
    tree->write("order/c.txt", "c");
    const std::string empty = tree->mkdir("empty");

    // The server reads the folder the way this process does: same file system, same order.
    std::vector<std::string> expected = {"rmdir " + top, "opendir " + top};
    for (const auto& entry : std::filesystem::directory_iterator(top)) {
        const std::string child = top + "/" + entry.path().filename().string();
        if (entry.path().filename() == "sub") {
            expected.insert(expected.end(), {"rmdir " + child, "opendir " + child, "remove " + child + "/b.txt",
                                             "rmdir " + child});
        } else {
            expected.push_back("remove " + child);
        }
    }
    expected.push_back("rmdir " + top);
    expected.push_back("rmdir " + empty);  // an empty folder: one RMDIR and no listing

    LogCapture logs;
    const auto removed = remove_dir(top + "/", "del-1-order", false);
    ASSERT_TRUE(removed) << removed.error();
    ASSERT_TRUE(remove_dir(empty));
    EXPECT_FALSE(exists_no_follow(top));
    EXPECT_FALSE(exists_no_follow(empty));
    EXPECT_EQ(requests_seen(), expected);
    EXPECT_TRUE(logs.has("DEBUG", fmt::format("[VELMOXIA_BACKEND] sftp_remove_remote_dir: session={}, path='{}/', "
                                              "clean_path='{}', use_fast_rm=Some(false), deletion_id=Some(\"del-1-order\")",
                                              id, top, top)));
    EXPECT_TRUE(logs.has("DEBUG", fmt::format("[VELMOXIA_BACKEND] remove_remote_dir result for '{}': Ok(())", top)));
}

TEST_F(SftpRemoteDelete, aFailingStepEndsTheWalkWithItsOwnTextAndLeavesTheRest) {
    LogCapture logs;
    // Not there at all: both RMDIRs and the listing fail.
    const std::string gone = tree->path("gone");
    const auto missing = remove_dir(gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fmt::format("Failed to remove remote directory '{}': No such file: No such file "
                                           "(read error: No such file: No such file)",
                                           gone));
    EXPECT_TRUE(logs.has("WARN", fmt::format("Failed to read remote directory '{}': No such file: No such file", gone)));

    // Three levels down, a folder the account may not change: its file stays, and so does every
    // parent; the failure comes back unchanged.
    tree->mkdir("top");
    tree->mkdir("top/one");
    tree->mkdir("top/one/two");
    tree->write("top/one/two/stuck.txt", "s");
    ::chmod(tree->path("top/one/two").c_str(), 0555);
    const auto stuck = remove_dir(tree->path("top"));
    ::chmod(tree->path("top/one/two").c_str(), 0755);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(), fmt::format("Failed to remove remote file '{}': Permission denied: Permission denied",
                                         tree->path("top/one/two/stuck.txt")));
    EXPECT_TRUE(exists_no_follow(tree->path("top/one/two/stuck.txt")));
}

TEST_F(SftpRemoteDelete, aLinkInsideTheTreeGoesAsALinkAndWhatItPointsToStays) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "rm -rf" : "walk");
        tree->mkdir("outside");
        tree->write("outside/keep.txt", "keep");
        tree->mkdir("outside/inner");
        tree->write("outside/inner/deep.txt", "deep");
        tree->write("outside-file.txt", "file");
        tree->mkdir("victim");
        tree->mkdir("victim/sub");
        tree->write("victim/sub/x.txt", "x");
        tree->link(tree->path("outside"), "victim/to-outside");
        tree->link("../../outside", "victim/sub/relative-to-outside");
        tree->link(tree->path("outside-file.txt"), "victim/to-file");
        tree->link(tree->path("nowhere"), "victim/dangling");

        const auto removed = remove_dir(tree->path("victim"), nullptr, fast);
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_FALSE(exists_no_follow(tree->path("victim")));
        EXPECT_EQ(read_file(tree->path("outside/keep.txt")), "keep");
        EXPECT_EQ(read_file(tree->path("outside/inner/deep.txt")), "deep");
        EXPECT_EQ(read_file(tree->path("outside-file.txt")), "file");
        std::filesystem::remove_all(tree->path("outside"));
        std::filesystem::remove(tree->path("outside-file.txt"));
    }
}

TEST_F(SftpRemoteDelete, aDeepTreeIsWalkedToTheBottom) {
    std::string relative = "deep";
    tree->mkdir(relative);
    for (int level = 0; level < 400; ++level) {
        relative += "/d";
        tree->mkdir(relative);
    }
    tree->write(relative + "/bottom.txt", "b");
    const auto removed = remove_dir(tree->path("deep"));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(exists_no_follow(tree->path("deep")));
}

TEST_F(SftpRemoteDelete, aMarkDuringALongWalkAnswersAtOnceAndNothingMoreIsRemoved) {
    constexpr std::size_t kFiles = 5000;
    const std::string big = tree->mkdir("big");
    for (std::size_t i = 0; i < kFiles; ++i) tree->write(fmt::format("big/file-{:05}", i), "");

    LogCapture logs;
    Result<Json> answer = Json(nullptr);
    std::atomic<Clock::time_point> answered{};
    std::thread worker([&] {
        answer = remove_dir(big, "del-5-walk1");
        answered = Clock::now();
    });
    // However the test ends, the walk is stopped and waited for.
    const auto stop = [&] {
        harness.state->cancel_transfer("del-5-walk1");
        if (worker.joinable()) worker.join();
    };
    struct Finally {
        std::function<void()> run;
        ~Finally() { run(); }
    } finally{stop};
    ASSERT_TRUE(eventually([&] { return entries_in(big) < kFiles - 100; }, 30s)) << "the walk never began";
    // Cancel-all is for transfers; the walk goes on.
    harness.state->cancel_all();
    const std::size_t after_cancel_all = entries_in(big);
    ASSERT_TRUE(eventually([&] { return entries_in(big) < after_cancel_all - 200; }, 30s));
    ASSERT_GT(entries_in(big), 500U) << "the walk went too fast for this test";
    const auto marked = Clock::now();
    stop();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kCancelled);
    EXPECT_LT(answered.load() - marked, 5s);  // at the mark, not at the request's own limit

    const std::size_t left = entries_in(big);
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(entries_in(big), left) << "nothing is removed after the answer";
    EXPECT_GT(left, 0U);
    // Whichever noticed first (the walk's own check or the watch), the answer and its line say so.
    EXPECT_TRUE(logs.has("DEBUG", fmt::format("[VELMOXIA_BACKEND] remove_remote_dir result for '{}': Err(\"{}\")",
                                              big, kCancelled)) ||
                logs.has("DEBUG", "[VELMOXIA_BACKEND] remove_remote_dir cancelled by user: Some(\"del-5-walk1\")"))
        << logs.text();
}

// ---- rm -rf -------------------------------------------------------------------------------------------

TEST_F(SftpRemoteDelete, fastRemovalOfAQuotedNameRemovesExactlyThatFolderWithOneCommandAndOneStat) {
    log_verbose_requests();
    if (HasFatalFailure()) return;
    LogCapture logs;
    const std::string target = tree->mkdir("it's");
    tree->mkdir("it's/inner");
    tree->write("it's/inner/f.txt", "f");
    tree->mkdir("it");
    tree->write("s", "s");

    ASSERT_TRUE(remove_dir(target, "del-1-fast1", true));
    EXPECT_FALSE(exists_no_follow(target));
    EXPECT_TRUE(exists_no_follow(tree->path("it")));
    EXPECT_EQ(read_file(tree->path("s")), "s");
    EXPECT_EQ(requests_seen(), std::vector<std::string>{"stat " + target}) << "no SFTP walk";
    EXPECT_TRUE(logs.has("INFO", fmt::format("Attempting fast rm -rf for remote directory '{}'", target)));
    EXPECT_TRUE(logs.has("INFO", fmt::format("Fast rm -rf succeeded for '{}'", target)));

    // Nothing there: rm exits 0 and the STAT says "No such file".
    ASSERT_TRUE(remove_dir(tree->path("never-was"), nullptr, true));
}

// A relative path is where "--" matters: rm would take "-rfv" for its options, find no operand and
// exit 0 with the folder still there.
TEST_F(SftpRemoteDelete, fastRemovalTakesALeadingDashAsPartOfTheName) {
    LogCapture logs;
    const std::string folder = tree->home() + "/-rfv";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    tree->own(folder);
    const std::string inner = folder + "/f.txt";
    std::ofstream(inner) << "f";
    tree->own(inner);

    const auto removed = remove_dir("-rfv", nullptr, true);
    const bool still_there = exists_no_follow(folder);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(still_there);
    EXPECT_TRUE(logs.has("INFO", "Fast rm -rf succeeded for '-rfv'")) << logs.text();
}

TEST_F(SftpRemoteDelete, fastRemovalThatFailsHalfWayLeavesTheRestToTheWalk) {
    LogCapture logs;
    tree->mkdir("half");
    tree->write("half/a.txt", "a");
    tree->mkdir("half/locked");
    tree->write("half/locked/stuck.txt", "s");
    ::chmod(tree->path("half/locked").c_str(), 0555);
    const auto removed = remove_dir(tree->path("half"), nullptr, true);
    ::chmod(tree->path("half/locked").c_str(), 0755);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), fmt::format("Failed to remove remote file '{}': Permission denied: Permission denied",
                                           tree->path("half/locked/stuck.txt")));
    EXPECT_FALSE(exists_no_follow(tree->path("half/a.txt")));
    const std::string text = logs.text();
    EXPECT_NE(text.find("[WARN] Fast rm -rf failed (Ok(ExecResult { outcome: Exited(1), output: \"rm: cannot remove"),
              std::string::npos)
        << text;
}

// Only a STAT answered "No such file" proves rm's work; everything else lets the walk find out.
TEST_F(SftpRemoteDelete, fastRemovalCountsOnlyNoSuchFileAsProofAndOtherwiseWalks) {
    LogCapture logs;
    const auto exits_zero = [](std::string, Clock::duration) -> asio::awaitable<Result<ssh::ExecResult>> {
        co_return ssh::ExecResult{ssh::ExecOutcome::exited(0), ""};
    };

    // rm claims success but the folder stands: the walk removes it.
    tree->mkdir("stands");
    tree->write("stands/f.txt", "f");
    ASSERT_TRUE(remove_over_ssh(exits_zero, tree->path("stands")));
    EXPECT_FALSE(exists_no_follow(tree->path("stands")));
    EXPECT_TRUE(logs.has("WARN", fmt::format("rm -rf executed but directory '{}' still exists; falling back to "
                                             "recursive SFTP deletion",
                                             tree->path("stands"))));

    // rm ends otherwise, or cannot run at all: the walk.
    const std::pair<std::string, Result<ssh::ExecResult>> ends[] = {
        {"Ok(ExecResult { outcome: Exited(1), output: \"rm: no\\n\" })",
         ssh::ExecResult{ssh::ExecOutcome::exited(1), "rm: no\n"}},
        {"Ok(ExecResult { outcome: TimedOut, output: \"\" })", ssh::ExecResult{ssh::ExecOutcome::timed_out(), ""}},
        {"Err(\"Failed to open exec channel: refused\")", fail("Failed to open exec channel: refused")},
    };
    for (const auto& [rendering, end] : ends) {
        tree->mkdir("other");
        tree->write("other/f.txt", "f");
        const auto runner = [end = end](std::string, Clock::duration) -> asio::awaitable<Result<ssh::ExecResult>> {
            co_return end;
        };
        ASSERT_TRUE(remove_over_ssh(runner, tree->path("other"))) << rendering;
        EXPECT_FALSE(exists_no_follow(tree->path("other"))) << rendering;
        EXPECT_TRUE(logs.has(
            "WARN", fmt::format("Fast rm -rf failed ({}); falling back to recursive SFTP deletion", rendering)))
            << logs.text();
    }

    // The STAT is refused (no search right on the parent): the folder may well stand, so no success
    // is claimed; the walk's failure is the answer and the folder is still there.
    tree->mkdir("closed");
    tree->mkdir("closed/victim");
    tree->write("closed/victim/f.txt", "f");
    ::chmod(tree->path("closed").c_str(), 0);
    const auto refused = remove_over_ssh(exits_zero, tree->path("closed/victim"));
    ::chmod(tree->path("closed").c_str(), 0755);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind(fmt::format("Failed to remove remote directory '{}': Permission denied",
                                                tree->path("closed/victim")),
                                    0),
              0U)
        << refused.error();
    EXPECT_EQ(read_file(tree->path("closed/victim/f.txt")), "f");
    EXPECT_TRUE(logs.has("WARN", fmt::format("rm -rf executed but directory '{}' could not be checked (Permission "
                                             "denied: Permission denied); falling back to recursive SFTP deletion",
                                             tree->path("closed/victim"))));

    // The STAT goes unanswered past its 5 s: the server is stopped while "rm" runs and wakes up a
    // little after the STAT's limit; the walk then removes the folder.
    tree->mkdir("slow");
    tree->write("slow/f.txt", "f");
    std::thread waker;
    auto* stopped_server = server.get();
    const auto stalls = [stopped_server, &waker](std::string, Clock::duration) -> asio::awaitable<Result<ssh::ExecResult>> {
        stopped_server->pause_connections();
        waker = std::thread([stopped_server] {
            std::this_thread::sleep_for(6500ms);
            stopped_server->resume_connections();
        });
        co_return ssh::ExecResult{ssh::ExecOutcome::exited(0), ""};
    };
    const auto slow = remove_over_ssh(stalls, tree->path("slow"));
    waker.join();
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_FALSE(exists_no_follow(tree->path("slow")));
    EXPECT_TRUE(logs.has("WARN", fmt::format("rm -rf executed but directory '{}' could not be checked (Timeout); "
                                             "falling back to recursive SFTP deletion",
                                             tree->path("slow"))));
}

TEST_F(SftpRemoteDelete, theSftpChannelIsOpenedFirstEvenForFastRemoval) {
    auto changed = set_sftp_subsystem(*server, "");
    ASSERT_TRUE(changed) << changed.error();
    reconnect();
    if (HasFatalFailure()) return;
    tree->mkdir("kept");
    const auto removed = remove_dir(tree->path("kept"), nullptr, true);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().rfind("Failed to", 0), 0U) << removed.error();
    EXPECT_NE(removed.error().find("SFTP"), std::string::npos) << removed.error();
    EXPECT_TRUE(exists_no_follow(tree->path("kept"))) << "rm -rf never ran";
}

// ---- names --------------------------------------------------------------------------------------------

// Names a shell would split, expand, run or read as options. Each is deleted next to decoys named
// after the pieces a broken quoting would make of it.
const std::vector<std::string> kShellNames = {
    "it's", "\"dq\"", "$HOME", "$(touch pwned)", "`touch pwned`", "a;touch pwned;b", "a&b", "a|b",
    "<a>",  "*",      "?",     "[ab]",           "two words",     "-rf",             "line\nbreak",
};
const std::vector<std::string> kDecoys = {"a", "b", "ab", "it", "s", "dq", "two", "words", "line", "break"};

TEST_F(SftpRemoteDelete, eachRouteRemovesOnlyTheNamedFolderWhateverItsName) {
    for (const bool fast : {false, true}) {
        for (std::size_t i = 0; i < kShellNames.size(); ++i) {
            const std::string& name = kShellNames[i];
            SCOPED_TRACE(fmt::format("{} '{}'", fast ? "rm -rf" : "walk", name));
            const std::string area = fmt::format("case-{}-{}", fast ? "fast" : "walk", i);
            tree->mkdir(area);
            for (const auto& decoy : kDecoys) tree->write(area + "/" + decoy, decoy);
            tree->mkdir(area + "/outside");
            tree->write(area + "/outside/keep.txt", "keep");
            const std::string victim = area + "/" + name;
            tree->mkdir(victim);
            tree->write(victim + "/" + name, "same name inside");
            // Entries the walk must address as listed: "\" and a trailing blank are part of the name.
            tree->mkdir(victim + "/..\\outside");
            tree->write(victim + "/..\\outside/keep.txt", "inner");
            tree->mkdir(victim + "/sub ");
            tree->write(victim + "/sub /f.txt", "f");
            tree->write(victim + "/back\\slash", "b");

            LogCapture logs;
            const auto removed = remove_dir(tree->path(victim), nullptr, fast);
            ASSERT_TRUE(removed) << removed.error();
            EXPECT_FALSE(exists_no_follow(tree->path(victim)));
            if (fast) {
                // rm itself did it; the walk would hide a command the shell could not read.
                EXPECT_TRUE(logs.has("INFO", fmt::format("Fast rm -rf succeeded for '{}'", tree->path(victim))))
                    << logs.text();
            }
            for (const auto& decoy : kDecoys) EXPECT_EQ(read_file(tree->path(area + "/" + decoy)), decoy) << decoy;
            EXPECT_EQ(read_file(tree->path(area + "/outside/keep.txt")), "keep");
            EXPECT_FALSE(exists_no_follow(tree->path(area + "/pwned")));
            EXPECT_FALSE(exists_no_follow(tree->path("pwned")));
            EXPECT_FALSE(exists_no_follow(tree->home() + "/pwned"));
        }
    }
}

TEST_F(SftpRemoteDelete, theFileCommandRemovesOnlyTheNamedFileWhateverItsName) {
    for (std::size_t i = 0; i < kShellNames.size(); ++i) {
        const std::string& name = kShellNames[i];
        SCOPED_TRACE(name);
        const std::string area = fmt::format("files-{}", i);
        tree->mkdir(area);
        for (const auto& decoy : kDecoys) tree->write(area + "/" + decoy, decoy);
        tree->write(area + "/" + name, "victim");
        ASSERT_TRUE(remove_file(tree->path(area + "/" + name)));
        EXPECT_FALSE(exists_no_follow(tree->path(area + "/" + name)));
        EXPECT_EQ(entries_in(tree->path(area)), kDecoys.size());
    }
}

}  // namespace
}  // namespace velmoxia::testing
