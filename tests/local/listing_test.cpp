/*
 * Runs the folder listing, the entry sort and the metadata query against small trees built on the
 * real file system. The tests that touch the disk put files, folders and links into a TempTree,
 * drive the coroutine to its end with run_sync and compare whole records or exact error texts.
 * Listings report resolved paths, so expected values pass through std::filesystem::canonical
 * wherever the tree itself might be reached through a link. The sort is also tested on hand-made
 * entries, because the order in which a directory is read is not under the test's control.
 */
#include "local/listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "runtime/coro_test_support.h"
#include "local/paths.h"
#include "support/temp_tree.h"

namespace velmoxia::sftp {
namespace {

using runtime::testing::run_sync;
using velmoxia::testing::TempTree;

Result<LocalListing> list(std::optional<std::string> dir) { return run_sync(list_local_dir(std::move(dir))); }

std::vector<std::string> names(const LocalListing& listing) {
    std::vector<std::string> out;
    for (const auto& entry : listing.entries) out.push_back(entry.name);
    return out;
}

// The reference points into the listing, which must outlive it. An absent name throws, so the test
// fails with that name instead of dereferencing end().
const LocalFileEntry& entry_named(const LocalListing& listing, const std::string& name) {
    const auto it = std::find_if(listing.entries.begin(), listing.entries.end(),
                                 [&](const LocalFileEntry& e) { return e.name == name; });
    if (it == listing.entries.end()) throw std::runtime_error("no entry " + name);
    return *it;
}

// The home folder may itself be a link. The listing shows the resolved folder, so the expected
// text is resolved before it is cleaned.
std::string default_shown() { return clean_local_path(std::filesystem::canonical(get_default_local_path())); }

TEST(ListLocalDir, absentOrBlankPathListsTheDefaultFolder) {
    for (const std::optional<std::string>& dir :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   ")}) {
        const auto listing = list(dir);
        ASSERT_TRUE(listing.ok()) << listing.error();
        EXPECT_EQ(listing->shown_path, default_shown()) << "dirPath '" << dir.value_or("<absent>") << "'";
    }
}

TEST(ListLocalDir, shownPathAndErrorsByKindOfPath) {
    TempTree tree;
    tree.write("data/f.txt", "hello");
    // The arguments are the stored target, then the place of the link. The target is absolute
    // here.
    tree.link(tree.text("data"), "link-to-data");
    tree.write("plain.txt", "x");
    const std::string data = clean_local_path(std::filesystem::canonical(tree.path("data")));

    // The link is followed for the folder being listed: the shown path and the path of each entry
    // both start from data, not from link-to-data.
    const auto via_link = list(tree.text("link-to-data") + "/");
    ASSERT_TRUE(via_link.ok()) << via_link.error();
    EXPECT_EQ(via_link->shown_path, data);
    ASSERT_EQ(via_link->entries.size(), 1U);
    EXPECT_EQ(via_link->entries[0].path, data + "/f.txt");

    const auto root = list("/");
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(root->shown_path, "/");
    ASSERT_FALSE(root->entries.empty());
    // The root already ends in a slash, so joining it to a name like any other folder would give
    // "//name".
    for (const auto& entry : root->entries) EXPECT_EQ(entry.path, "/" + entry.name);

    // Nothing named backup:old was created, yet the listing succeeds and falls back to the default
    // folder. The missing path without a colon further down is an error instead.
    const auto colon = list(tree.text("backup:old"));
    ASSERT_TRUE(colon.ok()) << colon.error();
    EXPECT_EQ(colon->shown_path, default_shown());

    // The error quotes the normalised text: "missing//deeper/" comes back as "missing/deeper".
    const auto missing = list(tree.text("missing") + "//deeper/");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Invalid local directory '" + tree.text("missing") + "/deeper'");

    // This path exists, so it gets past the check behind "Invalid local directory" and fails when
    // it is read as a folder. The message therefore carries the resolved path and the system's
    // error 20.
    const auto file = list(tree.text("plain.txt"));
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "Failed to read local directory '" +
                                clean_local_path(std::filesystem::canonical(tree.path("plain.txt"))) +
                                "': Not a directory (os error 20)");
}

TEST(ListLocalDir, foldersFirstThenLowerCaseNamesBytewise) {
    TempTree tree;
    // Lower-casing makes "A" and "a" equal, and "a" is a prefix of "a.txt", so both precede it.
    // Among the folders "Z" compares as "z" and follows "y"; a plain byte order would put it
    // first.
    for (const char* name : {"b", "A", "c", "a.txt", "a"}) tree.write(name, "");
    tree.mkdir("Z");
    tree.mkdir("y");
    const auto listing = list(tree.text(""));
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ(names(*listing), (std::vector<std::string>{"y", "Z", "A", "a", "a.txt", "b", "c"}));
}

TEST(SortLocalEntries, equalLowerCaseNamesKeepTheirOrderAndPrefixesComeFirst) {
    // Building the entries by hand fixes the input order, which the check on equal names depends
    // on: "README" and "Readme" both become "readme" and must come out as they went in, ahead of
    // the longer "readme.md".
    std::vector<LocalFileEntry> entries;
    for (const char* name : {"README", "b", "Readme", "\xC3\x89t\xC3\xA9", "readme.md", "Zed"}) {
        LocalFileEntry entry;
        entry.name = name;
        entries.push_back(entry);
    }
    entries[1].is_dir = true;
    sort_local_entries(entries);
    std::vector<std::string> order;
    for (const auto& e : entries) order.push_back(e.name);
    // "É" lower-cases to "é" (0xC3 0xA9), which sorts after every ASCII letter.
    EXPECT_EQ(order,
              (std::vector<std::string>{"b", "README", "Readme", "readme.md", "Zed", "\xC3\x89t\xC3\xA9"}));
}

TEST(ListLocalDir, linksAreDescribedThemselvesAndNeverAsFolders) {
    TempTree tree;
    tree.write("data/inner", "12345");
    // A relative target is resolved from the folder holding the link, so from sub it leads to the
    // existing data folder. The link must still be listed as a non-folder and sort among the
    // files, after file.bin.
    tree.link("../data", "sub/to-data");
    // The stored target holds a backslash, while the entry is expected to report it with a forward
    // slash.
    tree.link("nowhere\\x", "sub/dangling");
    tree.mkdir("sub/real");
    tree.write("sub/file.bin", std::string(1234, 'x'));
    const auto listing = list(tree.text("sub"));
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ(names(*listing), (std::vector<std::string>{"real", "dangling", "file.bin", "to-data"}));

    const auto& link = entry_named(*listing, "to-data");
    EXPECT_FALSE(link.is_dir);
    EXPECT_TRUE(link.is_symlink);
    EXPECT_EQ(link.symlink_target, "../data");
    EXPECT_EQ(link.size, 7U);  // the stored target's length

    const auto& dangling = entry_named(*listing, "dangling");
    EXPECT_TRUE(dangling.is_symlink);
    EXPECT_FALSE(dangling.is_dir);
    EXPECT_EQ(dangling.symlink_target, "nowhere/x");

    const auto& file = entry_named(*listing, "file.bin");
    EXPECT_FALSE(file.is_symlink);
    EXPECT_EQ(file.size, 1234U);
    EXPECT_EQ(file.symlink_target, std::nullopt);
    // The exact write time is unknown, so this is a lower bound in Unix seconds, which falls in
    // September 2020.
    EXPECT_GT(file.modified, 1'600'000'000U);
    EXPECT_TRUE(entry_named(*listing, "real").is_dir);
}

TEST(ListLocalDir, timesBefore1970AreZeroAndInvalidNamesAreReplaced) {
    TempTree tree;
    const auto old = tree.write("old", "");
    // Sets access and modification time to 100 seconds before the epoch. The entry must then
    // report 0, not a negative number or a huge wrapped one.
    const timespec times[2] = {{-100, 0}, {-100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    // The byte 0xFF cannot occur in UTF-8. Name and path both show U+FFFD in its place, so the
    // reported path no longer spells the bytes of the name on disk.
    tree.write("bad\xFFname", "");
    const auto listing = list(tree.text(""));
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ(entry_named(*listing, "old").modified, 0U);
    const auto& bad = entry_named(*listing, "bad\uFFFDname");
    EXPECT_EQ(bad.path, clean_local_path(std::filesystem::canonical(tree.root())) + "/bad\uFFFDname");
}

TEST(ListLocalDir, jsonIsShownPathThenEntriesWithKeysInOrder) {
    TempTree tree;
    tree.write("f", "abc");
    auto listing = list(tree.text(""));
    ASSERT_TRUE(listing.ok());
    // The real time changes with each run; a fixed one lets the whole JSON text be compared.
    listing->entries[0].modified = 5;
    const std::string shown = listing->shown_path;
    EXPECT_EQ(to_json(*listing).dump(), "[\"" + shown + "\",[{\"name\":\"f\",\"path\":\"" + shown +
                                            "/f\",\"is_dir\":false,\"is_symlink\":false,\"symlink_target\":"
                                            "null,\"size\":3,\"modified\":5}]]");
}

TEST(GetPathsMetadata, describesWhatEachPathLeadsToInInputOrder) {
    TempTree tree;
    tree.write("file.txt", std::string(42, 'a'));
    tree.mkdir("folder");
    tree.link(tree.text("file.txt"), "link");
    // Five paths give four records: the missing one is dropped without a placeholder. Later
    // records move up, so the link is input 2 but record 1, and callers cannot match records to
    // inputs by index.
    const auto records = run_sync(get_paths_metadata(
        {tree.text("folder/"), tree.text("missing"), tree.text("link"), "/", tree.text("folder") + "/.."}));
    ASSERT_EQ(records.size(), 4U);

    EXPECT_EQ(records[0].name, "folder");
    EXPECT_EQ(records[0].path, tree.text("folder"));
    EXPECT_TRUE(records[0].is_dir);
    EXPECT_EQ(records[0].size, 0U);

    // Unlike the listing, this query follows the link. The name stays that of the link, but the
    // size is the 42 bytes of file.txt and no link data is reported.
    EXPECT_EQ(records[1].name, "link");
    EXPECT_FALSE(records[1].is_symlink);
    EXPECT_EQ(records[1].symlink_target, std::nullopt);
    EXPECT_EQ(records[1].size, 42U);

    EXPECT_EQ(records[2].name, "/");
    EXPECT_EQ(records[2].path, "/");
    // A path ending in ".." has no final name of its own, so the whole text serves as the name.
    EXPECT_EQ(records[3].name, tree.text("folder") + "/..");

    EXPECT_TRUE(run_sync(get_paths_metadata({})).empty());
}

}  // namespace
}  // namespace velmoxia::sftp
