// The name walk of the remote search over a listing that is a table in memory.
#include "remote/search_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "runtime/coro_test_support.h"

namespace velmoxia::sftp {
namespace {

using runtime::testing::run_sync;

struct Node {
    std::string name;
    // Defaults to a file, so the tables below write `{"notes"}` for a file and `{"sub", true}` for
    // a folder.
    bool is_dir = false;
};

// Folders by path; a folder missing from the map cannot be listed. Records what was listed.
class FakeTree {
  public:
    // Replaces any earlier listing of the same path, which lets one test change a folder between
    // two walks.
    void folder(const std::string& path, std::vector<Node> nodes) { folders_[path] = std::move(nodes); }

    // The lambda captures `this`, so the tree must stay alive and in place until the walk has
    // ended.
    FolderLister lister() {
        return [this](std::string folder) -> asio::awaitable<std::optional<std::vector<WalkEntry>>> {
            // Recorded before the lookup, so a folder that turns out not to be listable still
            // appears in `listed`.
            listed.push_back(folder);
            // Runs while the walk is still waiting for the entries, so a test can change state in
            // the middle of a listing.
            if (on_list) on_list(folder);
            auto it = folders_.find(folder);
            if (it == folders_.end()) co_return std::nullopt;
            std::vector<WalkEntry> entries;
            for (const Node& node : it->second) {
                // Folders get a fixed size and files the byte length of their name, so a test can
                // work out the expected size from the name alone.
                entries.push_back({node.name, walk_entry_path(folder, node.name), node.is_dir,
                                   node.is_dir ? 4096u : node.name.size()});
            }
            co_return entries;
        };
    }

    // Grows across walks on the same tree; a test that checks it after a second walk has to clear
    // it first.
    std::vector<std::string> listed;
    std::function<void(const std::string&)> on_list;

  private:
    std::map<std::string, std::vector<Node>> folders_;
};

std::vector<std::string> paths(const std::vector<RemoteSearchResultItem>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.path);
    return out;
}

// Runs the walk coroutine to its end and hands back the hits as a plain value. The tree is taken
// by non-const reference because listing writes to `listed`.
std::vector<RemoteSearchResultItem> walk(
    FakeTree& tree, std::string query, bool case_sensitive, SearchLimits limits = {},
    StopCheck cancelled = [] { return false; }, std::string base = "/b") {
    return run_sync(walk_for_names(tree.lister(), std::move(cancelled), std::move(base), std::move(query),
                                   case_sensitive, limits));
}

// Hits of one folder come before those of its subfolders, in listing order. "sub" does not match
// "conf" but is entered all the same, since matching decides what is reported and not where the
// walk goes.
TEST(SearchWalk, breadthFirstWithCaseRulesAndFindsWildcards) {
    FakeTree tree;
    tree.folder("/b", {{"Config.yaml"}, {"sub", true}, {"nginx.CONF"}, {"notes"}, {"a*.log"}});
    tree.folder("/b/sub", {{"conf.d", true}, {"a.log"}});
    tree.folder("/b/sub/conf.d", {{"site.conf"}});

    EXPECT_EQ(paths(walk(tree, "conf", false)),
              (std::vector<std::string>{"/b/Config.yaml", "/b/nginx.CONF", "/b/sub/conf.d",
                                        "/b/sub/conf.d/site.conf"}));
    EXPECT_EQ(paths(walk(tree, "conf", true)),
              (std::vector<std::string>{"/b/sub/conf.d", "/b/sub/conf.d/site.conf"}));
    // As find's pattern: "*" and "?" are wildcards over the whole name.
    EXPECT_EQ(paths(walk(tree, "*.log", true)), (std::vector<std::string>{"/b/a*.log", "/b/sub/a.log"}));
    // "?" stands for exactly one character: "a.log" fits, while "a*.log" has two characters before
    // ".log" and does not.
    EXPECT_EQ(paths(walk(tree, "?.log", true)), (std::vector<std::string>{"/b/sub/a.log"}));
    EXPECT_EQ(paths(walk(tree, "*.LOG", false)), (std::vector<std::string>{"/b/a*.log", "/b/sub/a.log"}));
    EXPECT_EQ(paths(walk(tree, "ÄRGER", false)), std::vector<std::string>{});

    // The new listing of "/b" has no "sub", so the walks from here on see just these two files.
    tree.folder("/b", {{"Ärger.txt"}, {"ärger.md"}});
    // Ignoring case also covers letters outside ASCII: "äRGER" finds both "Ärger" and "ärger".
    EXPECT_EQ(paths(walk(tree, "äRGER", false)), (std::vector<std::string>{"/b/Ärger.txt", "/b/ärger.md"}));

    const auto hits = walk(tree, "Ärger", true);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].filename, "Ärger.txt");
    // The size is the name's byte length: two bytes for "Ä" in UTF-8 plus eight for "rger.txt"
    // make 10.
    EXPECT_EQ(hits[0].size, std::optional<std::uint64_t>(10));
    EXPECT_FALSE(hits[0].is_dir);
    // A hit on a name carries neither a line number nor line text.
    EXPECT_FALSE(hits[0].line_number);
    EXPECT_FALSE(hits[0].line_content);
}

// A query without "*" or "?" matches anywhere in the name, so "b" finds "abc"; with one of them it
// must cover the whole name. Brackets and backslashes stand for themselves. "?" takes a whole
// character, not a byte, as "aäc" shows, and "*a*a*a*" needs three separate a's, so "aa" fails.
TEST(NameMatchesQuery, literalButForStarAndQuestionMark) {
    const std::tuple<const char*, const char*, bool, bool> cases[] = {
        {"a[br]b", "[br]", true, true},     {"bar", "[br]", true, false},  {"back\\slash", "\\", true, true},
        {"backslash", "\\", true, false}, {"x[1].txt", "*[1]*", true, true}, {"x1.txt", "*[1]*", true, false},
        {"abc", "a?c", true, true},         {"ac", "a?c", true, false},     {"aäc", "a?c", true, true},
        {"ABC", "a*", false, true},         {"ABC", "a*", true, false},     {"abc", "*", true, true},
        {"aaa", "*a*a*a*", true, true},     {"aa", "*a*a*a*", true, false}, {"abc", "b", true, true},
    };
    for (const auto& [name, query, case_sensitive, expected] : cases) {
        EXPECT_EQ(name_matches_query(name, query, case_sensitive), expected) << name << " ~ " << query;
    }
}

TEST(SearchWalk, generatedFoldersAreNeitherReportedNorEnteredButBuildIs) {
    FakeTree tree;
    tree.folder("/b", {{".", true},
                       {"..", true},
                       {".git", true},
                       {"dist", true},
                       {"vendor", true},
                       {"node_modules", true},
                       {"build", true},
                       {"Dist", true},
                       {"dist.txt"}});
    // The skipped folders can be listed here, so their absence from `listed` shows that the walk
    // passed them by and not that a listing failed.
    for (const char* skipped : {"/b/.", "/b/..", "/b/.git", "/b/dist", "/b/vendor", "/b/node_modules"})
        tree.folder(skipped, {{"inside"}});
    tree.folder("/b/build", {{"inside"}});
    tree.folder("/b/Dist", {{"inside"}});

    // The empty query matches every name. "Dist" and "dist.txt" are reported because the skipped
    // names are compared whole and with case.
    EXPECT_EQ(paths(walk(tree, "", true)), (std::vector<std::string>{"/b/build", "/b/Dist", "/b/dist.txt",
                                                                     "/b/build/inside", "/b/Dist/inside"}));
    EXPECT_EQ(tree.listed, (std::vector<std::string>{"/b", "/b/build", "/b/Dist"}));
}

TEST(SearchWalk, depthLimitBoundsWhatIsListed) {
    FakeTree tree;
    tree.folder("/b", {{"d1", true}, {"f0"}});
    tree.folder("/b/d1", {{"d2", true}, {"f1"}});
    tree.folder("/b/d1/d2", {{"d3", true}, {"f2"}});
    tree.folder("/b/d1/d2/d3", {{"f3"}});

    // The first limit is the depth of the deepest folder listed, with the base at 0. With 1, "/b"
    // and "/b/d1" are listed; "/b/d1/d2" would be depth 2, so "f2" is not found.
    EXPECT_EQ(paths(walk(tree, "f", true, {1, 200})), (std::vector<std::string>{"/b/f0", "/b/d1/f1"}));
    EXPECT_EQ(tree.listed, (std::vector<std::string>{"/b", "/b/d1"}));

    tree.listed.clear();
    // Depth 0 still reports the entries of the base itself, so "d1" is a hit although it is not
    // entered.
    EXPECT_EQ(paths(walk(tree, "d", true, {0, 200})), (std::vector<std::string>{"/b/d1"}));
    EXPECT_EQ(tree.listed, (std::vector<std::string>{"/b"}));

    EXPECT_EQ(paths(walk(tree, "f", true, {15, 200})),
              (std::vector<std::string>{"/b/f0", "/b/d1/f1", "/b/d1/d2/f2", "/b/d1/d2/d3/f3"}));
}

TEST(SearchWalk, resultLimitStopsAtTheNthHitInBreadthFirstOrder) {
    FakeTree tree;
    tree.folder("/b", {{"x1"}, {"s", true}, {"x2"}, {"t", true}});
    tree.folder("/b/s", {{"x3"}, {"x4"}});
    tree.folder("/b/t", {{"x5"}});

    // The third hit is "x3", the first entry of "/b/s". Its neighbour "x4" is dropped, and "/b/t"
    // is not listed although it was already found in "/b".
    EXPECT_EQ(paths(walk(tree, "x", true, {5, 3})), (std::vector<std::string>{"/b/x1", "/b/x2", "/b/s/x3"}));
    EXPECT_EQ(tree.listed, (std::vector<std::string>{"/b", "/b/s"})) << "nothing is listed after the limit";

    tree.listed.clear();
    // A limit of zero ends the walk before even the base is listed.
    EXPECT_TRUE(walk(tree, "x", true, {5, 0}).empty());
    EXPECT_TRUE(tree.listed.empty());
}

// The unlistable folder is itself a hit, because its name was matched in its parent's listing; the
// walk then goes on with "open". A base that cannot be listed gives an empty result.
TEST(SearchWalk, aFolderThatCannotBeListedIsSkipped) {
    FakeTree tree;
    tree.folder("/b", {{"locked-x", true}, {"open", true}});
    tree.folder("/b/open", {{"x"}});  // "/b/locked-x" cannot be listed

    EXPECT_EQ(paths(walk(tree, "x", true)), (std::vector<std::string>{"/b/locked-x", "/b/open/x"}));
    EXPECT_TRUE(walk(
                    tree, "x", true, {}, [] { return false; }, "/missing")
                    .empty());
}

TEST(SearchWalk, cancellationEndsTheWalkWithTheHitsSoFar) {
    FakeTree tree;
    tree.folder("/b", {{"x1"}, {"s", true}, {"t", true}});
    tree.folder("/b/s", {{"x2"}, {"x3"}});
    tree.folder("/b/t", {{"x4"}});

    bool cancelled = false;
    // The flag stays false while "/b" is listed and turns true during the listing of "/b/s". The
    // entries of "/b/s" do arrive, but the walk checks again before taking them, so "x2" is not
    // reported.
    tree.on_list = [&](const std::string& folder) { cancelled = folder == "/b/s"; };
    const auto hits = walk(tree, "x", true, {}, [&] { return cancelled; });
    EXPECT_EQ(paths(hits), (std::vector<std::string>{"/b/x1"})) << "no entry of the folder being listed";
    EXPECT_EQ(tree.listed, (std::vector<std::string>{"/b", "/b/s"}));

    tree.listed.clear();
    tree.on_list = nullptr;
    EXPECT_TRUE(walk(tree, "x", true, {}, [] { return true; }).empty());
    EXPECT_TRUE(tree.listed.empty()) << "a search cancelled before it started lists nothing";

    // A check that turns true part way through a folder stops before the next entry.
    int checks = 0;
    // The check answers false three times and true from the fourth call on. By then "x1" has been
    // taken, and nothing from "/b/s" or "/b/t" has.
    const auto partial = walk(tree, "x", true, {}, [&] { return ++checks > 3; });
    EXPECT_EQ(paths(partial), (std::vector<std::string>{"/b/x1"}));
}

// Slashes at the end of the folder shrink to one before the name is added; slashes at its start or
// inside it stay as they are, and a relative folder stays relative.
TEST(SearchWalk, entryPathsHaveOneSlash) {
    EXPECT_EQ(walk_entry_path("/", "etc"), "/etc");
    EXPECT_EQ(walk_entry_path("/srv/", "x"), "/srv/x");
    EXPECT_EQ(walk_entry_path("/srv//", "x"), "/srv/x");
    EXPECT_EQ(walk_entry_path("//", "x"), "/x");
    EXPECT_EQ(walk_entry_path("srv", "x"), "srv/x");
    EXPECT_EQ(walk_entry_path("//srv//a", "x"), "//srv//a/x");
}

}  // namespace
}  // namespace velmoxia::sftp
