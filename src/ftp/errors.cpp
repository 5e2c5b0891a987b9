/*
 * Builds the error texts of the FTP client and recognises the ones that mean the connection is
 * gone. The builders each put a fixed prefix before a detail, and is_connection_error searches for
 * marks inside the finished text. The prefix "Connection error" is itself one of those marks, so
 * rewording it would change which failures count as a dropped connection.
 */
#include "ftp/errors.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "util/text.h"

namespace velmoxia::ftp {

Error connection_error(std::string_view what) { return fail(fmt::format("Connection error: {}", what)); }

Error connection_errno(int code) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return connection_error(fmt::format("{} (os error {})", text, code));
}

Error secure_error(std::string_view what) { return fail(fmt::format("Secure error: {}", what)); }

Error invalid_response(int code, std::string_view last_line) {
    return fail(fmt::format("Invalid response: [{}] {}", code, last_line));
}

Error invalid_syntax() { return fail(std::string(kInvalidSyntax)); }

Error invalid_address(std::string_view what) { return fail(fmt::format("Invalid address: {}", what)); }

bool is_connection_error(std::string_view error) {
    static constexpr std::array<std::string_view, 13> kMarks{
        "10053",  "10054", "broken pipe",   "connection reset", "connection was aborted",
        "connection aborted", "connection closed", "connection error", "closed", "not connected",
        "eof",    "timed out", "timeout"};
    // The marks are in lower case, so "Connection error: broken pipe" matches only after lowering.
    // Since find looks anywhere in the text, a message wrapped by a caller still matches.
    const std::string lower = unicode_lower(error);
    for (auto mark : kMarks)
        if (lower.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace velmoxia::ftp
