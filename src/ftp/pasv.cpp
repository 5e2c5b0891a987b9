/*
 * Finds the data port in a reply to PASV by looking for six numbers joined by commas, wherever
 * they stand in the text. The first four are checked but not returned.
 */
#include "ftp/pasv.h"

#include <array>

#include "ftp/errors.h"

namespace velmoxia::ftp {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads "n,n,n,n,n,n" at `at`; false when the text there is not that.
bool read_six(std::string_view text, std::size_t at, std::array<unsigned, 6>& out) {
    for (std::size_t index = 0; index < 6; ++index) {
        if (index > 0) {
            if (at >= text.size() || text[at] != ',') return false;
            ++at;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // Stops after four digits, so value cannot overflow, and a fourth digit is enough to
        // refuse the number.
        while (at < text.size() && is_digit(text[at]) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        out[index] = value;
    }
    return at >= text.size() || !is_digit(text[at]);
}

}  // namespace

Result<std::uint16_t> parse_pasv_port(std::string_view reply_line) {
    // Skip the reply code itself.
    const std::size_t start = reply_line.size() > 3 ? 3 : reply_line.size();
    for (std::size_t at = start; at < reply_line.size(); ++at) {
        // Tries only the first digit of a run, so "1192,..." is not read from its second digit as
        // 192.
        if (!is_digit(reply_line[at]) || (at > 0 && is_digit(reply_line[at - 1]))) continue;
        std::array<unsigned, 6> numbers{};
        if (!read_six(reply_line, at, numbers)) continue;
        // The high byte comes first: "(192,168,1,5,19,137)" gives 19 * 256 + 137 = 5001.
        const unsigned port = numbers[4] * 256 + numbers[5];
        if (port == 0) break;
        return static_cast<std::uint16_t>(port);
    }
    return invalid_address(reply_line);
}

}  // namespace velmoxia::ftp
