/*
 * Pure text work on remote paths, with "/" as the separator and no server contact. Most functions
 * first drop trailing slashes, so "/a/b/" and "/a/b" name the same item. In that form the root is
 * the empty string, and joining a name to it with "/" gives an absolute path again.
 */
#include "remote/paths.h"

#include <algorithm>

#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// Returns a view into the argument, so the underlying text must outlive it. "/" becomes "".
std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

std::string remote_folder_form(std::string_view path) { return std::string(without_trailing_slashes(path)); }

std::optional<std::string> remote_item_name(std::string_view cleaned) {
    const std::string_view trimmed = without_trailing_slashes(cleaned);
    if (trimmed.empty()) return std::nullopt;
    const auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

// The slash is always added, so `folder_form` must not end in one: "/a" and "x" give "/a/x", and
// "" gives "/x".
std::string remote_destination(std::string_view folder_form, std::string_view name) {
    std::string out(folder_form);
    out.push_back('/');
    out.append(name);
    return out;
}

// Shortest first, so each parent comes before its child: "/a//b/c" gives "/a", "/a/b", "/a/b/c",
// and "a/b" gives "a", "a/b".
std::vector<std::string> remote_dir_prefixes(std::string_view folder_form) {
    std::vector<std::string> prefixes;
    std::string current;
    const bool absolute = !folder_form.empty() && folder_form.front() == '/';
    std::string_view rest = folder_form;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) {
            // The first piece of a relative path gets no slash, which would otherwise turn it into
            // an absolute one.
            if (!current.empty() || absolute) current.push_back('/');
            current.append(piece);
            prefixes.push_back(current);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return prefixes;
}

bool is_plain_absolute_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    // Wider than "." and "..": a hidden name such as "/home/.cache" is also turned down, which
    // costs the caller a REALPATH but no correctness.
    if (path.find("/.") != std::string_view::npos) return false;
    return !(path.size() >= 3 && path.substr(path.size() - 3) == "/..");
}

// "a" has the parent "" and "/a" has "/", while "" and "/" have none; callers have to tell the
// empty string from nullopt.
std::optional<std::string> remote_parent(std::string_view path) {
    std::string text(path);
    std::string_view trimmed = without_trailing_slashes(text);
    if (trimmed.empty()) return std::nullopt;  // "" or "/"
    const auto slash = trimmed.rfind('/');
    std::string parent;
    if (slash != std::string_view::npos) {
        // Trimmed again for doubled slashes: "/a//b" gives "/a", not "/a/".
        const std::string_view before = without_trailing_slashes(trimmed.substr(0, slash));
        parent = before.empty() ? std::string(1, '/') : std::string(before);
    }
    return parent;
}

std::string duplicate_name(std::string_view base, const std::optional<std::string>& new_name) {
    if (new_name) {
        // A blank name counts as none given; any other is returned as entered, with its outer
        // spaces.
        if (!unicode_trim(*new_name).empty()) return *new_name;
    }
    // The last dot splits off the extension: "a.tar.gz" becomes "a.tar - Copy.gz", and "notes"
    // becomes "notes - Copy".
    const auto dot = base.rfind('.');
    std::string out;
    if (dot == std::string_view::npos) {
        out.append(base);
        out.append(" - Copy");
    } else {
        out.append(base.substr(0, dot));
        out.append(" - Copy.");
        out.append(base.substr(dot + 1));
    }
    return out;
}

std::optional<std::string> duplicate_destination(std::string_view cleaned,
                                                 const std::optional<std::string>& new_name) {
    const auto base = remote_item_name(cleaned);
    if (!base) return std::nullopt;
    // The parent is taken from the path without its trailing "/": "/a/b/" is the item b of /a.
    const std::string_view item = without_trailing_slashes(cleaned);
    const auto slash = item.rfind('/');
    const std::string_view parent =
        (slash == std::string_view::npos || slash == 0) ? std::string_view() : item.substr(0, slash);
    const std::string name = duplicate_name(*base, new_name);
    // "//b" leaves "/" as its parent; treating it like the empty one avoids a doubled slash in the
    // result. "/a/b.txt" becomes "/a/b - Copy.txt".
    if (parent.empty() || parent == "/") return remote_destination("", name);
    return remote_destination(parent, name);
}

}  // namespace velmoxia::sftp
