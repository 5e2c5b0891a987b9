/*
 * Asks fc-list for the installed families and answers them as JSON, each with a fixed-pitch mark.
 * The captured text goes from the command to the parser, which collects the names in one ordered
 * set, adds the fallback families and then marks each name. The set does the sorting and drops
 * duplicates, so the later steps only copy it out in order.
 */
#include "commands/fonts.h"

#include <fmt/format.h>

#include <exception>
#include <set>

#include "runtime/child_process.h"
#include "util/text.h"

namespace velmoxia::commands {
namespace {

// Tried in this order; the first hit decides. Two of them hold a blank.
constexpr std::string_view kMonospaceWords[] = {"mono",
                                                "code",
                                                "console",
                                                "terminal",
                                                "courier",
                                                "fixed",
                                                "typewriter",
                                                "cascadia",
                                                "jetbrains",
                                                "fira",
                                                "hack",
                                                "inconsolata",
                                                "menlo",
                                                "monaco",
                                                "iosevka",
                                                "source code",
                                                "dejavu sans mono",
                                                "liberation mono",
                                                "terminus",
                                                "hasklig",
                                                "victor"};

// Names ordered by their bytes: std::string compares as unsigned char, a prefix first.
using FamilySet = std::set<std::string>;

// Cuts the text into lines and each line at its commas, since fc-list puts several names of one
// family on a line: "Noto Sans,Noto Sans Light" adds two entries. Empty output adds nothing.
void add_families_of(std::string_view output, FamilySet& families) {
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        const bool last = end == std::string_view::npos;
        std::string_view line = output.substr(start, last ? std::string_view::npos : end - start);
        // Only a carriage return directly before a line feed is cut off here.
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t piece_start = 0;
        // Runs once even for an empty line. Empty pieces are skipped, so "A,,B" adds just "A" and
        // "B".
        while (true) {
            const std::size_t comma = line.find(',', piece_start);
            const std::string name = unicode_trim(line.substr(
                piece_start, comma == std::string_view::npos ? std::string_view::npos : comma - piece_start));
            if (!name.empty()) families.insert(name);
            if (comma == std::string_view::npos) break;
            piece_start = comma + 1;
        }
        // Without a closing line feed, end is npos, and stepping past it would wrap start round to
        // 0 and read the text again.
        if (last) break;
        start = end + 1;
    }
}

}  // namespace

// Judges by the name alone: "Monotype Corsiva" is marked fixed-pitch because "mono" is found in
// it.
bool is_monospace_font(std::string_view name) {
    const std::string lower = unicode_lower(name);
    for (std::string_view word : kMonospaceWords) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

std::vector<SystemFont> parse_font_families(const std::string* tool_output) {
    FamilySet families;
    // The decoded text is not kept; decoding serves only as a check, and the parser works on the
    // original bytes.
    if (tool_output != nullptr && decode_utf8_strict(*tool_output).has_value()) {
        add_families_of(*tool_output, families);
    }
    // A fallback the tool has already listed changes nothing, because the set keeps one entry per
    // name.
    for (std::string_view fallback : kFallbackFontFamilies) families.emplace(fallback);

    std::vector<SystemFont> fonts;
    fonts.reserve(families.size());
    for (const std::string& name : families) fonts.push_back({name, is_monospace_font(name)});
    return fonts;
}

asio::awaitable<Result<Json>> get_system_fonts(CommandContext /*ctx*/, Args /*args*/) {
    std::vector<SystemFont> fonts;
    try {
        // The tool is started and awaited on the blocking pool; exit status and standard error are
        // not looked at.
        std::vector<std::string> argv{"fc-list", ":", "family"};
        auto listed = co_await runtime::run_process(std::move(argv));
        // A tool that could not be run is no error for the page: the null pointer leads to a list
        // of the fallback families alone.
        fonts = parse_font_families(listed.ok() ? &listed->out : nullptr);
    } catch (const std::exception& e) {
        // Reached only through an exception, for example when memory runs out.
        co_return fail(fmt::format("Failed to fetch system fonts: {}", e.what()));
    } catch (...) {
        co_return fail("Failed to fetch system fonts: background task failed");
    }
    Json list = Json::array();
    for (const SystemFont& font : fonts)
        list.push_back(Json{{"name", font.name}, {"is_monospace", font.is_monospace}});
    co_return list;
}

}  // namespace velmoxia::commands
