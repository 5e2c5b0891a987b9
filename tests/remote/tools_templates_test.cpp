// The shell lines and output readers of the server-side folder size, git status, checksum and
// archive tools, without a server.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "remote/archive.h"
#include "remote/checksum.h"
#include "remote/tools.h"

namespace velmoxia::sftp {
namespace {

using ssh::ExecOutcome;
using ssh::ExecResult;

// ---- folder size -----------------------------------------------------------------------------------

TEST(RemoteDirSize, commandQuotesThePathInBothForms) {
    // The first form prints bytes. Where `du` lacks `-b`, the second reads kilobytes and
    // multiplies by 1024, so 4 becomes 4096; `%.0f` keeps large results free of an exponent. The
    // parentheses make the whole pipeline the fallback, and dropping error output leaves the
    // number as the first word.
    EXPECT_EQ(dir_size_command("/srv/it's"),
              "du -sb -- '/srv/it'\\''s' 2>/dev/null || (du -sk -- '/srv/it'\\''s' 2>/dev/null | "
              "awk '{printf \"%.0f\\n\", $1 * 1024}')");
}

// Leading whitespace, Unicode blanks included, is skipped, and the first word must be digits
// throughout after at most one "+". A sign alone, a unit as in "12k", or a value beyond 64 bits
// gives no size instead of a partial or wrapped number.
TEST(RemoteDirSize, readsTheFirstWordAsAnUnsignedNumber) {
    struct Case {
        const char* output;
        std::optional<std::uint64_t> size;
    };
    const Case cases[] = {
        {"12345\t/srv/data\n", 12345},
        {"\n  4096\n", 4096},
        {"\xC2\xA0\xE3\x80\x80"
         "77\xE2\x80\x83rest",
         77},  // no-break space, ideographic space, em space
        {"+8 x", 8},
        {"18446744073709551615\t/", UINT64_MAX},
        {"18446744073709551616\t/", std::nullopt},  // one past the largest
        {"-1\t/", std::nullopt},
        {"++1", std::nullopt},
        {"+", std::nullopt},
        {"12k\t/", std::nullopt},
        {"du: cannot access '/x': No such file or directory", std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_dir_size(c.output), c.size) << c.output;
}

// ---- git status ------------------------------------------------------------------------------------

TEST(RemoteGitStatus, commandQuotesThePathAndEndsTheHeaderWithTheMarker) {
    // The `&&` chain prints the marker only after `cd`, the root query and the branch query have
    // all succeeded, so the reader can take a missing marker as "no repository". `-uall` names
    // untracked files one by one instead of just their folder.
    EXPECT_EQ(git_status_command("/srv/it's"),
              "cd -- '/srv/it'\\''s' 2>/dev/null && git rev-parse --show-toplevel 2>/dev/null && "
              "git branch --show-current 2>/dev/null && echo '---VELMOXIA_GIT_SEPARATOR---' && "
              "git status --porcelain=v1 -uall 2>/dev/null");
    // The dashes count 3 at each end and the text between them 22. The command and the reader must
    // agree on this text to the character.
    EXPECT_EQ(kGitSeparator.size(), 28u);
}

TEST(RemoteGitStatus, readsRootBranchAndFiles) {
    // The header lines are trimmed, carriage returns included, before they become root and branch.
    const auto status =
        parse_git_status_output(" /srv/repo \r\n main\r\n---VELMOXIA_GIT_SEPARATOR---\n M src/a.c\n?? b\n");
    EXPECT_TRUE(status.is_repo);
    EXPECT_EQ(status.root, "/srv/repo");
    EXPECT_EQ(status.branch, "main");
    // Each file is stored under its path from the root, its absolute path and its bare name, so a
    // lookup works with whichever the caller has. For "b", at the top of the repository, the first
    // and last are the same key, which leaves two entries instead of three.
    const GitFileStatuses expected{{"src/a.c", "modified"},
                                   {"/srv/repo/src/a.c", "modified"},
                                   {"a.c", "modified"},
                                   {"b", "untracked"},
                                   {"/srv/repo/b", "untracked"}};
    EXPECT_EQ(status.files, expected);
}

// With a detached HEAD git prints an empty branch line. It becomes an absent branch, not an empty
// name, and the repository still counts as one.
TEST(RemoteGitStatus, detachedHeadHasNoBranch) {
    const auto status = parse_git_status_output("/r\n\n---VELMOXIA_GIT_SEPARATOR---\n");
    EXPECT_TRUE(status.is_repo);
    EXPECT_EQ(status.root, "/r");
    EXPECT_EQ(status.branch, std::nullopt);
    EXPECT_TRUE(status.files.empty());
}

// The marker alone is not enough: the last text has it, but its root line is blank. In each of
// these cases the other fields stay empty too, even where a root, a branch or a status line could
// have been read.
TEST(RemoteGitStatus, withoutMarkerOrRootItIsNoRepository) {
    // No marker: not a work tree, no git, a git without the branch query, or nothing in 4 s.
    for (const char* text : {"", "/r\n", "/r\nmain\n M a\n", "\n \n---VELMOXIA_GIT_SEPARATOR---\n M a\n"}) {
        const auto status = parse_git_status_output(text);
        EXPECT_FALSE(status.is_repo) << text;
        EXPECT_EQ(status.root, std::nullopt);
        EXPECT_EQ(status.branch, std::nullopt);
        EXPECT_TRUE(status.files.empty());
    }
}

TEST(RemoteGitStatus, aSecondMarkerEndsTheStatusLines) {
    const auto status = parse_git_status_output(
        "/r\nmain\n---VELMOXIA_GIT_SEPARATOR---\n M a\n?? x---VELMOXIA_GIT_SEPARATOR---y\n M later\n");
    EXPECT_EQ(status.files.count("a"), 1u);
    EXPECT_EQ(status.files.at("x"), "untracked");
    EXPECT_EQ(status.files.count("later"), 0u);
}

// ---- checksums -------------------------------------------------------------------------------------

TEST(RemoteChecksum, md5OnlyForMd5InAnyAsciiCase) {
    for (const char* name : {"md5", "MD5", "Md5", "mD5"})
        EXPECT_EQ(checksum_algorithm_from(name), ChecksumAlgorithm::Md5) << name;
    // Everything else selects SHA-256, even an empty or unknown name, so the caller gets no error
    // for a misspelt algorithm. Blanks are not trimmed: " md5" is not "md5".
    for (const char* name : {"sha256", "SHA256", "sha-1", "", " md5", "md5 ", "md"})
        EXPECT_EQ(checksum_algorithm_from(name), ChecksumAlgorithm::Sha256) << name;
}

TEST(RemoteChecksum, commandsTryTheSecondToolWhenTheFirstFails) {
    // Both tools print the digest as the first word, which is where `server_digest` looks for it.
    // Error output is discarded so that a missing first tool leaves no text ahead of the second
    // tool's answer.
    EXPECT_EQ(remote_checksum_command(ChecksumAlgorithm::Md5, "/d/it's"),
              "md5sum -- '/d/it'\\''s' 2>/dev/null || md5 -q -- '/d/it'\\''s' 2>/dev/null");
    EXPECT_EQ(remote_checksum_command(ChecksumAlgorithm::Sha256, "/d/f"),
              "sha256sum -- '/d/f' 2>/dev/null || shasum -a 256 -- '/d/f' 2>/dev/null");
}

// A digest counts only after exit status 0. Backslashes at the start of the first word are
// removed, and the rest must be hexadecimal digits of exactly the algorithm's length; letter case
// is kept as printed.
TEST(RemoteChecksum, serverAnswerOnlyFromASuccessfulRunThatPrintedADigest) {
    // An MD5 digest has 32 digits and a SHA-256 digest 64, so each sample also serves as a
    // wrong-length answer for the other algorithm.
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    struct Case {
        Result<ExecResult> run;
        ChecksumAlgorithm algorithm;
        std::optional<std::string> digest;
    };
    const auto md = ChecksumAlgorithm::Md5;
    const auto sh = ChecksumAlgorithm::Sha256;
    const Case cases[] = {
        {ExecResult{ExecOutcome::exited(0), md5 + "  /d/f\n"}, md, md5},
        {ExecResult{ExecOutcome::exited(0), "\\" + md5 + "  /d/back\\\\slash\n"}, md,
         md5},  // md5sum escaped the name
        {ExecResult{ExecOutcome::exited(0), "\\\\\\" + sha + "\n"}, sh, sha},
        {ExecResult{ExecOutcome::exited(0), "  \n" + sha}, sh, sha},
        {ExecResult{ExecOutcome::exited(0), "D41D8CD98F00B204E9800998ECF8427E /d/f"}, md,
         "D41D8CD98F00B204E9800998ECF8427E"},  // as the server printed it
        // Not a digest of that algorithm: a login shell's message first, the other length, no word.
        {ExecResult{ExecOutcome::exited(0), "stty: 'standard input': Inappropriate ioctl for device\n" + md5},
         md, std::nullopt},
        {ExecResult{ExecOutcome::exited(0), md5 + "  /d/f\n"}, sh, std::nullopt},
        {ExecResult{ExecOutcome::exited(0), "deadbeef  /d/f\n"}, md, std::nullopt},
        {ExecResult{ExecOutcome::exited(0), "g41d8cd98f00b204e9800998ecf8427e  /d/f\n"}, md, std::nullopt},
        {ExecResult{ExecOutcome::exited(0), "\\\\  name\n"}, md, std::nullopt},
        {ExecResult{ExecOutcome::exited(0), " \n"}, md, std::nullopt},
        // Any other end of the run.
        {ExecResult{ExecOutcome::exited(1), md5 + "  /d/f\n"}, md, std::nullopt},
        {ExecResult{ExecOutcome::exited(127), ""}, md, std::nullopt},
        {ExecResult{ExecOutcome::no_status(), md5 + "  /d/f\n"}, md, std::nullopt},
        {ExecResult{ExecOutcome::timed_out(), md5}, md, std::nullopt},
        {fail("Failed to open exec channel: gone"), md, std::nullopt},
    };
    for (const auto& c : cases) {
        // A failed `Result` has no output to show, so the message falls back to its error text.
        EXPECT_EQ(server_digest(c.run, c.algorithm), c.digest) << (c.run ? c.run->output : c.run.error());
    }
}

// ---- archives --------------------------------------------------------------------------------------

TEST(RemoteArchive, kindByTheLowerCasedSuffix) {
    struct Case {
        const char* name;
        ArchiveKind kind;
    };
    // An unknown suffix falls back to `Tar`. The suffix needs its dot and must end the name
    // exactly, so "zip" and "a.zip " with a trailing blank are both `Tar`.
    const Case cases[] = {
        {"/a/b.zip", ArchiveKind::Zip},
        {"/a/B.ZIP", ArchiveKind::Zip},
        {"Backup.TAR.GZ", ArchiveKind::TarGz},
        {"x.tgz", ArchiveKind::TarGz},
        {"x.tar.bz2", ArchiveKind::TarBz2},
        {"x.tbz2", ArchiveKind::TarBz2},
        {"x.tar.xz", ArchiveKind::TarXz},
        {"x.TXZ", ArchiveKind::TarXz},
        {"site.7z", ArchiveKind::SevenZip},
        {"x.tar.zst", ArchiveKind::Tar},
        {"x.rar", ArchiveKind::Tar},
        {"a.zip ", ArchiveKind::Tar},
        {"zip", ArchiveKind::Tar},
        {"", ArchiveKind::Tar},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_kind(c.name), c.kind) << c.name;
}

// An absolute path already starts with a slash and stays as it is. A relative one gets "./", which
// hides a leading dash and also puts a slash ahead of the colon in "snap 12:30.tar"; `tar` would
// otherwise read the part before the colon as a host name.
TEST(RemoteArchive, operandsCannotReadAsOptionsOrPatterns) {
    EXPECT_EQ(archive_operand("/srv/-a.zip"), "/srv/-a.zip");
    EXPECT_EQ(archive_operand("-a.zip"), "./-a.zip");
    EXPECT_EQ(archive_operand("snap 12:30.tar"), "./snap 12:30.tar");
    EXPECT_EQ(archive_operand(""), "./");

    EXPECT_EQ(unzip_archive_operand("/srv/a\\b.zip"), "/srv/a\\b.zip");  // no pattern: taken literally
    // `unzip` treats the archive's file name as a pattern, so "[", "*" and "?" are each wrapped in
    // brackets to match themselves. A "]" without an opening bracket needs no wrapping.
    EXPECT_EQ(unzip_archive_operand("/srv/x[1]*?.zip"), "/srv/x[[]1][*][?].zip");
    // A bracket in the folder stays unwrapped, yet its presence makes the backslash in the file
    // name double, unlike in the first `unzip` case, which has no pattern character at all.
    EXPECT_EQ(unzip_archive_operand("/d[1]/a\\b.zip"), "/d[1]/a\\\\b.zip");  // folders are not patterns
    EXPECT_EQ(unzip_archive_operand("-x[1].zip"), "./-x[[]1].zip");
}

// A blank target counts as none, but any other target is used untouched, trailing blank included.
// Without a target, a slash at the end of the archive path is ignored before the last part is cut
// off, so "/srv/dir/" gives "/srv". A path with no folder part gives ".".
TEST(RemoteArchive, extractionTargetDefaultsToTheArchivesFolder) {
    struct Case {
        const char* archive;
        std::optional<std::string> target;
        const char* expected;
    };
    const Case cases[] = {
        {"/srv/a.zip", std::nullopt, "/srv"},
        {"/srv/a.zip", std::string("  \t"), "/srv"},
        {"/srv/a.zip", std::string("/tmp/out "), "/tmp/out "},
        {"/a.zip", std::nullopt, "/"},
        {"/srv//sub/a.zip", std::nullopt, "/srv//sub"},
        {"/srv/dir/", std::nullopt, "/srv"},
        {"a.zip", std::nullopt, "."},  // a bare name: the folder the command starts in
        {"rel/a.zip", std::nullopt, "rel"},
        {"", std::nullopt, "."},
        {"/", std::nullopt, "."},
        {"/srv/a\\b.zip", std::nullopt, "/srv"},
    };
    for (const auto& c : cases) EXPECT_EQ(extraction_target(c.archive, c.target), c.expected) << c.archive;
}

TEST(RemoteArchive, extractionLines) {
    // The target is created first because `tar -C` fails on a folder that does not exist.
    EXPECT_EQ(extract_archive_command("/data/it's.tar.gz", "/data"),
              "mkdir -p -- '/data' && tar -xzf '/data/it'\\''s.tar.gz' -C '/data' 2>&1");
    // Four extractors are tried in turn. The parentheses keep them behind `mkdir`: without them, a
    // failed `mkdir` would still run the ones after `||`. Only `unzip` gets the name with wrapped
    // brackets; the others take it literally.
    EXPECT_EQ(
        extract_archive_command("/d/x[1].zip", "/o"),
        "mkdir -p -- '/o' && (unzip -q -o '/d/x[[]1].zip' -d '/o' 2>&1 || tar -xf '/d/x[1].zip' -C "
        "'/o' 2>&1 || python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "
        "'/d/x[1].zip' '/o' 2>&1 || python -c 'import sys, zipfile; "
        "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' '/d/x[1].zip' '/o' 2>&1)");
    // The target is entered with `cd` instead of being passed to `7z`, whose output option gives
    // "*" a meaning of its own. `-spd` turns off wildcards in the archive name.
    EXPECT_EQ(extract_archive_command("/d/a.7z", "/o*"),
              "mkdir -p -- '/o*' && cd -- '/o*' && (7z x -y -spd -- '/d/a.7z' 2>&1 || 7za x -y -spd -- "
              "'/d/a.7z' 2>&1)");
    // After `cd` a relative archive name would be looked up in the target, so it is prefixed with
    // the folder the shell came from. `$OLDPWD` sits in double quotes to be expanded, next to the
    // single-quoted name. The "./" before "out" keeps `cd` from searching `CDPATH`.
    EXPECT_EQ(extract_archive_command("a.7z", "out"),
              "mkdir -p -- 'out' && cd -- './out' && (7z x -y -spd -- \"$OLDPWD\"/'a.7z' 2>&1 || 7za x -y "
              "-spd -- \"$OLDPWD\"/'a.7z' 2>&1)");
    EXPECT_EQ(extract_archive_command("b.tbz2", "."), "mkdir -p -- '.' && tar -xjf './b.tbz2' -C '.' 2>&1");
    EXPECT_EQ(extract_archive_command("/b.TXZ", "/"), "mkdir -p -- '/' && tar -xJf '/b.TXZ' -C '/' 2>&1");
    // An unknown suffix gets no compression flag, which leaves it to `tar` to recognise the
    // content.
    EXPECT_EQ(extract_archive_command("/b.rar", "/"), "mkdir -p -- '/' && tar -xf '/b.rar' -C '/' 2>&1");
}

TEST(RemoteArchive, compressionLines) {
    // One item holds a quote and the other looks like an option, so each line needs both the
    // quoting and the `--` before the items.
    const std::vector<std::string> items{"it's", "-rf"};
    // If `zip` fails, `tar -a` chooses the format from the archive's suffix.
    EXPECT_EQ(compress_archive_command("/srv/p'q", "-a.zip", "-a.zip", items),
              "cd -- '/srv/p'\\''q' && (zip -r -q './-a.zip' -- 'it'\\''s' '-rf' 2>&1 || tar -acf "
              "'./-a.zip' -- 'it'\\''s' '-rf' 2>&1)");
    EXPECT_EQ(compress_archive_command(".", "x.TGZ", "x.TGZ", items),
              "cd -- '.' && tar -czf './x.TGZ' -- 'it'\\''s' '-rf' 2>&1");
    EXPECT_EQ(compress_archive_command("/p", "x.tar.bz2", "x.tar.bz2", {"a"}),
              "cd -- '/p' && tar -cjf './x.tar.bz2' -- 'a' 2>&1");
    EXPECT_EQ(compress_archive_command("/p", "x.txz", "x.txz", {"a"}),
              "cd -- '/p' && tar -cJf './x.txz' -- 'a' 2>&1");
    // An `if` picks the tool here, so a real failure of `7z` is reported and not followed by a
    // second attempt with `7za`. `-spd` makes 'a*' a literal file name.
    EXPECT_EQ(compress_archive_command("/p", "site.7z", "site.7z", {"a*"}),
              "cd -- '/p' && if command -v 7z >/dev/null 2>&1; then 7z a -y -spd -- './site.7z' 'a*' 2>&1; "
              "else 7za a -y -spd -- './site.7z' 'a*' 2>&1; fi");
    // The suffix is read from the name as given: "a.zip " is no zip name.
    EXPECT_EQ(compress_archive_command("/p", "a.zip ", "a.zip ", {"a"}),
              "cd -- '/p' && tar -cf './a.zip ' -- 'a' 2>&1");
    // An absolute archive path stays as given, while the items are still read relative to "/p".
    EXPECT_EQ(compress_archive_command("/p", "/abs/x.tar", "/abs/x.tar", {"a"}),
              "cd -- '/p' && tar -cf '/abs/x.tar' -- 'a' 2>&1");
}

// Success ignores the output, even a warning. Otherwise trimmed output becomes the message, with a
// general text when it is blank. A timeout wins over partial output, unlike in
// `judge_remote_command`, and a run that never started passes its error on without a prefix.
TEST(RemoteArchive, outcomesBecomeTheTexts) {
    struct Case {
        Result<ExecResult> run;
        Result<std::string> extracted;
        Result<std::string> compressed;
    };
    const Case cases[] = {
        {ExecResult{ExecOutcome::exited(0), "warning: odd\n"}, std::string("Archive extracted successfully"),
         std::string("Archive 'a.zip ' created successfully")},
        {ExecResult{ExecOutcome::exited(2), "  tar: x: Cannot open\n"},
         fail("Archive extraction failed: tar: x: Cannot open"),
         fail("Archive compression failed: tar: x: Cannot open")},
        {ExecResult{ExecOutcome::no_status(), " \n"},
         fail("Archive extraction failed on remote server (check file format and permissions)"),
         fail("Archive compression failed on remote server (check permissions and disk space)")},
        {ExecResult{ExecOutcome::timed_out(), "partial output"},
         fail("Archive extraction timed out after 5 minutes"),
         fail("Archive compression timed out after 5 minutes")},
        {fail("Failed to send command: refused"), fail("Failed to send command: refused"),
         fail("Failed to send command: refused")},
    };
    // Turns both sides into text with a marker in front, so a success and an error with the same
    // words do not compare equal and a mismatch prints readably.
    const auto text = [](const Result<std::string>& r) { return r ? "ok: " + *r : "error: " + r.error(); };
    for (const auto& c : cases) {
        EXPECT_EQ(text(judge_extraction(c.run)), text(c.extracted));
        EXPECT_EQ(text(judge_compression(c.run, "a.zip ")), text(c.compressed));
    }
}

}  // namespace
}  // namespace velmoxia::sftp
