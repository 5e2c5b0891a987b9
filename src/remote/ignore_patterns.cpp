/*
 * Decides whether an item is ignored by bringing its name, its path and each pattern to one
 * lower-cased, "/"-separated form and comparing them as plain text. The item is prepared once per
 * call, then the patterns are tried in list order until one matches. The path components are views
 * into the reduced path, so that string has to outlive the loop.
 */
#include "remote/ignore_patterns.h"

#include <algorithm>

#include "util/text.h"

namespace velmoxia::sftp {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
// The size check comes first because the subtraction would wrap around for a suffix longer than
// the text.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The lower-cased relative path as the patterns see it: a Windows absolute path by its last piece,
// anything else without its leading "/".
std::string reduce_path(std::string_view relative_path) {
    std::string path(relative_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    path = unicode_lower(path);
    // Backslashes are already "/" here, so one search serves both styles: "C:\work\b.txt" has
    // become "c:/work/b.txt" and gives "b.txt".
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    const auto first = path.find_first_not_of('/');
    return first == std::string::npos ? std::string() : path.substr(first);
}

// Empty pieces are dropped, so "a//b/" gives "a" and "b". The views point into the caller's text.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> pieces;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto piece = path.substr(0, slash);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return pieces;
}

// The pattern as it is compared: trimmed, without leading "/", lower-cased.
std::string comparable_pattern(std::string_view pattern) {
    std::string trimmed = unicode_trim(pattern);
    const auto first = trimmed.find_first_not_of('/');
    if (first == std::string::npos) return {};
    return unicode_lower(std::string_view(trimmed).substr(first));
}

// `pattern` must not be empty, since front() and back() are read below; the caller skips empty
// ones. All texts arrive lower-cased.
bool matches(std::string_view pattern, std::string_view name, std::string_view path,
             const std::vector<std::string_view>& components) {
    if (pattern == name || pattern == path) return true;
    if (std::find(components.begin(), components.end(), pattern) != components.end()) return true;
    std::string bounded;  // "/pattern/", built piece by piece (operator+ trips a false -Wrestrict at -O3)
    bounded.reserve(pattern.size() + 2);
    bounded.push_back('/');
    bounded.append(pattern);
    bounded.push_back('/');
    const std::string_view before_slash(bounded.data() + 1, bounded.size() - 1);  // "pattern/"
    const std::string_view after_slash(bounded.data(), bounded.size() - 1);       // "/pattern"
    // The slashes keep matches on component borders: "a/b" matches "a/b/c" and "x/a/b", but not
    // "xa/b". The search below covers inner runs such as "x/a/b/c".
    if (starts_with(path, before_slash) || ends_with(path, after_slash)) return true;
    if (path.find(bounded) != std::string_view::npos) return true;

    // "*.log" tests for the ending ".log"; a lone "*" leaves an empty suffix, which every text
    // ends with. The leading star wins, so "*tmp*" looks for the literal ending "tmp*".
    if (pattern.front() == '*') {
        const auto suffix = pattern.substr(1);
        return ends_with(name, suffix) || ends_with(path, suffix);
    }
    // The path is tested only from its start: "build*" matches "build1/x" but not the item "x" at
    // "src/build1/x".
    if (pattern.back() == '*') {
        const auto prefix = pattern.substr(0, pattern.size() - 1);
        return starts_with(name, prefix) || starts_with(path, prefix);
    }
    return false;
}

}  // namespace

std::optional<std::string> get_matching_ignore_pattern(std::string_view item_name,
                                                       std::string_view relative_path,
                                                       const std::vector<std::string>& patterns) {
    if (patterns.empty()) return std::nullopt;
    const std::string name = unicode_lower(item_name);
    const std::string path = reduce_path(relative_path);
    const auto components = components_of(path);
    for (const auto& entered : patterns) {
        const std::string pattern = comparable_pattern(entered);
        // An entry such as "/" or blanks reduces to nothing and would break the precondition of
        // matches().
        if (pattern.empty()) continue;
        if (matches(pattern, name, path, components)) return entered;
    }
    return std::nullopt;
}

}  // namespace velmoxia::sftp
