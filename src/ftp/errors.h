// The error texts of the FTP client, and the test that tells a dropped connection from a refusal.
//
// Every failure of the client is one of these texts; the session's messages wrap them ("Failed to
// connect to FTP server {}: {}" and the like), and the reconnect-and-retry rule looks inside them
// with is_connection_error. Socket failures, time limits and a control connection that fell out of
// step all read "Connection error: …", so they count as a dropped connection.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoxia::ftp {

// "Connection error: {}" with the system's (or our own) description of a socket failure.
[[nodiscard]] Error connection_error(std::string_view what);
// "Connection error: {}" for errno `code`: the C library's text for it.
[[nodiscard]] Error connection_errno(int code);
// "Secure error: {}".
[[nodiscard]] Error secure_error(std::string_view what);
// "Invalid response: [{code}] {line}": a reply with a code the operation does not accept.
[[nodiscard]] Error invalid_response(int code, std::string_view last_line);
// "Response contains an invalid syntax".
[[nodiscard]] Error invalid_syntax();
// "Invalid address: {}".
[[nodiscard]] Error invalid_address(std::string_view what);

inline constexpr std::string_view kInvalidSyntax = "Response contains an invalid syntax";
// Every argument that holds CR, LF or NUL is refused with this before anything is sent: such a byte
// would end the command early and let the rest of the text run as a command of its own.
inline constexpr std::string_view kControlCharacters = "Invalid path: contains control characters";

// Whether a failure means the connection is gone: the lower-cased text contains one of "10053",
// "10054", "broken pipe", "connection reset", "connection was aborted", "connection aborted",
// "connection closed", "connection error", "closed", "not connected", "eof", "timed out" or
// "timeout". Plain substring tests: a reply that merely mentions one of them counts too.
[[nodiscard]] bool is_connection_error(std::string_view error);

}  // namespace velmoxia::ftp
