#include "remote/file_entry.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "remote/listing.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

NameEntry listed(std::string name, std::optional<std::uint32_t> mode) {
    NameEntry entry;
    entry.filename = std::move(name);
    entry.attrs.permissions = mode;
    return entry;
}

TEST(SftpFileEntry, jsonKeysInFieldOrderWithNullsForAbsentFields) {
    NameEntry folder = listed("C", 040755);
    folder.attrs.size = 4096;
    folder.attrs.mtime = 1'700'000'000;
    folder.attrs.uid = 0;
    folder.attrs.gid = 1001;
    const auto entry = entry_from_listing("/srv", folder);
    EXPECT_EQ(to_json_text(entry.to_json()),
              R"({"name":"C","path":"/srv/C","is_dir":true,"is_symlink":false,"symlink_target":null,)"
              R"("size":4096,"modified":1700000000,"permissions":16877,"owner":"root","group":"1001"})");
    auto link = entry_from_listing("/srv", listed("l", 0120777));
    link.symlink_target = "../t";
    const std::string link_text = to_json_text(link.to_json());
    const std::vector<SftpFileEntry> both{entry, link};
    auto moved = both;
    EXPECT_EQ(to_json_text(to_json(both)), "[" + to_json_text(entry.to_json()) + "," + link_text + "]");
    EXPECT_EQ(to_json_text(to_json(std::move(moved))), to_json_text(to_json(both)))
        << "records moved out of their entries read the same";
}

TEST(SftpFileEntry, recordsWrittenStraightOutReadAsTheTreeDoes) {
    const std::string names[] = {"plain.txt", "it's \"quoted\"", "back\\slash", "line\nfeed",
                                 std::string("nul\0in", 6), "caf\xC3\xA9 \xE2\x80\xA8", "bad \xFF",
                                 "-leading", "$HOME", ""};
    std::vector<SftpFileEntry> entries;
    for (const auto& name : names) {
        SftpFileEntry entry;
        entry.name = name;
        entry.path = "/srv/" + name;
        entries.push_back(entry);
    }
    entries[0].is_dir = true;
    entries[1].is_symlink = true;
    entries[1].symlink_target = "../t \xFF";
    entries[2].size = std::numeric_limits<std::uint64_t>::max();
    entries[2].modified = std::numeric_limits<std::uint64_t>::max();
    entries[2].permissions = std::numeric_limits<std::uint32_t>::max();
    entries[3].owner = "root";
    entries[3].group = "1001";
    entries[4].owner = "caf\xC3\xA9";
    for (const auto& list : {std::vector<SftpFileEntry>{}, std::vector<SftpFileEntry>{entries[0]}, entries}) {
        std::string out = "[";
        append_entries_json(out, list);
        EXPECT_EQ(out, "[" + to_json_text(to_json(list)));
    }
    const RemoteListing listing{"/srv/it's \xFF", entries};
    EXPECT_EQ(listing.to_json_text(), to_json_text(listing.to_json()));
}

TEST(SftpFileEntry, kindComesFromTheTypeBitsAndMissingAttributesAreZero) {
    const auto bare = entry_from_listing("/", listed("x", std::nullopt));
    EXPECT_EQ(bare,
              (SftpFileEntry{"x", "/x", false, false, std::nullopt, 0, 0, 0, std::nullopt, std::nullopt}));
    const auto file = entry_from_listing("rel", listed("f", 0100644));
    EXPECT_EQ(file.path, "rel/f");
    EXPECT_FALSE(file.is_dir);
    EXPECT_EQ(file.permissions, 33188u);
    const auto link = entry_from_listing("/a/", listed("l", 0120777));
    EXPECT_EQ(link.path, "/a/l");
    EXPECT_TRUE(link.is_symlink);
    EXPECT_FALSE(link.is_dir);
}

TEST(SortEntries, foldersFirstThenLowerCaseNameByteOrderStable) {
    auto make = [](std::string name, bool dir) {
        SftpFileEntry e;
        e.name = std::move(name);
        e.is_dir = dir;
        return e;
    };
    std::vector<SftpFileEntry> entries = {make("B", false),  make("a", false), make("C", true),
                                          make("ab", false), make("A", false), make("b", true),
                                          make("Äx", false), make("zz", false)};
    sort_entries(entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // "a" and "A" are equal in lower case and keep their given order; "ä" sorts after ASCII bytes.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "C", "a", "A", "ab", "B", "zz", "Äx"}));
}

TEST(SortEntries, aLargeShuffledFolderKeepsEveryEntryWholeInOrder) {
    // Few distinct names, so many are equal in lower case and only the stable order tells them apart.
    std::mt19937 random(7);
    const std::vector<std::string> stems = {"a", "A", "b", "B", "ab", "Ab", "\xc3\x84", "\xc3\xa4", "z"};
    std::vector<SftpFileEntry> entries;
    for (std::size_t i = 0; i < 3000; ++i) {
        SftpFileEntry e;
        e.name = stems[random() % stems.size()];
        e.path = "/p/" + std::to_string(i);
        e.is_dir = random() % 4 == 0;
        e.size = i;
        entries.push_back(std::move(e));
    }
    auto sorted = entries;
    sort_entries(sorted);
    ASSERT_EQ(sorted.size(), entries.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const auto& e = sorted[i];
        ASSERT_EQ(e.path, "/p/" + std::to_string(e.size)) << "an entry came apart at " << i;
        EXPECT_EQ(e, entries[e.size]);
        if (i == 0) continue;
        const auto& before = sorted[i - 1];
        if (before.is_dir != e.is_dir) {
            EXPECT_TRUE(before.is_dir) << i;
        } else if (unicode_lower(before.name) == unicode_lower(e.name)) {
            EXPECT_LT(before.size, e.size) << "equal names keep their order at " << i;
        } else {
            EXPECT_LT(unicode_lower(before.name), unicode_lower(e.name)) << i;
        }
    }
}

}  // namespace
}  // namespace velmoxia::sftp
