#include "remote/file_entry.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmoxia::sftp
