/*
 * Checks the quoting that turns arbitrary text into literal shell words, for one value, for a bare
 * fragment and for a list.
 */
#include "remote/shell_quote.h"

#include <gtest/gtest.h>

namespace velmoxia::sftp {
namespace {

// Within single quotes the shell expands nothing, so just the quote itself needs work: close, add
// an escaped quote, reopen.
TEST(ShellQuote, everyValueBecomesOneSingleQuotedWord) {
    const std::pair<std::string, std::string> cases[] = {
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"'", "''\\'''"},
        {"plain", "'plain'"},
        {"a b $HOME `id` ; rm -rf / \\ \"q\"", "'a b $HOME `id` ; rm -rf / \\ \"q\"'"},
        {"line\nbreak", "'line\nbreak'"},
        {"-rf", "'-rf'"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(shell_quote(value), expected) << value;
}

TEST(ShellQuote, escapingAloneLeavesTheSurroundingQuotesToTheTemplate) {
    EXPECT_EQ(escape_single_quotes("/srv/it's"), "/srv/it'\\''s");
    EXPECT_EQ(escape_single_quotes(""), "");
}

TEST(ShellQuoteList, quotesEachItemAndJoinsWithOneBlank) {
    // No items give no text, but an empty item must still give '' or the command would lose an
    // argument.
    EXPECT_EQ(shell_quote_list({}), "");
    EXPECT_EQ(shell_quote_list({""}), "''");
    EXPECT_EQ(shell_quote_list({"a", "it's", ""}), "'a' 'it'\\''s' ''");
}

}  // namespace
}  // namespace velmoxia::sftp
