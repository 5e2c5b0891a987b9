/*
 * Turns arbitrary text into literal words of a shell line; the list form builds on the single-word
 * form, which builds on the bare escaping step.
 */
#include "remote/shell_quote.h"

namespace velmoxia::sftp {

std::string escape_single_quotes(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        if (c == '\'') {
            out.append("'\\''");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string shell_quote(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('\'');
    out.append(escape_single_quotes(value));
    out.push_back('\'');
    return out;
}

std::string shell_quote_list(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& value : values) {
        // Compares addresses, not texts, so a value equal to the first still gets its blank.
        if (&value != &values.front()) out.push_back(' ');
        out.append(shell_quote(value));
    }
    return out;
}

}  // namespace velmoxia::sftp
