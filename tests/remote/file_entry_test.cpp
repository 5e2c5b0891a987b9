/*
 * Checks how remote directory records are built, sorted and written as text. Records come from
 * listing entries with optional attributes, or are filled in by hand to reach extreme values and
 * odd names. Two writers are held to the plain JSON tree: a direct one that must give the same
 * text, and a packed one that must give the same records once the test's reader has unpacked it.
 * Fixture texts in the test assets fix the packed form, with and without parts sent ahead. The
 * sort tests check folders first, then lower-case names, with equal names in their given order.
 */
#include "remote/file_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "remote/listing.h"
#include "support/packed_listing.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// Builds an entry as a server would list it; with no mode, the permissions are absent rather than
// zero.
NameEntry listed(std::string name, std::optional<std::uint32_t> mode) {
    NameEntry entry;
    entry.filename = std::move(name);
    entry.attrs.permissions = mode;
    return entry;
}

TEST(SftpFileEntry, jsonKeysInFieldOrderWithNullsForAbsentFields) {
    // The mode is octal and includes the type bits, so 040755 is written as 16877 in the expected
    // text, and those bits make the entry a folder. The user id 0 is shown as "root", the group id
    // 1001 as its digits.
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
    // A copy made to be moved from, so that the plain list is still whole for the comparison.
    auto moved = both;
    EXPECT_EQ(to_json_text(to_json(both)), "[" + to_json_text(entry.to_json()) + "," + link_text + "]");
    EXPECT_EQ(to_json_text(to_json(std::move(moved))), to_json_text(to_json(both)))
        << "records moved out of their entries read the same";
}

TEST(SftpFileEntry, recordsWrittenStraightOutReadAsTheTreeDoes) {
    // Each name strains the escaping in its own way: quotes, a backslash, control characters,
    // U+2028, a byte that is not valid UTF-8, and an empty name. The name with a NUL inside needs
    // its length of 6, or the string would end after "nul".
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
    // The largest values must be written as whole unsigned numbers; through a double, the 64-bit
    // ones would lose their last digits.
    entries[2].size = std::numeric_limits<std::uint64_t>::max();
    entries[2].modified = std::numeric_limits<std::uint64_t>::max();
    entries[2].permissions = std::numeric_limits<std::uint32_t>::max();
    entries[3].owner = "root";
    entries[3].group = "1001";
    entries[4].owner = "caf\xC3\xA9";
    // No entry, one entry and many entries cover the separators: a comma belongs between records,
    // but not before the first or after the last.
    for (const auto& list : {std::vector<SftpFileEntry>{}, std::vector<SftpFileEntry>{entries[0]}, entries}) {
        // The bracket stands for text already in the buffer. The call must add a complete array
        // after it and leave what was there alone, so the expected text begins with two brackets.
        std::string out = "[";
        append_entries_json(out, list);
        EXPECT_EQ(out, "[" + to_json_text(to_json(list)));
    }
    const RemoteListing listing{"/srv/it's \xFF", entries};
    EXPECT_EQ(listing.to_json_text(), to_json_text(listing.to_json()));
}

TEST(SftpFileEntry, aPackedListingReadsBackAsTheRecordsEveryPathExactly) {
    // A folder, an entry name and the path that entry carries, which need not be the folder joined
    // with the name.
    struct Case {
        std::string folder;
        std::string name;
        std::string path;
    };
    // Paths the join gives are left out of the packed text and made again by the reader; every other
    // path travels as it is, however close to the join it comes.
    const std::vector<Case> cases = {
        {"/srv", "a.txt", "/srv/a.txt"},
        {"/", "etc", "/etc"},
        {"", "x", "/x"},
        {"/srv/", "y", "/srv/y"},
        {"/srv", "x", "/srvx"},
        {"/ab", "c", "/ab_c"},
        {"/srv", "b", "/srv//b"},
        {"/srv", "a/b", "/srv/a/b"},
        {"/srv", "..", "/srv/.."},
        {"/srv", "", "/srv/"},
        {"/srv", "line\nfeed \xFF", "/srv/line\nfeed \xFF"},
        {"/srv", "caf\xC3\xA9", "/elsewhere/caf\xC3\xA9"},
        {"/srv \"q\" \xFF", "n", "/srv \"q\" \xFF/n"},
    };
    // Rows such as "/srvx" (no slash), "/ab_c" (as long as the join, with another character in the
    // slash's place) and "/srv//b" (one slash too many) come close to the join. A writer that
    // compared only the length or the ending would drop them, and the reader would then make up a
    // wrong path.
    for (const auto& c : cases) {
        SftpFileEntry entry;
        entry.name = c.name;
        entry.path = c.path;
        const RemoteListing listing{c.folder, {entry}};
        const auto unpacked = testing::unpack_listing_text(listing.to_packed_text());
        ASSERT_TRUE(unpacked) << unpacked.error();
        // Both sides are parsed and dumped again, so only the records are compared and not the way
        // each text is laid out.
        EXPECT_EQ(unpacked->dump(), Json::parse(listing.to_json_text()).dump())
            << "folder " << c.folder << ", path " << c.path;
    }

    // Five entries that together cover a folder, a link, one that is both, large numbers and owner
    // or group texts that are partly absent.
    std::vector<SftpFileEntry> entries(5);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "e" + std::to_string(i);
        entries[i].path = "/d/" + entries[i].name;
    }
    entries[0].is_dir = true;
    entries[0].owner = "root";
    entries[0].group = "1001";
    entries[1].is_symlink = true;
    entries[1].symlink_target = "../t";
    entries[1].owner = "1001";
    entries[1].group = "1001";
    entries[2].is_dir = true;
    entries[2].is_symlink = true;
    entries[2].owner = "root";
    entries[3].size = std::numeric_limits<std::uint64_t>::max();
    entries[3].modified = 1'700'000'000;
    entries[3].permissions = 0100644;
    entries[4].group = "caf\xC3\xA9";
    for (const auto& list : {std::vector<SftpFileEntry>{}, entries}) {
        const RemoteListing listing{"/d", list};
        const auto unpacked = testing::unpack_listing_text(listing.to_packed_text());
        ASSERT_TRUE(unpacked) << unpacked.error();
        EXPECT_EQ(unpacked->dump(), Json::parse(listing.to_json_text()).dump());
    }
    const RemoteListing listing{"/d", entries};
    // The second element of the packed text is the table of owner and group texts in the order
    // they first appear. Here "root" and "1001" come from the first entry and are used again by
    // the next two, and the last entry adds the third text.
    EXPECT_EQ(Json::parse(listing.to_packed_text())[1], (Json{"root", "1001", "caf\xC3\xA9"}))
        << "each owner and group text once";
}

// The listing of the fixture the page's reader is checked against (packed_listing.txt and
// packed_listing.plain.json in the test assets): what the writer gives for it must not drift from what
// the page's test reads.
RemoteListing fixture_listing() {
    RemoteListing listing{"/srv/it's \"q\"", {}};
    // The returned reference points into the vector and is good only until the next call, as
    // adding an entry may move them all. Each one below is finished with before the next add.
    const auto add = [&](std::string name, std::string path) -> SftpFileEntry& {
        SftpFileEntry entry;
        entry.name = std::move(name);
        entry.path = std::move(path);
        listing.entries.push_back(std::move(entry));
        return listing.entries.back();
    };
    auto& folder = add("sub", listing.folder + "/sub");
    folder.is_dir = true;
    folder.permissions = 040755;
    folder.owner = "root";
    folder.group = "1001";
    auto& link = add("link \xE2\x80\xA8", listing.folder + "/link \xE2\x80\xA8");
    link.is_symlink = true;
    link.symlink_target = "../t \\ \"x\"";
    link.owner = "1001";
    link.group = "1001";
    // The name ends in a byte that is not valid UTF-8, so the fixture also fixes how such bytes
    // are written.
    auto& odd = add("line\nfeed \\ caf\xC3\xA9 \xFF", listing.folder + "/line\nfeed \\ caf\xC3\xA9 \xFF");
    odd.size = std::numeric_limits<std::uint64_t>::max();
    odd.modified = 1'700'000'000;
    odd.permissions = 0100644;
    // The slash belongs to the name here, so the path is still the plain join of folder and name.
    add("a/b", listing.folder + "/a/b");
    add("elsewhere", "/other/elsewhere").group = "caf\xC3\xA9";
    add("", listing.folder + "/");
    return listing;
}

// Read in binary so that no byte is changed. Newlines at the end are dropped, as the writers add
// none while a text file often ends with one. A file that cannot be opened gives empty text, which
// then fails the comparison.
std::string asset_text(const std::string& name) {
    std::ifstream in(std::string(VELMOXIA_TEST_ASSETS) + "/" + name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(SftpFileEntry, thePackedFixtureIsWhatTheWriterGives) {
    const auto listing = fixture_listing();
    EXPECT_EQ(listing.to_packed_text(), asset_text("packed_listing.txt"));
    EXPECT_EQ(listing.to_json_text(), asset_text("packed_listing.plain.json"));
}

// The fixture listing as it goes when its first four entries, in the order read, went ahead in two
// parts (packed_listing_parts.json: the parts, the answer that completes them and the plain answer).
Json fixture_parts() {
    // Plays through a listing whose entries are sent while the folder is still being read. The
    // order of the steps matters: parts are packed from the entries as first read, then the link's
    // target arrives, then the list is sorted, and only then is the final answer written.
    const RemoteListing whole = fixture_listing();
    RemoteListing read{whole.folder, {}};
    // Entries are taken in a mixed order, so arrival order and sorted order differ and a reader
    // that ignored the difference would fail.
    for (const std::size_t i : {1, 5, 0, 3, 2, 4}) read.entries.push_back(whole.entries[i]);  // not the order shown
    read.entries[0].symlink_target.reset();  // the link's target is read after the parts went
    std::vector<std::string> parts;
    // Makes two parts of two entries each: the link with the nameless entry, then the folder with
    // "a/b". The last two entries read are left for the answer.
    for (std::size_t from = 0; from < 4; from += 2) {
        std::vector<const SftpFileEntry*> part{&read.entries[from], &read.entries[from + 1]};
        std::string text;
        append_packed_entries(text, read.folder, part);
        parts.push_back(std::move(text));
    }
    // This entry has already gone out without its target, so the answer must supply it for an
    // entry it otherwise does not repeat.
    read.entries[0].symlink_target = whole.entries[1].symlink_target;
    RemoteListing listing = read;
    // Tells the writer that the first four entries read are already with the reader.
    listing.sent = 4;
    // Worked out while the entries still stand in the order they were read, since it must link
    // that order to the sorted one. The next line then applies it to the entries.
    listing.arrival = sorted_order(listing.entries);
    put_in_order(listing.entries, listing.arrival);
    return Json{{"parts", parts}, {"answer", listing.to_packed_text()}, {"plain", listing.to_json_text()}};
}

TEST(SftpFileEntry, partsSentAheadAndTheAnswerThatCompletesThemReadBackAsTheRecords) {
    // The same parts and answer are checked twice: unpacked against the plain records, and as text
    // against the stored fixture.
    const Json fixture = fixture_parts();
    const auto unpacked = testing::unpack_listing_text(fixture["answer"].get<std::string>(),
                                                       fixture["parts"].get<std::vector<std::string>>());
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(unpacked->dump(), Json::parse(fixture["plain"].get<std::string>()).dump());
    // A listing sorted in one go, with no parts, must give the same plain text. How a folder was
    // sent must not change what is shown.
    RemoteListing whole = fixture_listing();
    sort_entries(whole.entries);
    EXPECT_EQ(fixture["plain"].get<std::string>(), whole.to_json_text()) << "the order shown is the one of the folder read whole";
    EXPECT_EQ(to_json_text(fixture), asset_text("packed_listing_parts.json"));
}

TEST(SftpFileEntry, kindComesFromTheTypeBitsAndMissingAttributesAreZero) {
    // Without attributes the numbers are zero, the owner and group are absent, and the entry is
    // neither a folder nor a link. The root folder adds no second slash to the path.
    const auto bare = entry_from_listing("/", listed("x", std::nullopt));
    EXPECT_EQ(bare,
              (SftpFileEntry{"x", "/x", false, false, std::nullopt, 0, 0, 0, std::nullopt, std::nullopt}));
    // The folder is relative and the path stays relative. The mode 0100644 is octal with its type
    // bits, which is 33188 in decimal.
    const auto file = entry_from_listing("rel", listed("f", 0100644));
    EXPECT_EQ(file.path, "rel/f");
    EXPECT_FALSE(file.is_dir);
    EXPECT_EQ(file.permissions, 33188u);
    // The folder already ends in a slash, so the join must not add another. The type bits say
    // link, and a link is not counted as a folder, whatever it may point to.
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
    // Names that differ only in case stand on both sides of others, so a sort by raw bytes would
    // put "A" and "B" before "a" and fail.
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
        // The path and the size both carry the entry's original index, which gives each entry an
        // identity although many names are the same.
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
        // If the sort moved some fields of an entry without the others, the path and the size
        // would name different indices.
        ASSERT_EQ(e.path, "/p/" + std::to_string(e.size)) << "an entry came apart at " << i;
        // The size leads back to the entry before sorting, so every field is compared with its
        // original.
        EXPECT_EQ(e, entries[e.size]);
        if (i == 0) continue;
        const auto& before = sorted[i - 1];
        // Between neighbours of different kinds, the folder must come first; that allows just one
        // change of kind in the whole list.
        if (before.is_dir != e.is_dir) {
            EXPECT_TRUE(before.is_dir) << i;
        } else if (unicode_lower(before.name) == unicode_lower(e.name)) {
            // The size is the original index, so a smaller one before a larger one means that the
            // given order was kept.
            EXPECT_LT(before.size, e.size) << "equal names keep their order at " << i;
        } else {
            EXPECT_LT(unicode_lower(before.name), unicode_lower(e.name)) << i;
        }
    }
}

}  // namespace
}  // namespace velmoxia::sftp
