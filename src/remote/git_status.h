// The git status of a folder, as the file panes show it: whether the folder lies in a work tree,
// the tree's top folder and branch, and a status word per changed file.
//
// The file map comes from `git status --porcelain=v1` output. Each line is stored under up to three
// keys so a pane can find an entry by its full path, by its path below the root, or by its name:
// the relative path and root + "/" + relative path always hold the word of the last line naming
// them; a base-name key keeps the first word stored under it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velmoxia::sftp {

// The status words of `files`.
inline constexpr std::string_view kGitUntracked = "untracked";
inline constexpr std::string_view kGitModified = "modified";
inline constexpr std::string_view kGitStaged = "staged";
inline constexpr std::string_view kGitDeleted = "deleted";
inline constexpr std::string_view kGitRenamed = "renamed";
inline constexpr std::string_view kGitConflict = "conflict";

using GitFileStatuses = std::map<std::string, std::string>;

struct GitRepoStatus {
    bool is_repo = false;
    std::optional<std::string> root;    // null unless is_repo
    std::optional<std::string> branch;  // null for a detached head, or unless is_repo
    GitFileStatuses files;

    // The value for a folder outside any work tree: no root, no branch, no files.
    [[nodiscard]] static GitRepoStatus not_a_repository() { return {}; }
};

// {"is_repo", "root", "branch", "files"} in that order.
[[nodiscard]] Json to_json(const GitRepoStatus& status);

// The word for a porcelain XY pair (X = index, Y = work tree; ' ' for unchanged).
[[nodiscard]] std::string_view git_status_word(char x, char y);

// Parses porcelain v1 lines ("XY path", "XY old -> new"); `root` is the work tree's top folder.
// Lines shorter than four bytes, with a blank path, or cut inside a character are skipped.
[[nodiscard]] GitFileStatuses parse_git_status_porcelain(std::string_view output, std::string_view root);

}  // namespace velmoxia::sftp
