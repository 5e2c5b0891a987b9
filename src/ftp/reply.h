// The FTP reply reader: bytes from the control connection in, whole replies out. Pure; the
// connection feeds it what the socket gave and asks for the next reply.
//
// A reply is one line "ddd text", or a multi-line reply (RFC 959) that opens with "ddd-text" and
// ends with the first later line that begins with the same three digits and a space (or is just the
// three digits); the lines between are skipped whatever they hold. Lines end at LF, a CR before it
// is dropped. A line without three leading digits, or whose fourth character is neither a space nor
// "-", is "Response contains an invalid syntax", as is a line or reply past the size limits below:
// a server cannot make the client buffer without bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmoxia::ftp {

constexpr std::size_t kMaxReplyLine = 16 * 1024;    // bytes in one line; far above any real reply
constexpr std::size_t kMaxReplyBytes = 256 * 1024;  // bytes in one multi-line reply (FEAT, HELP)

struct Reply {
    int code = 0;
    std::string last_line;           // the closing line as received, without its line break
    std::vector<std::string> lines;  // every line of the reply, in order (for the trace)
};

class ReplyReader {
  public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }

    // The next whole reply, nothing while more bytes are needed, or the syntax error. After an error
    // the reader is useless: the connection is out of step.
    [[nodiscard]] Result<std::optional<Reply>> next();

    // Bytes received after the last whole reply. Must be none when the connection turns to TLS:
    // anything the server (or someone on the path) sent before the handshake is not to be trusted.
    [[nodiscard]] bool has_buffered() const { return !buffer_.empty(); }

  private:
    std::string buffer_;
    std::optional<Reply> partial_;  // an open multi-line reply
    std::size_t partial_bytes_ = 0;
};

}  // namespace velmoxia::ftp
