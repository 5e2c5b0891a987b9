/*
 * Turns buffered bytes into FTP replies, one whole reply per call. A single line becomes a reply
 * at once. A line that opens a multi-line reply is parked in partial_, which survives between
 * calls, so a reply split over several socket reads carries on where it stopped. Consumed lines
 * leave the buffer; bytes after the reply stay for the next call.
 */
#include "ftp/reply.h"

#include "ftp/errors.h"

namespace velmoxia::ftp {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The code of a line that starts with three digits, or -1.
int leading_code(std::string_view line) {
    if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

Result<std::optional<Reply>> ReplyReader::next() {
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end == std::string::npos) {
            // An unfinished line is held to the same limit as a finished one, or a line without an
            // LF could grow forever.
            if (buffer_.size() > kMaxReplyLine) return invalid_syntax();
            return std::optional<Reply>{};
        }
        if (end > kMaxReplyLine) return invalid_syntax();
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();

        if (partial_) {
            partial_bytes_ += line.size();
            if (partial_bytes_ > kMaxReplyBytes) return invalid_syntax();
            // After "211-Features", both "211 End" and a bare "211" close the reply, while
            // "211-More" is only collected.
            const bool closes = leading_code(line) == partial_->code && (line.size() == 3 || line[3] == ' ');
            partial_->lines.push_back(line);
            if (!closes) continue;
            Reply done = std::move(*partial_);
            partial_.reset();
            done.last_line = std::move(line);
            return std::optional<Reply>{std::move(done)};
        }

        const int code = leading_code(line);
        if (code < 0) return invalid_syntax();
        if (line.size() > 3 && line[3] == '-') {
            partial_.emplace();
            partial_->code = code;
            partial_->lines.push_back(std::move(line));
            partial_bytes_ = partial_->lines.back().size();
            continue;
        }
        // "220" alone passes, "2201 x" does not.
        if (line.size() > 3 && line[3] != ' ') return invalid_syntax();
        Reply single;
        single.code = code;
        single.lines.push_back(line);
        single.last_line = std::move(line);
        return std::optional<Reply>{std::move(single)};
    }
}

}  // namespace velmoxia::ftp
