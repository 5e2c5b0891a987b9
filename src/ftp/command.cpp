/*
 * Builds FTP command lines and refuses CR, LF and NUL in them, since a line break inside an
 * argument would turn its rest into a second command. trace_form prepares a line for the log.
 */
#include "ftp/command.h"

#include "ftp/errors.h"

namespace velmoxia::ftp {

bool has_line_breaking_bytes(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; taken as a plain C string, the literal would
    // end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Result<void> refuse_line_breaking_bytes(std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts)
        if (has_line_breaking_bytes(text)) return fail(std::string(kControlCharacters));
    return {};
}

Result<std::string> command_line(std::string_view word, std::optional<std::string_view> argument) {
    if (has_line_breaking_bytes(word)) return fail(std::string(kControlCharacters));
    std::string line(word);
    if (argument) {
        if (has_line_breaking_bytes(*argument)) return fail(std::string(kControlCharacters));
        line.push_back(' ');
        line.append(*argument);
    }
    line.append("\r\n");
    return line;
}

std::string trace_form(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const auto word_end = line.find(' ');
    const std::string_view word = line.substr(0, word_end);
    // PASS is matched in either letter case and loses its argument: "pass abc" is logged as
    // "pass".
    if (word.size() == 4) {
        std::string upper(word);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (upper == "PASS") return std::string(word);
    }
    return std::string(line);
}

}  // namespace velmoxia::ftp
