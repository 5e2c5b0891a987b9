/*
 * Checks which entry of an ignore list, if any, matches an item given by its name and its relative
 * path. One table drives the test: each row goes through the same call, and its label is printed
 * on a mismatch so the failing row can be found.
 */
#include "remote/ignore_patterns.h"

#include <gtest/gtest.h>

namespace velmoxia::sftp {
namespace {

struct IgnoreCase {
    const char* what;
    const char* name;
    const char* relative;
    std::vector<std::string> patterns;
    // The pattern's text exactly as it stands in the list, blanks and case included, or nullopt
    // when nothing matches.
    std::optional<std::string> expected;
};

TEST(GetMatchingIgnorePattern, table) {
    // A star has meaning only at one end, and the leading one is looked at first: *tmp* asks for
    // names ending in the literal text tmp*, so mytmp fails and a.tmp* matches. Patterns without a
    // star must cover whole components: b/c is found inside a/b/c/x, but node_modules is not found
    // in node_modules_old. List order decides, not closeness of fit: a.log fails *.txt, then
    // returns a* before *.log is tried. Case and outer blanks are ignored for the comparison only.
    const IgnoreCase cases[] = {
        {"no patterns", "x", "x", {}, std::nullopt},
        {"exact name", "node_modules", "node_modules", {"node_modules"}, "node_modules"},
        {"component of a deeper item",
         "index.js",
         "node_modules/pkg/index.js",
         {"node_modules"},
         "node_modules"},
        {"last component", "node_modules", "src/node_modules", {"node_modules"}, "node_modules"},
        {"returned as entered", "node_modules", "a/node_modules/b", {"  Node_Modules "}, "  Node_Modules "},
        {"leading slashes dropped", "b", "a/node_modules/b", {"//node_modules"}, "//node_modules"},
        {"no partial component", "node_modules_old", "node_modules_old", {"node_modules"}, std::nullopt},
        {"whole relative path", "b.txt", "a/b.txt", {"a/b.txt"}, "a/b.txt"},
        {"path prefix", "c", "dist/assets/c", {"dist/assets"}, "dist/assets"},
        {"inner run of components", "x", "a/b/c/x", {"b/c"}, "b/c"},
        {"path suffix", "c", "a/b/c", {"b/c"}, "b/c"},
        {"suffix wildcard, other case", "app.LOG", "logs/app.LOG", {"*.log"}, "*.log"},
        {"suffix wildcard misses", "app.log.gz", "app.log.gz", {"*.log"}, std::nullopt},
        {"prefix wildcard", "build-output", "build-output", {"build*"}, "build*"},
        {"prefix wildcard on the path", "x.o", "build/x.o", {"build*"}, "build*"},
        {"leading star wins over trailing", "mytmp", "mytmp", {"*tmp*"}, std::nullopt},
        {"leading star: suffix tmp*", "a.tmp*", "a.tmp*", {"*tmp*"}, "*tmp*"},
        {"inner star is a character", "aXb", "aXb", {"a*b"}, std::nullopt},
        {"question mark is a character", "ab", "ab", {"a?"}, std::nullopt},
        {"lone star matches all", "anything", "deep/anything", {"*"}, "*"},
        {"blank and slash-only patterns skipped", "x", "x", {"   ", "///", "x"}, "x"},
        {"first match in list order", "a.log", "a.log", {"*.txt", "a*", "*.log"}, "a*"},
        {"windows absolute path: last piece only", "b.txt", "C:\\work\\a\\b.txt", {"work"}, std::nullopt},
        {"windows absolute path: last piece matches", "b.txt", "C:\\work\\a\\b.txt", {"b.txt"}, "b.txt"},
        {"backslashes are separators", "b", "src\\cache\\b", {"cache"}, "cache"},
        {"unicode lower case", "ÄRGER.TXT", "ÄRGER.TXT", {"ärger.txt"}, "ärger.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_matching_ignore_pattern(c.name, c.relative, c.patterns), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace velmoxia::sftp
