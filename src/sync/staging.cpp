/*
 * Builds a tree of local copies in three levels: a root taken from the environment, a folder per
 * session, and a folder per edit with one file in it. get_staging_dir makes and checks the upper
 * two levels; make_staging_file adds the last one and expects the session folder to exist already.
 * remove_staging undoes only that last level, so the root and session folders stay.
 */
#include "sync/staging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::sync {
namespace {

namespace fs = std::filesystem;

Error staging_failed(const std::string& cause) {
    return fail(fmt::format("Failed to create staging directory: {}", cause));
}

// Makes the folder (0700) when missing, then insists it is a private folder of this user.
Result<void> ensure_private_dir(const fs::path& dir) {
    // An existing entry is no failure yet: the checks below decide whether it is acceptable.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return staging_failed(os_error_text(errno));
    struct stat st {};
    // lstat describes a link itself; stat would follow it, and the link test below could never
    // match.
    if (::lstat(dir.c_str(), &st) != 0) return staging_failed(os_error_text(errno));
    const std::string shown = utf8_lossy(dir.native());
    if (S_ISLNK(st.st_mode)) return staging_failed(fmt::format("'{}' is a symbolic link", shown));
    if (!S_ISDIR(st.st_mode)) return staging_failed(fmt::format("'{}' is not a directory", shown));
    if (st.st_uid != ::geteuid()) return staging_failed(fmt::format("'{}' belongs to another user", shown));
    // 022 is the write bit of group and of others: 0755 passes, 0775 is refused.
    if ((st.st_mode & 022) != 0) return staging_failed(fmt::format("'{}' is writable by other users", shown));
    return {};
}

}  // namespace

std::string sanitize_path_component(std::string_view text, std::string_view fallback) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\0': case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
                break;
            default:
                kept.push_back(c);
        }
    }
    // Separators are gone by now, so "a/../b" has become "a..b", and a bare ".." loses both dots
    // below and yields the fallback.
    std::string trimmed = unicode_trim(kept);
    std::string_view rest = trimmed;
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    return rest.empty() ? std::string(fallback) : std::string(rest);
}

fs::path staging_root() {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value counts as unset. The other branch puts the user id in the name
    // because /tmp is shared between users.
    if (runtime_dir != nullptr && runtime_dir[0] == '/') return fs::path(runtime_dir) / "velmoxia_ext_edits";
    return fs::path("/tmp") / fmt::format("velmoxia_ext_edits-{}", ::geteuid());
}

Result<fs::path> get_staging_dir(std::string_view session_id) {
    const fs::path root = staging_root();
    if (auto made = ensure_private_dir(root); !made) return std::move(made).take_error();
    fs::path session = root / sanitize_path_component(session_id, "session");
    if (auto made = ensure_private_dir(session); !made) return std::move(made).take_error();
    return session;
}

Result<fs::path> make_staging_file(const fs::path& session_dir, std::string_view edit_id, std::string_view name) {
    const fs::path folder = session_dir / std::string(edit_id);
    // Unlike in ensure_private_dir, EEXIST is a failure here: an edit id used twice in one session
    // must not share a folder.
    if (::mkdir(folder.c_str(), 0700) != 0) return staging_failed(os_error_text(errno));
    fs::path file = folder / std::string(name);
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        // Saved first because rmdir may overwrite errno. Removing the new folder lets a retry with
        // the same id pass the exclusive mkdir.
        const int error = errno;
        (void)::rmdir(folder.c_str());
        return fail(fmt::format("Failed to create local file '{}': {}", utf8_lossy(file.native()), os_error_text(error)));
    }
    return file;
}

void remove_staging(const fs::path& staging_file) {
    (void)::unlink(staging_file.c_str());
    const auto folder = staging_file.parent_path();
    if (!folder.empty()) (void)::rmdir(folder.c_str());
}

}  // namespace velmoxia::sync
