// Values placed in a POSIX shell command line that runs on the server.
//
// `shell_quote` makes any text one shell word: it goes between single quotes, and each single quote
// inside it is written as '\'' (close the quotes, an escaped quote, open them again). Nothing else
// keeps a meaning between single quotes, so blanks, "$", backquotes, ";", newlines and a leading "-"
// all stay literal. Command templates that carry the surrounding quotes themselves ("'{}'") use
// `escape_single_quotes`, the replacement step alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmoxia::sftp {

// Every "'" replaced by the four characters '\''; nothing else changes.
[[nodiscard]] std::string escape_single_quotes(std::string_view value);

// "'" + escape_single_quotes(value) + "'": "it's" gives 'it'\''s', "" gives ''.
[[nodiscard]] std::string shell_quote(std::string_view value);

// Each value through shell_quote, joined by one blank in list order; an empty list gives "".
[[nodiscard]] std::string shell_quote_list(const std::vector<std::string>& values);

}  // namespace velmoxia::sftp
