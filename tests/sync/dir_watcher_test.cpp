// The pieces of a folder pairing that need no server: the ignore rule with its built-in patterns,
// where a file lands on the server, the folder expansion and the notifier's reports.
#include "sync/dir_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/temp_tree.h"
#include "sync/watch_inotify.h"

namespace velmoxia::sync {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

TEST(PairingIgnoreRule, builtInPatternsApplyWhateverTheOwnListSays) {
    struct Case {
        const char* relative;
        std::vector<std::string> own;
        bool ignored;
    };
    // Rows with an empty own list test the built-in patterns alone. The two "secret" rows show
    // that an own pattern can match a folder on the way to the file, and that the same file name
    // below another folder is kept.
    const std::vector<Case> cases = {
        {"src/main.c", {}, false},
        {"node_modules/x.js", {}, true},
        {"a/b/node_modules/c/d.js", {}, true},  // at any depth
        {"server.log", {}, true},
        {"logs/2024/app.log", {}, true},
        {".#draft.txt", {}, true},
        {"notes.txt~", {}, true},
        {"sub/.goutputstream-ABC123", {}, true},
        {"x.swp", {}, true},
        {".git/config", {}, true},
        {"__pycache__/m.pyc", {}, true},
        {"Thumbs.db", {}, true},
        {"notes.txt", {"*.txt"}, true},
        {"secret/plan.md", {"secret"}, true},
        {"public/plan.md", {"secret"}, false},
        {"README.md", {"readme.md"}, true},  // compared without regard to case
        {"distribution/a.txt", {}, false},   // "dist" is a whole name, not a prefix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(should_ignore_file(c.relative, c.own), c.ignored);
    }
    // Pins the number of built-in patterns, so adding or removing one means changing this number
    // too.
    EXPECT_EQ(always_ignored_patterns().size(), 22u);
    // The vectors are compared in order, so a reordered default list fails as well.
    EXPECT_EQ(default_pairing_ignore_patterns(),
              (std::vector<std::string>{".git", "node_modules", ".vscode", ".idea", "target", "dist", "build",
                                        "*.log"}));
}

TEST(PairingTarget, remoteFolderLosesEveryTrailingSlashAndBackslashesBecomeFolders) {
    struct Case {
        const char* relative;
        const char* remote_dir;
        const char* remote_path;
        const char* parent;
        const char* filename;
    };
    // The parent is the remote path without its last component: "/srv/site/d/e/f.txt" gives
    // "/srv/site/d/e". In the backslash row the remote path is split into folders, while
    // `filename` keeps the local name unchanged.
    const std::vector<Case> cases = {
        {"a.txt", "/x", "/x/a.txt", "/x", "a.txt"},
        {"a.txt", "/x///", "/x/a.txt", "/x", "a.txt"},
        {"d/e/f.txt", "/srv/site/", "/srv/site/d/e/f.txt", "/srv/site/d/e", "f.txt"},
        {"a.txt", "/", "/a.txt", "", "a.txt"},  // nothing to make below the root
        {"sub/b.txt", "/", "/sub/b.txt", "/sub", "b.txt"},
        {"win\\name.txt", "/x", "/x/win/name.txt", "/x/win", "win\\name.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto target = pairing_target(c.relative, c.remote_dir);
        EXPECT_EQ(target.remote_path, c.remote_path);
        EXPECT_EQ(target.remote_parent, c.parent);
        EXPECT_EQ(target.filename, c.filename);
    }
}

TEST(PairingRelativePath, componentsNotCharactersDecideWhatLiesBelow) {
    EXPECT_EQ(relative_below("/home/u/site/a/b.txt", "/home/u/site"), fs::path("a/b.txt"));
    EXPECT_EQ(relative_below("/home/u/site/a/b.txt", "/home/u/site/"), fs::path("a/b.txt"));
    // "site2" starts with the same characters as "site" but is another component, so there is no
    // result.
    EXPECT_FALSE(relative_below("/home/u/site2/b.txt", "/home/u/site"));
    EXPECT_FALSE(relative_below("/home/u/b.txt", "/home/u/site"));
    // The folder itself gives an empty path, which is a result and differs from the missing one
    // above.
    EXPECT_EQ(relative_below("/home/u/site", "/home/u/site"), fs::path());
}

TEST(PairingExpansion, walksDepthFirstSkippingIgnoredFoldersAndKeepingLinks) {
    TempTree tree;
    tree.write("a.txt", "a");
    tree.write("sub/deeper/b.txt", "b");
    tree.write("node_modules/pkg/index.js", "x");
    tree.write("sub/debug.log", "x");
    // The target is resolved from sub/, where no a.txt exists, so both links dangle; both are
    // expected in the list all the same.
    tree.link("a.txt", "sub/link-to-a");
    tree.link("/nonexistent-target", "dangling");
    std::vector<fs::path> found;
    collect_dir_files_recursive(tree.root(), tree.root(), {}, found);
    std::vector<std::string> relative;
    for (const auto& path : found) relative.push_back(relative_below(path, tree.root())->string());
    // A directory is read in no fixed order, so the list is sorted before the comparison.
    std::sort(relative.begin(), relative.end());
    EXPECT_EQ(relative, (std::vector<std::string>{"a.txt", "dangling", "sub/deeper/b.txt", "sub/link-to-a"}));

    std::vector<fs::path> none;
    // A start folder that does not exist adds nothing and does not throw.
    collect_dir_files_recursive(tree.path("missing"), tree.root(), {}, none);
    EXPECT_TRUE(none.empty());
}

// The notifier: what it reports for files in new subfolders and for a moved-in folder.
class Reports {
  public:
    // The watcher's callback may run on another thread than the waiting test, so the list is
    // changed under the lock and each addition wakes the waiter to look again.
    void add(const Change& change) {
        std::lock_guard guard(lock_);
        changes_.push_back(change);
        cv_.notify_all();
    }
    // Searches everything reported so far, so a change that came before the call counts too, and
    // unrelated reports do no harm. False means ten seconds passed without a match.
    bool wait_for(ChangeKind kind, const fs::path& path) {
        std::unique_lock guard(lock_);
        return cv_.wait_for(guard, std::chrono::seconds(10), [&] {
            return std::any_of(changes_.begin(), changes_.end(),
                               [&](const Change& c) { return c.kind == kind && c.path == path; });
        });
    }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Change> changes_;
};

TEST(InotifyWatcher, reportsChangesInFoldersMadeAfterTheWatchBegan) {
    TempTree tree;
    TempTree elsewhere;
    // Declared before the watcher and so destroyed after it, because the callback keeps a
    // reference to this object.
    Reports reports;
    auto watcher = InotifyWatcher::create([&](const Change& c) { reports.add(c); });
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->watch(tree.root(), true));

    tree.mkdir("new");
    // inotify does not cover subfolders by itself, so the test waits until the new folder is
    // reported before writing into it. ASSERT ends the test here, as the next check would mean
    // nothing without this one.
    ASSERT_TRUE(reports.wait_for(ChangeKind::created, tree.path("new")));
    tree.write("new/inner.txt", "x");
    EXPECT_TRUE(reports.wait_for(ChangeKind::modified, tree.path("new/inner.txt")));

    elsewhere.write("moved/file.txt", "y");
    // Both trees lie under the same temporary folder, so rename() moves the directory in one step
    // with its content. The file that came along is not waited for; a file written later shows
    // that the moved folder is being watched.
    fs::rename(elsewhere.path("moved"), tree.path("moved"));
    ASSERT_TRUE(reports.wait_for(ChangeKind::created, tree.path("moved")));
    tree.write("moved/later.txt", "z");
    EXPECT_TRUE(reports.wait_for(ChangeKind::modified, tree.path("moved/later.txt")));

    // A change of the watched folder itself names the folder.
    ::chmod(tree.root().c_str(), 0750);
    EXPECT_TRUE(reports.wait_for(ChangeKind::modified, tree.root()));
}

TEST(InotifyWatcher, aMissingFolderIsTheSystemsRefusal) {
    auto watcher = InotifyWatcher::create([](const Change&) {});
    // Creating the watcher succeeds without a folder; the refusal comes from watch().
    ASSERT_TRUE(watcher);
    const auto refused = (*watcher)->watch("/nonexistent/velmoxia-folder", true);
    ASSERT_FALSE(refused);
    // Pins the whole text, including the number: ENOENT is 2 on Linux.
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmoxia::sync
