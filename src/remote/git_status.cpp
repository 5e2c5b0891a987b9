/*
 * Turns the porcelain output of git into a map from path to status word, and a whole status into
 * JSON. The parser splits the text into lines, has each two-letter code turned into a word and
 * stores that word under several spellings of the path. It keeps no state and reports no errors; a
 * line it cannot use is passed over.
 */
#include "remote/git_status.h"

#include <vector>

#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: in C3 A9, A9 & C0 is 80, so A9 is one and C3 is
// not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The views point into `text`, which must outlive them. A final line break adds no empty line:
// "a\nb\n" gives two.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

Json to_json(const GitRepoStatus& status) {
    Json files = Json::object();
    for (const auto& [path, word] : status.files) files[path] = word;
    Json out = Json::object();
    out["is_repo"] = status.is_repo;
    out["root"] = status.root ? Json(*status.root) : Json(nullptr);
    out["branch"] = status.branch ? Json(*status.branch) : Json(nullptr);
    out["files"] = std::move(files);
    return out;
}

std::string_view git_status_word(char x, char y) {
    const auto is = [&](char a, char b) { return x == a && y == b; };
    if (is('?', '?')) return kGitUntracked;
    if (is(' ', 'M') || is('M', ' ') || is('M', 'M') || is('A', 'M')) return kGitModified;
    if (is('A', ' ')) return kGitStaged;
    if (is('D', ' ') || is(' ', 'D')) return kGitDeleted;
    if (is('R', ' ') || is('R', 'M') || is(' ', 'R')) return kGitRenamed;
    if (is('U', 'U') || is('A', 'A') || is('D', 'D') || is('A', 'U') || is('U', 'A') || is('D', 'U') ||
        is('U', 'D')) {
        return kGitConflict;
    }
    // The looser tests come after the exact pairs, and their order matters: "AD" reaches the test
    // for A before the one for D and counts as staged.
    if (x == 'M' || y == 'M') return kGitModified;
    if (x == 'A') return kGitStaged;
    if (x == 'D' || y == 'D') return kGitDeleted;
    if (x == 'R') return kGitRenamed;
    return kGitModified;  // copies, type changes and the rest
}

GitFileStatuses parse_git_status_porcelain(std::string_view output, std::string_view root) {
    std::string root_base = unicode_trim(root);
    while (!root_base.empty() && root_base.back() == '/') root_base.pop_back();

    GitFileStatuses files;
    for (std::string_view line : split_lines(output)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        // The path starts at byte 3, so neither byte 2 nor byte 3 may lie inside a character.
        if (line.size() < 4 || is_continuation(line[2]) || is_continuation(line[3])) continue;

        std::string path = unicode_trim(line.substr(3));
        if (path.empty()) continue;
        // A rename is filed under its new name: "a.txt -> b.txt" leaves "b.txt".
        if (const auto arrow = path.find(" -> "); arrow != std::string::npos) path.erase(0, arrow + 4);
        const auto first = path.find_first_not_of('"');
        if (first == std::string::npos) {
            path.clear();
        } else {
            path = path.substr(first, path.find_last_not_of('"') - first + 1);
        }
        for (char& c : path) {
            if (c == '\\') c = '/';
        }

        const std::string word(git_status_word(line[0], line[1]));
        files[path] = word;
        if (!root_base.empty()) files[root_base + "/" + path] = word;
        const auto slash = path.rfind('/');
        // With root "/r", "src/a.c" is stored as "src/a.c", "/r/src/a.c" and "a.c". try_emplace
        // keeps a later "lib/a.c" from taking over "a.c".
        files.try_emplace(slash == std::string::npos ? path : path.substr(slash + 1), word);
    }
    return files;
}

}  // namespace velmoxia::sftp
