// FTP command lines: the word, a space and the argument, ended by CR LF; the argument as given,
// without quoting. An argument holding CR, LF or NUL is refused (kControlCharacters) before
// anything is sent, for every command: on the wire it would end the line early and the rest would
// run as a second command.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoxia::ftp {

// "WORD\r\n" without an argument, "WORD arg\r\n" with one (an empty argument gives "WORD \r\n").
[[nodiscard]] Result<std::string> command_line(std::string_view word,
                                               std::optional<std::string_view> argument = std::nullopt);

// True when the text holds CR, LF or NUL.
[[nodiscard]] bool has_line_breaking_bytes(std::string_view text);

// kControlCharacters when any of the texts holds CR, LF or NUL. Operations that send several
// commands check all their paths with this first, so a refused path sends nothing at all (a folder
// chain would otherwise send the MKDs of the prefixes before the bad part, a copy its RETR).
[[nodiscard]] Result<void> refuse_line_breaking_bytes(std::initializer_list<std::string_view> texts);

// The trace form of a command line, without its line break: the line itself, except that the
// argument of PASS is left out ("PASS").
[[nodiscard]] std::string trace_form(std::string_view line);

}  // namespace velmoxia::ftp
