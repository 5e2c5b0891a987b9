// The answer to PASV: "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", with or without the
// parentheses. Only the port is taken: the data connection goes to the peer of the control
// connection, so a server (or a reply forged on the way) cannot point the client at another host.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/result.h"

namespace velmoxia::ftp {

// The port p1 * 256 + p2 of the first run of six comma-separated numbers of 0 to 255 in the reply
// line; "Invalid address: {line}" when there is none or the port is 0.
[[nodiscard]] Result<std::uint16_t> parse_pasv_port(std::string_view reply_line);

}  // namespace velmoxia::ftp
