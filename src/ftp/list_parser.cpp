/*
 * Turns one line of a LIST answer into an entry, or into nothing when the line fits neither
 * layout. parse_ftp_list_line drops blank and "total" lines, splits the rest into fields and uses
 * the first two to choose between parse_dos and parse_unix. Fields are kept as offsets into the
 * line, because the name has to be cut from the original text with its blanks intact. Both parsers
 * share the name check, the size reader and the path builder, and no state is kept between lines.
 */
#include "ftp/list_parser.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "util/text.h"

namespace velmoxia::ftp {
namespace {

// Length of the Unicode White_Space character at `at` (UTF-8), or 0 when there is none.
std::size_t space_length(std::string_view text, std::size_t at) {
    // Reads past the end give 0, which matches none of the tests below, so a character cut off at
    // the end of the line is not taken for white space.
    const auto byte = [&](std::size_t i) -> unsigned char {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char c = byte(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
    if (c == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;
    if (c == 0xe2 && byte(1) == 0x80 &&
        ((byte(2) >= 0x80 && byte(2) <= 0x8a) || byte(2) == 0xa8 || byte(2) == 0xa9 || byte(2) == 0xaf))
        return 3;
    if (c == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;
    if (c == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
    return 0;
}

// Half open: begin is the field's first byte, end the one just after its last.
struct Field {
    std::size_t begin;
    std::size_t end;
};

// The fields of `line` (pieces between runs of white space), as offsets into it.
std::vector<Field> split_fields(std::string_view line) {
    std::vector<Field> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size()) {
            const std::size_t n = space_length(line, at);
            if (n == 0) break;
            at += n;
        }
        // Trailing white space leads here, so it adds no empty field.
        if (at >= line.size()) break;
        const std::size_t begin = at;
        while (at < line.size() && space_length(line, at) == 0) ++at;
        fields.push_back({begin, at});
    }
    return fields;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 01-15-24, 1/5/2024: three groups of digits (1-2, 1-2, 2-4) joined by one kind of separator.
bool looks_like_date(std::string_view text) {
    std::size_t at = 0;
    char separator = 0;
    for (int group = 0; group < 3; ++group) {
        const std::size_t start = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        const std::size_t digits = at - start;
        // The limits by position keep out a date that starts with the year: "2024-01-15" fails on
        // the four digits of its first group.
        if (digits == 0 || digits > (group == 2 ? 4u : 2u) || (group == 2 && digits < 2)) return false;
        if (group == 2) break;
        if (at >= text.size() || (text[at] != '-' && text[at] != '/')) return false;
        // The first separator found sets the kind for the second, so "01-15/24" is not a date.
        if (separator != 0 && text[at] != separator) return false;
        separator = text[at++];
    }
    return at == text.size();
}

// 10:30AM, 9:05pm, 22:05
bool looks_like_time(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == 0 || at > 2 || at >= text.size() || text[at] != ':') return false;
    ++at;
    const std::size_t minutes = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    // The hour may have one digit, the minutes need exactly two. "10:30:00" passes here but fails
    // below, since ":00" is not an accepted ending.
    if (at - minutes != 2) return false;
    const std::string_view rest = text.substr(at);
    return rest.empty() || rest == "AM" || rest == "PM" || rest == "am" || rest == "pm";
}

// Other code relies on this check. remove_dir enters every folder entry it gets, so "." would make
// its walk endless and ".." would lead it out of the tree, while a "/" in a name would make the
// joined path point into another folder.
bool acceptable_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::uint32_t unix_permissions(std::string_view mode, bool is_dir) {
    // Ten characters are needed, the type and nine permission letters, because set indexes up to
    // mode[9]. A shorter field gets the usual defaults.
    if (mode.size() < 10) return is_dir ? 0755 : 0644;
    std::uint32_t bits = 0;
    // "s" and "t" mean a special bit together with execute, so they set the execute bit; "S" and
    // "T" mean it without execute and set nothing. "drwxr-sr-x" gives 0755, and the special bit
    // itself is not recorded.
    const auto set = [&](std::size_t at, std::string_view accepted, std::uint32_t bit) {
        if (accepted.find(mode[at]) != std::string_view::npos) bits |= bit;
    };
    set(1, "r", 0400);
    set(2, "w", 0200);
    set(3, "xs", 0100);
    set(4, "r", 0040);
    set(5, "w", 0020);
    set(6, "xs", 0010);
    set(7, "r", 0004);
    set(8, "w", 0002);
    set(9, "xt", 0001);
    return bits;
}

std::string_view field_text(std::string_view line, const Field& field) {
    return line.substr(field.begin, field.end - field.begin);
}

// Needs at least four fields, which the caller has checked: date, time, size or "<DIR>", and the
// first word of the name.
std::optional<FtpListEntry> parse_dos(std::string_view line, const std::vector<Field>& fields,
                                       std::string_view folder) {
    const std::string_view size_field = field_text(line, fields[2]);
    const bool is_dir = size_field == "<DIR>";
    // The name starts at its own first character: the size column is padded with blanks.
    const std::string_view name = line.substr(fields[3].begin);
    if (!acceptable_name(name)) return std::nullopt;
    FtpListEntry entry;
    entry.name = std::string(name);
    entry.path = ftp_entry_path(folder, name);
    entry.is_dir = is_dir;
    entry.size = is_dir ? 0 : parse_list_size(size_field);
    entry.permissions = is_dir ? 0755 : 0644;
    return entry;
}

// Needs at least nine fields, which the caller has checked. Fields 0 to 7 are the columns from
// mode to time or year, and the name starts after them.
std::optional<FtpListEntry> parse_unix(std::string_view line, const std::vector<Field>& fields,
                                        std::string_view folder) {
    const std::string_view mode = field_text(line, fields[0]);
    const char type = mode.empty() ? '-' : mode[0];
    FtpListEntry entry;
    entry.is_dir = type == 'd';
    entry.is_symlink = type == 'l';
    entry.permissions = unix_permissions(mode, entry.is_dir);
    entry.owner = std::string(field_text(line, fields[2]));
    entry.group = std::string(field_text(line, fields[3]));
    entry.size = parse_list_size(field_text(line, fields[4]));

    // "ls -l" puts exactly one blank between the time (or year) and the name; further blanks are
    // part of the name.
    std::size_t name_begin = fields[7].end;
    // Steps over one white space character only: "12:00  a" gives the name " a". Starting at
    // fields[8] would lose that leading blank.
    name_begin += space_length(line, name_begin);
    std::string_view name = line.substr(name_begin);
    // Only a link has its name split at the arrow. An ordinary file called "a -> b" keeps its full
    // name.
    if (entry.is_symlink) {
        constexpr std::string_view kArrow = " -> ";
        const auto arrow = name.find(kArrow);
        if (arrow != std::string_view::npos) {
            std::string_view target = name.substr(arrow + kArrow.size());
            target = target.substr(0, target.find(kArrow));
            entry.symlink_target = std::string(target);
            name = name.substr(0, arrow);
        }
    }
    if (!acceptable_name(name)) return std::nullopt;
    entry.name = std::string(name);
    entry.path = ftp_entry_path(folder, name);
    return entry;
}

}  // namespace

std::uint64_t parse_list_size(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. 18446744073709551615, the largest 64-bit value,
        // still passes; with a last digit of 6 the bound drops by one and the result is 0.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::string ftp_entry_path(std::string_view folder, std::string_view name) {
    if (folder != "/") {
        while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    } else {
        folder = {};
    }
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    path.push_back('/');
    path.append(name);
    return path;
}

std::optional<FtpListEntry> parse_ftp_list_line(std::string_view raw, std::string_view folder) {
    const std::string trimmed = unicode_trim(raw);
    if (trimmed.empty()) return std::nullopt;
    // The trimmed copy serves only these two tests. "total 48" is the summary line that "ls -l"
    // prints before the entries.
    if (trimmed.size() >= 6 && trimmed.compare(0, 6, "total ") == 0) return std::nullopt;

    // Only the front is trimmed for reading: a name may end in blanks. The line break is gone.
    std::string_view line = raw;
    while (!line.empty()) {
        const std::size_t n = space_length(line, 0);
        if (n == 0) break;
        line.remove_prefix(n);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

    const auto fields = split_fields(line);
    // Tested before the Unix layout, because a DOS name of several words can bring the line to
    // nine fields or more.
    if (fields.size() >= 4 && looks_like_date(field_text(line, fields[0])) &&
        looks_like_time(field_text(line, fields[1])))
        return parse_dos(line, fields, folder);
    if (fields.size() >= 9) return parse_unix(line, fields, folder);
    return std::nullopt;
}

}  // namespace velmoxia::ftp
