/*
 * Measures a folder and reads its git status by running one shell line on the server and parsing
 * what it prints. Each request passes through a command builder, a runner with a time limit and a
 * parser. The parsers see text alone, not the exit status, so the commands are laid out so that
 * the text itself shows whether they worked: a leading number for the size, a separator line for
 * git.
 */
#include "remote/tools.h"

#include <vector>

#include "remote/paths.h"
#include "remote/shell_quote.h"
#include "ssh/exec.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// Bytes of the White_Space character that starts `text`, or 0 when another character starts it.
std::size_t white_space_at(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead == ' ' || (lead >= 0x09 && lead <= 0x0D)) return 1;
    std::size_t length = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else {
        return 0;  // ASCII, a stray continuation byte, or a four-byte character: none is white space
    }
    // A character cut off at the end of the output counts as ordinary text, which also keeps the
    // loop below within bounds.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    const bool white = c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                       c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    return white ? length : 0;
}

// Splits at newlines and drops the "\r" of a "\r\n" ending. Blank lines inside the text are kept,
// because the position of a line tells root from branch; a final newline adds no empty line. The
// views point into `text`, which must outlive them.
std::vector<std::string_view> header_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string_view first_output_word(std::string_view output) {
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t white = white_space_at(output.substr(start));
        if (white == 0) break;
        start += white;
    }
    // Moving one byte at a time is enough: a continuation byte inside a character is never taken
    // for the start of white space.
    std::size_t end = start;
    while (end < output.size() && white_space_at(output.substr(end)) == 0) ++end;
    return output.substr(start, end - start);
}

// When the first du prints a total but exits with an error, the second one runs too and both
// totals reach the output; parse_dir_size takes the first word, so the byte count wins. In the
// fallback, 12 KiB from du becomes 12288.
std::string dir_size_command(std::string_view path) {
    const std::string quoted = shell_quote(path);
    return "du -sb -- " + quoted + " 2>/dev/null || (du -sk -- " + quoted +
           " 2>/dev/null | awk '{printf \"%.0f\\n\", $1 * 1024}')";
}

std::optional<std::uint64_t> parse_dir_size(std::string_view output) {
    std::string_view word = first_output_word(output);
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    // Covers empty output as well as a lone "+".
    if (word.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, so `value` never wraps. With 1844674407370955161 read so far,
        // a next digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The "&&" chain prints the separator only after cd and both header commands succeeded, so its
// absence means there is no usable repository. A git status that fails after it still leaves the
// root and branch readable.
std::string git_status_command(std::string_view path) {
    return "cd -- " + shell_quote(path) +
           " 2>/dev/null && git rev-parse --show-toplevel 2>/dev/null && git branch --show-current "
           "2>/dev/null && echo '" +
           std::string(kGitSeparator) + "' && git status --porcelain=v1 -uall 2>/dev/null";
}

GitRepoStatus parse_git_status_output(std::string_view text) {
    const auto marker = text.find(kGitSeparator);
    if (marker == std::string_view::npos) return GitRepoStatus::not_a_repository();
    // A named string, because the views in `lines` point into it. Trimming also drops the newline
    // before the separator: "/srv/app\nmain\n" becomes two lines.
    const std::string header = unicode_trim(text.substr(0, marker));
    std::string_view status = text.substr(marker + kGitSeparator.size());
    // Without a second separator find gives npos, and substr then keeps the whole rest.
    status = status.substr(0, status.find(kGitSeparator));

    const auto lines = header_lines(header);
    if (lines.empty()) return GitRepoStatus::not_a_repository();
    std::string root = unicode_trim(lines[0]);
    if (root.empty()) return GitRepoStatus::not_a_repository();
    std::optional<std::string> branch;
    // On a detached HEAD git prints no branch name, so trimming leaves the root line alone and the
    // branch stays unset.
    if (lines.size() > 1) {
        std::string name = unicode_trim(lines[1]);
        if (!name.empty()) branch = std::move(name);
    }
    GitRepoStatus out;
    out.is_repo = true;
    // Must come before `root` is moved from on the next line.
    out.files = parse_git_status_porcelain(status, root);
    out.root = std::move(root);
    out.branch = std::move(branch);
    return out;
}

asio::awaitable<Result<std::uint64_t>> remote_dir_size(std::shared_ptr<ssh::SshSession> session,
                                                       std::string path) {
    auto running = session->run_command(dir_size_command(path), kDirSizeLimit);
    const auto run = co_await std::move(running);
    if (!run) co_return fail(run.error());
    // Read whatever the outcome: a du that could not enter every subfolder still prints its total.
    const auto size = parse_dir_size(run->output);
    if (!size) co_return fail(std::string(kDirSizeFailed));
    co_return *size;
}

asio::awaitable<std::optional<std::string>> read_command_stdout(std::shared_ptr<ssh::SessionIo> io,
                                                                std::string command,
                                                                std::chrono::steady_clock::duration limit) {
    ssh::ExecOptions options;
    options.limit = limit;
    options.stdout_only = true;
    options.end_at_eof = true;
    options.raw_output = true;
    auto running = ssh::run_command(std::move(io), std::move(command), std::move(options));
    auto run = co_await std::move(running);
    if (!run) co_return std::nullopt;
    co_return std::move(run->output);
}

asio::awaitable<GitRepoStatus> remote_git_status(std::shared_ptr<ssh::SessionIo> io, std::string path) {
    auto reading = read_command_stdout(std::move(io), git_status_command(path), kGitStatusLimit);
    const auto bytes = co_await std::move(reading);
    if (!bytes) co_return GitRepoStatus::not_a_repository();
    // The output arrives as raw bytes, and file names on the server need not be valid UTF-8, so it
    // is converted before parsing.
    co_return parse_git_status_output(utf8_lossy(*bytes));
}

}  // namespace velmoxia::sftp
