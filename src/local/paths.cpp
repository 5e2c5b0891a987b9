/*
 * Turns path text from the page into a path for this machine. A text that already names something
 * on disk is taken literally; otherwise "~" is expanded, "\" is read as a separator and a drive
 * letter is mapped to a folder under the mount root. normalize_new_local_path applies those
 * readings to the folder part and leaves the new name alone. The overloads that take a
 * PathEnvironment hold the logic, and the short ones supply the current home and "/mnt". Answers
 * depend on what exists at the moment of the call.
 */
#include "local/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// Anything there, following links.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Anything there by that very name, a dangling link included.
bool exists_as_given(std::string_view path) {
    if (path.empty()) return false;
    struct stat st {};
    // The view need not end in a zero byte, so lstat gets a copy that does.
    return ::lstat(std::string(path).c_str(), &st) == 0;
}

// Runs of "/" collapsed and one trailing "/" removed ("/" for a text of slashes only): the same item.
std::string collapse_slashes(std::string_view text) {
    // "//a///b/" becomes "/a/b"; an empty text becomes "/".
    std::string collapsed;
    collapsed.reserve(text.size());
    for (char c : text) {
        if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
        collapsed += c;
    }
    if (collapsed.empty()) collapsed.push_back('/');  // (an assignment trips a false -Wrestrict at -O3)
    if (collapsed.size() > 1 && collapsed.back() == '/') collapsed.pop_back();
    return collapsed;
}

void replace_backslashes(std::string& text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::optional<std::string> account_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when there is no fixed limit, and 16384 bytes are then the starting size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means that the record did not fit, so the call is repeated with twice the room.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    // `pw_dir` points into `buffer`, which ends with this function, so the text is copied out.
    return std::string(found->pw_dir);
}

NativePath make(std::string text) {
    // The path is made from `text` before `text` is moved into the result.
    std::filesystem::path path(text);
    return NativePath{std::move(path), std::move(text)};
}

}  // namespace

std::optional<std::string> home_folder() {
    const char* env = std::getenv("HOME");
    // An empty HOME counts as unset, and the account record is asked instead.
    if (env != nullptr && env[0] != '\0') return utf8_lossy(env);
    if (auto home = account_home()) return utf8_lossy(*home);
    return std::nullopt;
}

PathEnvironment current_path_environment() { return PathEnvironment{home_folder(), "/mnt"}; }

std::string clean_local_path(const std::filesystem::path& path) {
    // A native path has no separator but "/": a "\" is part of a name and stays.
    std::string text = utf8_lossy(path.native());
    if (text.size() <= 1) return text.empty() ? "/" : text;
    while (!text.empty() && text.back() == '/') text.pop_back();
    // A text of slashes only has been stripped to nothing and means the root.
    return text.empty() ? "/" : text;
}

std::string default_local_path_for(const std::optional<std::string>& home) {
    return home ? clean_local_path(*home) : "/";
}

std::string get_default_local_path() { return default_local_path_for(home_folder()); }

NativePath normalize_to_native_path(std::string_view input) {
    return normalize_to_native_path(input, current_path_environment());
}

NativePath normalize_to_native_path(std::string_view input, const PathEnvironment& environment) {
    // Comes before any rewriting, so an existing file really named "~" or "a\b" can still be
    // reached.
    if (exists_as_given(input)) return make(collapse_slashes(input));
    const std::optional<std::string>& home = environment.home;
    std::string text = unicode_trim(input);
    if (text.empty()) return make(default_local_path_for(home));

    if (text == "~") {
        // Without a known home "~" stays as an ordinary name.
        if (home) {
            if (home->empty()) return make("/");
            text = *home;
        }
    } else if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\') && home) {
        // With home "/home/u", "~/docs" becomes "/home/u/docs": the first two characters are
        // replaced by the home and one "/". A form like "~name" does not come here and is not
        // expanded.
        std::string expanded = *home;
        if (expanded.empty() || expanded.back() != '/') expanded += '/';
        expanded.append(text, 2);
        text = std::move(expanded);
    }

    // Has to precede the drive test, which strips only "/" after the colon.
    replace_backslashes(text);

    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
        // Setting this bit lower-cases an ASCII letter: "C" becomes "c".
        const char letter = static_cast<char>(text[0] | 0x20);
        std::string_view rest(text);
        rest.remove_prefix(2);
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        const std::string mount = environment.drive_mount_root + "/" + letter;
        if (exists(mount)) {
            // "C:\docs" becomes "/mnt/c/docs", and "C:" alone becomes "/mnt/c".
            text = rest.empty() ? mount : mount + "/" + std::string(rest);
        } else if (!exists(text) && home) {
            // Neither the mount nor the text as a plain path exists, so the home folder replaces
            // the whole path, the part after the colon included.
            text = *home;
        }
    }

    return make(collapse_slashes(text));
}

NativePath normalize_new_local_path(std::string_view input) {
    return normalize_new_local_path(input, current_path_environment());
}

// The last name is kept byte for byte: "~/a\b" with home "/home/u" gives "/home/u/a\b", where
// normalize_to_native_path would make "b" an entry in a folder "a".
NativePath normalize_new_local_path(std::string_view input, const PathEnvironment& environment) {
    if (exists_as_given(input)) return make(collapse_slashes(input));
    std::string_view text = input;
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const auto slash = text.rfind('/');
    // No "/" at all: no folder part to read loosely ("~", "~\\x", "C:\\x", blanks): the whole text is.
    if (slash == std::string_view::npos) return normalize_to_native_path(input, environment);
    const std::string_view name = text.substr(slash + 1);
    if (name.empty()) return normalize_to_native_path(input, environment);  // "/" alone
    // For "/x" the part before the slash is empty and would be read as blank, meaning the home
    // folder, so the root is named outright.
    const std::string_view parent_text = slash == 0 ? std::string_view("/") : text.substr(0, slash);
    std::string out = normalize_to_native_path(parent_text, environment).text;
    // A parent of "/" already ends in the separator.
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return make(std::move(out));
}

}  // namespace velmoxia::sftp
