// The installed font families for the page's font pickers: what the font-configuration tool
// `fc-list : family` prints, with four fixed-pitch families always added, sorted by their UTF-8
// bytes (so every capitalised name comes before every lower-case one), each marked fixed-pitch or
// not by the words in its name. No font file is opened; nothing is kept between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"

namespace velmoxia::commands {

struct SystemFont {
    std::string name;  // exactly as the tool printed it, trimmed
    bool is_monospace = false;
};

// Families that are always offered, whatever the machine has.
inline constexpr std::string_view kFallbackFontFamilies[] = {"DejaVu Sans Mono", "Ubuntu Mono",
                                                             "Liberation Mono", "Monospace"};

// True when the fully lower-cased name holds one of the fixed-pitch words ("mono", "code", "fira",
// …) anywhere, also inside a longer word.
[[nodiscard]] bool is_monospace_font(std::string_view name);

// The family list made from the tool's standard output; nullptr stands for "no output at all"
// (the tool could not be started). Output that is not valid UTF-8 as a whole is not used at all.
[[nodiscard]] std::vector<SystemFont> parse_font_families(const std::string* tool_output);

// The command "get_system_fonts": a JSON array of {"name", "is_monospace"}, never empty.
asio::awaitable<Result<Json>> get_system_fonts(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
