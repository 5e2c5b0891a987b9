// The font list as the page's pickers get it: what a (fake) fc-list prints, cut, trimmed, merged with
// the fixed-pitch families that are always offered and sorted by bytes.
#include "commands/fonts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/command_table.h"
#include "runtime/coro_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace velmoxia::commands {
namespace {

using runtime::testing::run_sync;
using velmoxia::testing::ScopedEnv;
using velmoxia::testing::TempTree;

// Drops the is_monospace flag but keeps order and repeats, so comparing the result with a list
// also checks sorting and that no name comes twice.
std::vector<std::string> names_of(const std::vector<SystemFont>& fonts) {
    std::vector<std::string> names;
    for (const auto& f : fonts) names.push_back(f.name);
    return names;
}

// Kept in byte order, because the tests compare it element by element with sorted output. A family
// added to the fallbacks has to go in at its sorted place.
const std::vector<std::string> kFallbacksOnly = {"DejaVu Sans Mono", "Liberation Mono", "Monospace",
                                                 "Ubuntu Mono"};

TEST(SystemFonts, toolOutputIsCutTrimmedMergedAndSortedByBytes) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> expected;
    };
    // In the first case the comma makes two names of line one, the pieces of ",," and the lone
    // carriage return vanish, and "Zed\r" loses its ending. "A\B" sorts first and "apple" last,
    // since lower-case letters have higher byte values than capitals.
    const Case cases[] = {
        {"two names on one line, blanks, empty pieces, CRLF, a backslash kept",
         "DejaVu Sans,DejaVu Sans Condensed\n Noto Sans , Noto Sans UI \n,,\r\nZed\r\napple\nA\\B",
         {"A\\B", "DejaVu Sans", "DejaVu Sans Condensed", "DejaVu Sans Mono", "Liberation Mono", "Monospace",
          "Noto Sans", "Noto Sans UI", "Ubuntu Mono", "Zed", "apple"}},
        {"a listed fallback appears once; letter case makes different names",
         "Ubuntu Mono\narial\nArial\n",
         {"Arial", "DejaVu Sans Mono", "Liberation Mono", "Monospace", "Ubuntu Mono", "arial"}},
        {"nothing at all", "", kFallbacksOnly},
        {"one invalid byte anywhere spoils the whole output",
         "Good Font\nBad\xFF"
         "Font\n",
         kFallbacksOnly},
        {"a carriage return inside a line is white space only at the ends",
         "Mid\rdle\n",
         {"DejaVu Sans Mono", "Liberation Mono", "Mid\rdle", "Monospace", "Ubuntu Mono"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_of(parse_font_families(&c.output)), c.expected) << c.name;
    // A null pointer means there is no output to parse; it gives the same list as the empty string
    // in the table.
    EXPECT_EQ(names_of(parse_font_families(nullptr)), kFallbacksOnly);
}

// The answer comes from the name's text and not from the font's metrics: "Fira Sans" counts as
// monospace while "Consolas" does not. "Barcode 39" passes with "code" inside a longer word,
// "FIXEDSYS" shows that capitals match, and the Greek letters that look like MONO do not.
TEST(SystemFonts, monospaceByTheWordsInTheName) {
    const std::pair<const char*, bool> cases[] = {
        {"JetBrains Mono", true}, {"Fira Sans", true},   {"Consolas", false},
        {"Ubuntu", false},        {"Ubuntu Mono", true}, {"Noto Sans Mono CJK JP", true},
        {"Barcode 39", true},     {"FIXEDSYS", true},    {"Source Code Pro", true},
        {"DejaVu Sans", false},   {"ΜΟΝΟ", false},       {"Victor Mono", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_monospace_font(name), expected) << name;
}

// Takes the route of a real call: find the spec in the command table, read an empty argument
// object against it, then run the spec's own handler to its result.
Json call_command() {
    const CommandSpec* spec = find_command("get_system_fonts");
    EXPECT_NE(spec, nullptr);
    auto args = read_args(spec->name, spec->args, std::optional<Json>(Json::object()));
    EXPECT_TRUE(args.ok());
    auto answer = run_sync(spec->task_handler(CommandContext{}, std::move(args.value())));
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? answer.value() : Json();
}

TEST(SystemFonts, commandRunsTheToolWithItsTwoArgumentsAndIgnoresItsStatus) {
    TempTree tree;
    // Neither name is a fallback and they stand in reverse order, so the answer shows both the
    // merge and the sort.
    tree.write("out.txt", "Fira Sans\nCantarell\n");
    // The fake tool answers only when called exactly as `fc-list : family`, and fails afterwards.
    const auto tool = tree.write(
        "bin/fc-list", "#!/bin/sh\n[ \"$#\" = 2 ] && [ \"$1\" = : ] && [ \"$2\" = family ] && /bin/cat '" +
                           tree.text("out.txt") + "'\necho noise >&2\nexit 3\n");
    ::chmod(tool.c_str(), 0755);
    // PATH holds nothing but the fake tool's folder, which is why the script calls cat by its
    // absolute path.
    ScopedEnv path("PATH", tree.text("bin"));

    const Json fonts = call_command();
    // Compared as text, so the order of the keys counts too. Had the tool been called with other
    // arguments it would have printed nothing, and Cantarell and Fira Sans would be absent.
    EXPECT_EQ(to_json_text(fonts),
              R"([{"name":"Cantarell","is_monospace":false},{"name":"DejaVu Sans Mono","is_monospace":true},)"
              R"({"name":"Fira Sans","is_monospace":true},{"name":"Liberation Mono","is_monospace":true},)"
              R"({"name":"Monospace","is_monospace":true},{"name":"Ubuntu Mono","is_monospace":true}])");
}

TEST(SystemFonts, withoutTheToolExactlyTheFourFallbacks) {
    TempTree tree;
    // This folder is never created, so the search for the tool finds nothing.
    ScopedEnv path("PATH", tree.text("nothing-here"));
    const Json fonts = call_command();
    ASSERT_EQ(fonts.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fonts[i]["name"], kFallbacksOnly[i]);
        EXPECT_EQ(fonts[i]["is_monospace"], true);
    }
}

}  // namespace
}  // namespace velmoxia::commands
