/*
 * Checks how one line of an FTP directory listing becomes a file entry, for Unix-style and
 * DOS-style servers. A table pairs each line with the entry it should give, or with nothing when
 * the line has to be skipped, and one loop parses the lines as if they came from the folder "/pub"
 * and compares field by field. The entry's path is worked out from the folder and the expected
 * name, so the table does not list it. A second test covers that joining for unusual folders.
 */
#include "ftp/list_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmoxia::ftp {
namespace {

// Filled by position in the table, so the order of the fields matters: moving one could silently
// shift values between neighbours of compatible types.
struct Expect {
    std::string name;
    bool is_dir = false;
    bool is_symlink = false;
    // Empty for everything that is not a link, and also for a link whose line has no arrow.
    std::optional<std::string> target;
    // Zero also stands for a size that cannot be used: "-1", "12a", or a number too large for 64
    // bits. The entry itself is still kept.
    std::uint64_t size = 0;
    // Only the nine read, write and execute bits, in octal. DOS lines carry no mode, so folders
    // get 0755 and files 0644.
    std::uint32_t permissions = 0;
    // Owner and group stay empty for DOS lines, which do not name them.
    std::optional<std::string> owner;
    std::optional<std::string> group;
};

struct Case {
    std::string line;
    // No value means that the parser must return no entry for the line.
    std::optional<Expect> entry;
};

TEST(FtpListParser, unixDosAndSkippedLines) {
    // Worked mode: in "-rwsr-Sr-T" the small s includes execute, so the owner has 7, while capital
    // S and T mean no execute, leaving 4 and 4: 0744. The mode "drwx" is too short to read and
    // falls back to 0755. In "a -> b -> c" the name is "a" and the target "b"; the rest is
    // dropped. "<dir>" in small letters is no folder mark, so that line gives a file of size 0.
    // Names with a slash, "." and ".." are skipped.
    const Case cases[] = {
        {"drwxr-xr-x 2 user group 4096 Jan 01 12:00 my folder",
         Expect{"my folder", true, false, std::nullopt, 4096, 0755, "user", "group"}},
        {"lrwxrwxrwx 1 root root 7 Jan 01 12:00 link -> target",
         Expect{"link", false, true, "target", 7, 0777, "root", "root"}},
        {"lrwxrwxrwx 1 root root 7 Jan 01 12:00 a -> b -> c",
         Expect{"a", false, true, "b", 7, 0777, "root", "root"}},
        {"lrwxrwxrwx 1 root root 7 Jan 01 12:00 lonely",
         Expect{"lonely", false, true, std::nullopt, 7, 0777, "root", "root"}},
        // Only links are split at the arrow.
        {"-rw-r--r-- 1 u g 3 Jan 01 12:00 x -> y", Expect{"x -> y", false, false, std::nullopt, 3, 0644, "u", "g"}},
        {"-rwsr-Sr-T 1 a b 10 Jan 1 2020 f", Expect{"f", false, false, std::nullopt, 10, 0744, "a", "b"}},
        {"-r--r--r-- 1 ftp ftp 12 Mar 3 2023 readme", Expect{"readme", false, false, std::nullopt, 12, 0444, "ftp", "ftp"}},
        {"dr-xr-xr-x 2 ftp ftp 4096 Mar 3 2023 pub", Expect{"pub", true, false, std::nullopt, 4096, 0555, "ftp", "ftp"}},
        // Names keep their own spacing, leading and inner.
        {"-rw-r--r-- 1 u g 1 Jan 01 12:00 a  b", Expect{"a  b", false, false, std::nullopt, 1, 0644, "u", "g"}},
        {"-rw-r--r-- 1 u g 1 Jan 01 12:00  lead", Expect{" lead", false, false, std::nullopt, 1, 0644, "u", "g"}},
        {"-rw-r--r-- 1 u g 1 Jan 01 12:00 t\xc3\xa9st \xe2\x82\xac",
         Expect{"t\xc3\xa9st \xe2\x82\xac", false, false, std::nullopt, 1, 0644, "u", "g"}},
        {"-rw-r--r--    1 1000     1000          -1 Jan 01 12:00 neg",
         Expect{"neg", false, false, std::nullopt, 0, 0644, "1000", "1000"}},
        {"-rw-r--r-- 1 u g 12a Jan 01 12:00 bad", Expect{"bad", false, false, std::nullopt, 0, 0644, "u", "g"}},
        {"-rw-r--r-- 1 u g +12 Jan 01 12:00 plus", Expect{"plus", false, false, std::nullopt, 12, 0644, "u", "g"}},
        {"-rw-r--r-- 1 u g 99999999999999999999 Jan 01 12:00 big",
         Expect{"big", false, false, std::nullopt, 0, 0644, "u", "g"}},
        {"drwx 2 u g 1 Jan 01 12:00 short", Expect{"short", true, false, std::nullopt, 1, 0755, "u", "g"}},
        {"01-15-24  10:30AM       <DIR>          Docs", Expect{"Docs", true, false, std::nullopt, 0, 0755, std::nullopt, std::nullopt}},
        {"01-15-24  10:30AM            1234 a b.txt", Expect{"a b.txt", false, false, std::nullopt, 1234, 0644, std::nullopt, std::nullopt}},
        {"01/15/2024  22:05            5 x", Expect{"x", false, false, std::nullopt, 5, 0644, std::nullopt, std::nullopt}},
        {"01-15-24  10:30AM       <dir>          low", Expect{"low", false, false, std::nullopt, 0, 0644, std::nullopt, std::nullopt}},
        {"drwxr-xr-x 2 user 4096 Jan 01 12:00 x", std::nullopt},
        {"total 12", std::nullopt},
        {"   ", std::nullopt},
        {"drwxr-xr-x 2 u g 4096 Jan 01 12:00 .", std::nullopt},
        {"drwxr-xr-x 2 u g 4096 Jan 01 12:00 ..", std::nullopt},
        {"01-15-24  10:30AM       <DIR>          ..", std::nullopt},
        {"-rw-r--r-- 1 u g 1 Jan 01 12:00 ../escape", std::nullopt},
        {"-rw-r--r-- 1 u g 1 Jan 01 12:00 a/b", std::nullopt},
        {"garbage line", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto entry = parse_ftp_list_line(c.line, "/pub");
        if (!c.entry) {
            EXPECT_FALSE(entry) << c.line;
            // A skipped line has no fields to compare.
            continue;
        }
        // Has to be an ASSERT, since the lines below read through the entry.
        ASSERT_TRUE(entry) << c.line;
        EXPECT_EQ(entry->name, c.entry->name) << c.line;
        EXPECT_EQ(entry->path, "/pub/" + c.entry->name) << c.line;
        EXPECT_EQ(entry->is_dir, c.entry->is_dir) << c.line;
        EXPECT_EQ(entry->is_symlink, c.entry->is_symlink) << c.line;
        EXPECT_EQ(entry->symlink_target, c.entry->target) << c.line;
        EXPECT_EQ(entry->size, c.entry->size) << c.line;
        EXPECT_EQ(entry->permissions, c.entry->permissions) << c.line;
        EXPECT_EQ(entry->owner, c.entry->owner) << c.line;
        EXPECT_EQ(entry->group, c.entry->group) << c.line;
    }
}

// Slashes at the folder's end are dropped before one is added, so "/pub//" gives "/pub/x". The
// root and the empty folder both give "/x", and a relative folder stays relative.
TEST(FtpListParser, entryPathsFromTheFolder) {
    EXPECT_EQ(ftp_entry_path("/", "x"), "/x");
    EXPECT_EQ(ftp_entry_path("/pub//", "x"), "/pub/x");
    EXPECT_EQ(ftp_entry_path("", "x"), "/x");
    EXPECT_EQ(ftp_entry_path("rel", "x"), "rel/x");
}

}  // namespace
}  // namespace velmoxia::ftp
