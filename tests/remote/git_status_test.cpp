/*
 * Pins how a pair of git porcelain status characters becomes a status word, and how whole
 * porcelain output becomes a map from path keys to such words. The first test checks the pair
 * function alone; the parser tests pass output text plus a repository root and compare the
 * resulting map. The last test fixes the JSON written for a repository status. The tests share no
 * state, so they can run in any order.
 */
#include "remote/git_status.h"

#include <gtest/gtest.h>

namespace velmoxia::sftp {
namespace {

TEST(GitStatusWord, porcelainPairs) {
    struct Case {
        const char* pair;
        std::string_view word;
    };
    // Mixed pairs pin the precedence: AD stays staged and MD modified, yet RD is deleted although
    // RM is renamed. Codes without a word of their own, such as C, T and !!, come out as modified.
    const Case cases[] = {
        {"??", kGitUntracked}, {" M", kGitModified}, {"M ", kGitModified}, {"MM", kGitModified},
        {"AM", kGitModified},  {"A ", kGitStaged},   {"D ", kGitDeleted},  {" D", kGitDeleted},
        {"R ", kGitRenamed},   {"RM", kGitRenamed},  {" R", kGitRenamed},  {"UU", kGitConflict},
        {"AA", kGitConflict},  {"DD", kGitConflict}, {"AU", kGitConflict}, {"UA", kGitConflict},
        {"DU", kGitConflict},  {"UD", kGitConflict}, {"MD", kGitModified}, {"DM", kGitModified},
        {"AD", kGitStaged},    {"RD", kGitDeleted},  {"RT", kGitRenamed},  {"C ", kGitModified},
        {" T", kGitModified},  {"!!", kGitModified},
    };
    for (const auto& [pair, word] : cases) {
        EXPECT_EQ(git_status_word(pair[0], pair[1]), word) << "pair '" << pair << "'";
    }
}

TEST(ParseGitStatusPorcelain, storesRelativeFullAndBaseNameKeys) {
    const auto files =
        parse_git_status_porcelain(" M src/main.c\n?? notes.txt\nA  \"new file.txt\"\n", " /repo/ ");
    // An entry gets up to three keys: relative path, root plus relative path, and base name. For
    // notes.txt the first and last coincide, so the three entries give 3 + 2 + 2 = 7 keys. The
    // root's outer blanks and final slash are gone before joining.
    const GitFileStatuses expected{
        {"src/main.c", "modified"},       {"/repo/src/main.c", "modified"}, {"main.c", "modified"},
        {"notes.txt", "untracked"},       {"/repo/notes.txt", "untracked"}, {"new file.txt", "staged"},
        {"/repo/new file.txt", "staged"},
    };
    EXPECT_EQ(files, expected);
}

TEST(ParseGitStatusPorcelain, renameKeepsTheNewName) {
    // The carriage return must not become part of the key, and old.txt gets no key at all.
    const auto files = parse_git_status_porcelain("R  old.txt -> new.txt\r\n", "/r");
    EXPECT_EQ(files, (GitFileStatuses{{"new.txt", "renamed"}, {"/r/new.txt", "renamed"}}));
}

TEST(ParseGitStatusPorcelain, laterRelativeKeyReplacesABaseNameButAFirstBaseNameStays) {
    // sub/a.txt first claims the key a.txt as its base name; the root-level a.txt then overwrites
    // it, because a relative path outranks a base name.
    const auto replaced = parse_git_status_porcelain("M  sub/a.txt\n?? a.txt\n", "/r");
    EXPECT_EQ(replaced.at("a.txt"), "untracked");
    EXPECT_EQ(replaced.at("sub/a.txt"), "modified");

    // Two base names compete for f.c here, and the first one seen keeps it.
    const auto kept = parse_git_status_porcelain(" M x/f.c\n?? y/f.c\n", "/r");
    EXPECT_EQ(kept.at("f.c"), "modified");
    EXPECT_EQ(kept.at("y/f.c"), "untracked");
    EXPECT_EQ(kept.at("/r/y/f.c"), "untracked");
}

TEST(ParseGitStatusPorcelain, rootSlashStoresNoFullKeys) {
    const auto files = parse_git_status_porcelain(" M etc/x\n", "/");
    EXPECT_EQ(files, (GitFileStatuses{{"etc/x", "modified"}, {"x", "modified"}}));
}

TEST(ParseGitStatusPorcelain, shortBlankAndSplitCharacterLinesAreSkipped) {
    // "M é": the path would start inside the two-byte é.
    const auto files = parse_git_status_porcelain("?? \n M\n\n M  \nM\xC3\xA9x\n M a\\b\n", "/r");
    // Of six input lines only the last yields keys. Its backslash becomes a slash before the keys
    // are made, which is why b appears as a base name.
    EXPECT_EQ(files, (GitFileStatuses{{"a/b", "modified"}, {"/r/a/b", "modified"}, {"b", "modified"}}));
}

TEST(GitRepoStatus, jsonKeysInOrder) {
    GitRepoStatus status;
    EXPECT_EQ(to_json(status).dump(), R"({"is_repo":false,"root":null,"branch":null,"files":{}})");
    status = {true, "/r", std::nullopt, {{"a", "modified"}}};
    EXPECT_EQ(to_json(status).dump(),
              R"({"is_repo":true,"root":"/r","branch":null,"files":{"a":"modified"}})");
}

}  // namespace
}  // namespace velmoxia::sftp
