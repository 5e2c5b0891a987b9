// The plain POSIX calls under the local file operations. Each is synchronous and is meant to run as
// one job on the blocking pool (except `exists`, which the calling task makes itself). Failures carry
// the operating system's text, "No such file or directory (os error 2)".
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmoxia::sftp {

// Anything at `path`, following links (a dangling link is nothing).
[[nodiscard]] bool path_exists(const std::filesystem::path& path);

[[nodiscard]] Result<struct stat> stat_following(const std::filesystem::path& path);
[[nodiscard]] Result<struct stat> stat_not_following(const std::filesystem::path& path);

// Whole seconds since 1970 of the modification time; 0 before 1970.
[[nodiscard]] std::uint64_t modified_seconds(const struct stat& st);

// The canonical absolute form, every link, "." and ".." resolved.
[[nodiscard]] Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

enum class EntryKind { Unknown, Directory, Symlink, Other };

struct DirEntryName {
    std::string name;  // raw bytes as the file system has them
    EntryKind kind;    // as the directory records it; Unknown when it does not
};

// The entries of a folder in the order the system delivers them ("." and ".." left out). Failing to
// open is an error; a failure to fetch the next entry ends the list early.
[[nodiscard]] Result<std::vector<DirEntryName>> read_dir_entries(const std::filesystem::path& dir);

// The text stored in a symbolic link.
[[nodiscard]] Result<std::string> read_link(const std::filesystem::path& path);

// Creates `dir` and every missing parent with mode 0777 less the umask; an existing folder is fine.
[[nodiscard]] Result<void> create_dir_all(const std::filesystem::path& dir);

// Removes a folder and everything below it without following any link: a link inside is removed as
// a link. Stops at the first failure; what was removed before it stays removed.
[[nodiscard]] Result<void> remove_tree(const std::filesystem::path& dir);

// Removes one entry that is not a folder (a link is removed, never its target).
[[nodiscard]] Result<void> remove_entry(const std::filesystem::path& path);

// Copies the content of the file `from` leads to (following links) into `to`, created or emptied,
// with the source's permission bits. A source that is not a regular file fails with "the source path
// is neither a regular file nor a symlink to a regular file". When `to` already is the very same file
// (same device and inode, for example reached through a linked folder) nothing is written and the
// answer is false; otherwise true.
[[nodiscard]] Result<bool> copy_file_content(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

// Path comparison component by component, without resolving links: "/a/b" and "/a//b/" are the same.
[[nodiscard]] bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The last component of a path when it is a plain name; none for "/", "", or a path ending in "..".
[[nodiscard]] std::optional<std::string> last_component(const std::filesystem::path& path);

// The folder holding `path`; none for "/" and "" (a bare relative name has the empty parent "").
[[nodiscard]] std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// Whether `inner` is `outer` or lies below it, component by component.
[[nodiscard]] bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Native text as the page sees it: invalid UTF-8 replaced, every "\" turned into "/".
[[nodiscard]] std::string path_text(std::string_view native);

}  // namespace velmoxia::sftp
