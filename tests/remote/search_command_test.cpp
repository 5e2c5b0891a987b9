// The server command line of a remote search and how its output turns into hits.
#include <gtest/gtest.h>

#include "remote/search.h"
#include "remote/shell_quote.h"

namespace velmoxia::sftp {
namespace {

// Sets neither the base folder nor the limits in the query: the builder gets these as separate
// arguments from command_for.
RemoteSearchQuery query_of(std::string text, std::string type, bool case_sensitive) {
    RemoteSearchQuery q;
    q.session_id = "s";
    q.query = std::move(text);
    q.search_type = std::move(type);
    q.case_sensitive = case_sensitive;
    return q;
}

// The line as the search route builds it: a name query made literal for find first.
std::string command_for(const RemoteSearchQuery& q, const std::string& base, SearchLimits limits = {}) {
    // The name pattern has to be made literal before it is quoted for the shell. In the other
    // order the backslash that quoting puts into it's would itself be escaped for find, and the
    // quoting would break. Grep gets the query unchanged apart from quoting.
    const std::string pattern = q.is_content_search() ? q.query : find_name_literal(q.query);
    return build_remote_search_command(q, escape_single_quotes(pattern), escape_single_quotes(base),
                                       limits.max_depth, limits.max_results);
}

constexpr const char* kExcludes =
    "--exclude-dir=.git --exclude-dir=node_modules --exclude-dir=dist --exclude-dir=build "
    "--exclude-dir=vendor --exclude-dir=.vscode --exclude-dir=.idea";
// Matching folders are pruned, and the name test after -o is evaluated only for the remaining
// paths. Since -print0 stands on that right-hand side, a pruned folder is neither entered nor
// printed.
constexpr const char* kPrunes =
    "\\( -path '*/.git' -o -path '*/node_modules' -o -path '*/dist' -o -path '*/build' -o -path "
    "'*/vendor' \\) -prune -o";

TEST(RemoteSearchCommand, contentSearchIsOneGrepCutByHead) {
    // Two cuts use the same number: -m stops grep after that many matching lines in one file,
    // while head limits the total over the files. The case-sensitive line has two blanks after
    // -rnI because the place of -i stays empty.
    EXPECT_EQ(
        command_for(query_of("needle", "content", false), "/srv", {5, 200}),
        std::string("grep -rnI -i ") + kExcludes + " -m 200 -e 'needle' -- '/srv' 2>/dev/null | head -n 200");
    EXPECT_EQ(
        command_for(query_of("Needle", "content", true), "/srv", {5, 37}),
        std::string("grep -rnI  ") + kExcludes + " -m 37 -e 'Needle' -- '/srv' 2>/dev/null | head -n 37");
}

TEST(RemoteSearchCommand, nameSearchWrapsPlainQueriesInAsterisks) {
    struct Case {
        std::string query;
        bool case_sensitive;
        std::string test;
    };
    // A query containing * or ? is taken as a pattern and left unwrapped; others get an asterisk
    // on both sides to match anywhere in the name. Brackets and backslashes are escaped in either
    // form, so [x]* matches names that begin with the literal text [x].
    for (const Case& c :
         {Case{"config.json", false, "-iname '*config.json*'"},
          Case{"config.json", true, "-name '*config.json*'"}, Case{"*.log", false, "-iname '*.log'"},
          Case{"a?c", true, "-name 'a?c'"}, Case{"[br]", true, "-name '*\\[br\\]*'"},
          Case{"a\\b", true, "-name '*a\\\\b*'"}, Case{"[x]*", false, "-iname '\\[x\\]*'"}}) {
        EXPECT_EQ(command_for(query_of(c.query, "filename", c.case_sensitive), "/srv", {6, 200}),
                  std::string("find '/srv' -maxdepth 6 ") + kPrunes + " " + c.test + " -print0 2>/dev/null")
            << c.query;
    }
}

TEST(RemoteSearchCommand, onlyExactlyContentSearchesContents) {
    for (const char* type : {"Content", "CONTENT", "content ", "filename", ""}) {
        // Calling rfind with position 0 looks only at the start of the line, so 0 means that it
        // begins with find. The comparison of the type is exact: another case or a trailing blank
        // already makes it a name search.
        EXPECT_EQ(command_for(query_of("x", type, true), "/a").rfind("find ", 0), 0u) << type;
    }
}

TEST(RemoteSearchCommand, singleQuotesStayInsideTheirWords) {
    // Inside single quotes the shell has no escape, so each quote is written as four characters:
    // close the word, an escaped quote, open it again. The shell joins the parts back into it's as
    // one argument.
    EXPECT_EQ(command_for(query_of("it's", "content", true), "/srv/o'brien", {5, 9}),
              std::string("grep -rnI  ") + kExcludes +
                  " -m 9 -e 'it'\\''s' -- '/srv/o'\\''brien' 2>/dev/null | head -n 9");
    EXPECT_EQ(command_for(query_of("it's", "filename", true), "/srv/o'brien", {2, 9}),
              std::string("find '/srv/o'\\''brien' -maxdepth 2 ") + kPrunes +
                  " -name '*it'\\''s*' -print0 2>/dev/null");
}

TEST(RemoteSearchCommand, findGetsAFolderThatCannotReadAsAnExpression) {
    // find would take "-ls", "!x" or "(x" as the start of its expression.
    for (const std::string base : {"-ls", "!x", "(x", "docs", "'q"}) {
        // Each relative folder gets the ./ in front, even the harmless docs. It is put inside the
        // quotes ahead of the escaped text, which the folder starting with a quote checks.
        const auto line = command_for(query_of("a", "filename", true), base, {1, 5});
        EXPECT_EQ(line.rfind("find './" + escape_single_quotes(base) + "' -maxdepth 1 ", 0), 0u) << line;
    }
    // An absolute folder starts with a slash and cannot be read as an option, so it stays
    // unprefixed.
    EXPECT_EQ(command_for(query_of("a", "filename", true), "/-ls", {1, 5}).rfind("find '/-ls' ", 0), 0u);
    // grep reads the folder after "--" and the pattern after -e: nothing to add.
    EXPECT_NE(command_for(query_of("-v", "content", true), "-ls").find(" -e '-v' -- '-ls' "),
              std::string::npos);
}

TEST(RemoteSearchCommand, depthZeroAndLimitsWrittenInDecimal) {
    // The type x makes this a name search. Depth 0 is passed on as written, and find then tests
    // only the starting folder itself.
    EXPECT_NE(command_for(query_of("a", "x", true), "/", {0, 500}).find("-maxdepth 0 "), std::string::npos);
    EXPECT_NE(command_for(query_of("a", "content", true), "/", {15, 500}).find("| head -n 500"),
              std::string::npos);
}

// ---- output ------------------------------------------------------------------------------------

RemoteSearchResultItem content(std::string path, std::optional<std::uint64_t> line, std::string text) {
    RemoteSearchResultItem hit;
    // The name is taken before the path is moved from; swapping these two lines would read a
    // moved-from string.
    hit.filename = search_filename(path);
    hit.path = std::move(path);
    hit.line_number = line;
    hit.line_content = std::move(text);
    return hit;
}

// Leaves the line number and text unset, which is how a name hit differs from a content hit whose
// text is merely empty.
RemoteSearchResultItem name(std::string path) {
    RemoteSearchResultItem hit;
    hit.filename = search_filename(path);
    hit.path = std::move(path);
    return hit;
}

TEST(RemoteSearchOutput, grepLinesGiveTheirPathNumberAndTrimmedText) {
    // A line is split at its first two colons, so later ones stay in the text, as in a:b. The
    // middle part becomes the number only if it fits an unsigned 64-bit value: +7 gives 7, whereas
    // x1, -3 and the twenty nines give no number but still a hit. Blank lines and the line with a
    // single colon are dropped, so nine lines give six hits.
    const auto hits = parse_search_output(
        "/srv/a.txt:12:    let x = 1; // a:b\r\n"
        "/srv/b.txt:x1:text\n"
        "/srv/c.txt:+7:plus\n"
        "/srv/d.txt:99999999999999999999:too big\n"
        "only-one:colon\n"
        "\n   \n"
        "  /srv/e.txt::\n"
        "relative.txt:-3:neg",
        true, 100);
    EXPECT_EQ(hits, (std::vector<RemoteSearchResultItem>{
                        content("/srv/a.txt", 12, "let x = 1; // a:b"),
                        content("/srv/b.txt", std::nullopt, "text"),
                        content("/srv/c.txt", 7, "plus"),
                        content("/srv/d.txt", std::nullopt, "too big"),
                        content("/srv/e.txt", std::nullopt, ""),
                        content("relative.txt", std::nullopt, "neg"),
                    }));
    EXPECT_EQ(hits[0].filename, "a.txt");
    EXPECT_EQ(hits[5].filename, "relative.txt");
    EXPECT_FALSE(hits[0].is_dir);
    EXPECT_FALSE(hits[0].size);
}

using namespace std::string_literals;

TEST(RemoteSearchOutput, nameRecordsArePathsExactlyAndTheLimitCutsThem) {
    // The s suffix keeps the NULs inside the string; without it the text would end at the first
    // one. The empty record between two NULs is skipped and does not use up the limit, so the
    // third hit is the path with a line feed, and /srv/z is cut.
    EXPECT_EQ(parse_search_output("/srv/x\0  /srv/y y  \0\0/srv/line\nfeed\0/srv/z\0"s, false, 3),
              (std::vector<RemoteSearchResultItem>{name("/srv/x"), name("  /srv/y y  "), name("/srv/line\nfeed")}));
    EXPECT_TRUE(parse_search_output("/srv/x\0"s, false, 0).empty());
    // Only names matter to a name search: colons stay in the path.
    EXPECT_EQ(parse_search_output("/srv/a:1:b\0"s, false, 5),
              (std::vector<RemoteSearchResultItem>{name("/srv/a:1:b")}));
    // A last record without its NUL was cut off by the output cap.
    EXPECT_EQ(parse_search_output("/srv/a\0/srv/cut-of"s, false, 5),
              (std::vector<RemoteSearchResultItem>{name("/srv/a")}));
}

TEST(RemoteSearchOutput, theDotSlashGivenToFindIsTakenOffAgain) {
    // The last argument names the prefix to remove, matching the one put in front of relative
    // folders for find.
    EXPECT_EQ(parse_search_output("./-ls\0./-ls/a\0./-ls/.hidden/b\0"s, false, 10, "./"),
              (std::vector<RemoteSearchResultItem>{name("-ls"), name("-ls/a"), name("-ls/.hidden/b")}));
    // The prefix comes off only once, because the second ./ belongs to the folder as the user gave
    // it.
    EXPECT_EQ(parse_search_output("././docs/a\0"s, false, 10, "./"),
              (std::vector<RemoteSearchResultItem>{name("./docs/a")}));
}

TEST(RemoteSearchOutput, invalidUtf8IsReplacedAndACutLastLineKept) {
    // The first line ends in the lead byte of a two-byte character. That byte must not swallow the
    // line feed, or both lines would merge into one. The last line has no line feed but is kept
    // with its shortened text, unlike a name record without its NUL, whose path would be wrong.
    const auto hits = parse_search_output("/srv/caf\xc3\n/srv/part:3:half a li", true, 10);
    ASSERT_EQ(hits.size(), 1u) << "the first line has no colons";
    EXPECT_EQ(hits[0], content("/srv/part", 3, "half a li"));
    const auto names = parse_search_output("/srv/caf\xc3\0"s, false, 10);
    ASSERT_EQ(names.size(), 1u);
    // The three expected bytes are U+FFFD in UTF-8, standing for the single stray byte.
    EXPECT_EQ(names[0].path, "/srv/caf\xef\xbf\xbd");
}

TEST(RemoteSearchOutput, hitsAsJsonInFieldOrder) {
    std::vector<RemoteSearchResultItem> hits = {content("/a/b.txt", 4, "x"), name("c")};
    // Set by hand, since parsed hits come with is_dir false and no size; this shows both fields
    // filled next to a hit where size is written as null.
    hits[1].is_dir = true;
    hits[1].size = 4096;
    EXPECT_EQ(to_json(hits).dump(),
              R"([{"path":"/a/b.txt","filename":"b.txt","line_number":4,"line_content":"x","is_dir":false,)"
              R"("size":null},{"path":"c","filename":"c","line_number":null,"line_content":null,)"
              R"("is_dir":true,"size":4096}])");
}

}  // namespace
}  // namespace velmoxia::sftp
