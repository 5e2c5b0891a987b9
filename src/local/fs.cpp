/*
 * Wraps the POSIX file calls so that a failed call comes back as the system's text for its errno.
 * Descriptors and folder streams sit in owning handles, which release them on the early returns.
 * Removing a tree works on open descriptors: remove_tree opens the top folder, clear_dir empties
 * it level by level, and the empty folder goes last. The path comparisons touch no disk; they
 * split the text with components_of, and create_dir_all relies on them to find the parent to make
 * first.
 */
#include "local/fs.h"
#include "util/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "util/fs.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

Error os_error(int number) { return fail(os_error_text(number)); }

using Fd = UniqueFd;

// closedir also closes the descriptor under the stream, so one handed to fdopendir must not be
// closed a second time.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Some file systems do not record the type and give DT_UNKNOWN; the caller then has to ask stat.
// Regular files, devices, sockets and the like all become Other.
EntryKind kind_of(unsigned char d_type) {
    switch (d_type) {
        case DT_UNKNOWN:
            return EntryKind::Unknown;
        case DT_DIR:
            return EntryKind::Directory;
        case DT_LNK:
            return EntryKind::Symlink;
        default:
            return EntryKind::Other;
    }
}

bool is_dot_or_dotdot(const char* name) {
    // The order of the tests keeps the reads inside the string: name[2] is looked at only when
    // name[1] is a dot. "..." and ".a" are ordinary names.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Components the way path comparison sees them: no empty pieces and no "." after the first piece.
struct Components {
    bool rooted = false;
    // Views into the text given to components_of, which must outlive them.
    std::vector<std::string_view> parts;
};

// Splits without resolving anything: "/a//./b/" gives rooted with "a" and "b", "./a" gives "." and
// "a", and ".." stays as a part of its own.
Components components_of(const std::string& text) {
    Components c;
    c.rooted = !text.empty() && text.front() == '/';
    std::string_view rest(text);
    bool first = true;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) {
            // A "." counts only as the very first piece of a relative path ("./a" is not "a").
            if (part != "." || (first && !c.rooted)) c.parts.push_back(part);
            first = false;
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return c;
}

// Empties the folder open as `dir_fd` (taking it over), never following links.
Result<void> clear_dir(int dir_fd) {
    DirHandle dir(::fdopendir(dir_fd));
    if (!dir) {
        // When fdopendir fails the descriptor is still ours to close. errno is saved first because
        // close may change it.
        const int error = errno;
        ::close(dir_fd);
        return os_error(error);
    }
    // Entries are addressed relative to this descriptor, so the work stays in the folder that was
    // opened even if its path changes meanwhile. The stream owns it.
    const int fd = ::dirfd(dir.get());
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is zeroed before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return os_error(errno);
            return {};
        }
        if (is_dot_or_dotdot(entry->d_name)) continue;
        EntryKind kind = kind_of(entry->d_type);
        if (kind == EntryKind::Unknown) {
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // The entry vanished after it was read, which is the wanted result anyway; the
                // same holds for the other ENOENT tests here.
                if (errno == ENOENT) continue;
                return os_error(errno);
            }
            // A link lands in Other and is unlinked below like a file.
            kind = S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
        }
        if (kind == EntryKind::Directory) {
            // O_NOFOLLOW makes the open fail if the folder has been swapped for a link since it
            // was read, instead of emptying the link's target.
            const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                if (errno == ENOENT) continue;
                return os_error(errno);
            }
            // The call takes over `child` and closes it, on failure too. The folder must be empty
            // before the unlinkat that follows, and one descriptor stays open for each level of
            // depth.
            if (auto cleared = clear_dir(child); !cleared) return cleared;
            if (::unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) return os_error(errno);
        } else if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
            return os_error(errno);
        }
    }
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    // Any failure of stat counts as absent, a folder above that may not be searched included.
    return ::stat(path.c_str(), &st) == 0;
}

Result<struct stat> stat_following(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(errno);
    return st;
}

Result<struct stat> stat_not_following(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
    return st;
}

std::uint64_t modified_seconds(const struct stat& st) {
    // A negative time must not reach the cast: -1 would turn into an enormous unsigned number.
    return st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result by malloc, hence the release with free. It
    // fails when any component is missing.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return os_error(errno);
    return std::filesystem::path(resolved.get());
}

Result<std::vector<DirEntryName>> read_dir_entries(const std::filesystem::path& dir) {
    DirHandle handle(::opendir(dir.c_str()));
    if (!handle) return os_error(errno);
    std::vector<DirEntryName> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) break;  // the end, or a failed fetch: what was read so far stands
        if (is_dot_or_dotdot(entry->d_name)) continue;
        entries.push_back({entry->d_name, kind_of(entry->d_type)});
    }
    return entries;
}

Result<std::string> read_link(const std::filesystem::path& path) {
    // readlink neither ends the text with a zero nor reports that it was cut, so a result that
    // fills the buffer is not accepted. A target of 256 bytes fills the first buffer and is read
    // again with 512.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return os_error(errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Goes up only as far as needed. For "/a/b/c" with just "/a" there, mkdir of "c" fails with
// ENOENT, the recursion makes "/a/b", and the second mkdir makes "c".
Result<void> create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    // Mostly the folder is there already (every file of a download into it asks): one look.
    struct stat there {};
    if (::stat(dir.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    int error = errno;
    // Something appeared since the first look, or a non-folder holds the name. Only a folder, or a
    // link to one, counts as success.
    if (error == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return os_error(error);
    }
    if (error != ENOENT) return os_error(error);
    const auto parent = parent_of(dir);
    // Each step up must reach a different, non-empty path, or the recursion would not end.
    if (!parent || parent->empty() || same_components(*parent, dir)) return os_error(error);
    if (auto made = create_dir_all(*parent); !made) return made;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    error = errno;
    struct stat st {};
    // Someone else may have made the folder while its parents were being created; that is success
    // as well.
    if (error == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return os_error(error);
}

Result<void> remove_tree(const std::filesystem::path& dir) {
    // O_NOFOLLOW refuses a link as the last name of the path, so the folder behind it is not
    // emptied.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    // clear_dir owns `fd` from here on, whatever it answers, so it is not closed here.
    if (auto cleared = clear_dir(fd); !cleared) return cleared;
    if (::rmdir(dir.c_str()) != 0) return os_error(errno);
    return {};
}

Result<void> remove_entry(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return {};
}

Result<bool> copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to) {
    const Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return os_error(errno);
    struct stat source_stat {};
    // Asks the open descriptor rather than the path, so the checks concern the very file that will
    // be read.
    if (::fstat(source.get(), &source_stat) != 0) return os_error(errno);
    if (!S_ISREG(source_stat.st_mode)) {
        return fail("the source path is neither a regular file nor a symlink to a regular file");
    }
    // Keeps the permission, set-id and sticky bits and drops the file type.
    const mode_t permissions = source_stat.st_mode & 07777;

    // Opened without truncating first: when it is the source itself, emptying it would lose the data.
    const Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, permissions));
    if (!target.valid()) return os_error(errno);
    struct stat target_stat {};
    if (::fstat(target.get(), &target_stat) != 0) return os_error(errno);
    // Must stay ahead of the ftruncate: device and inode together identify a file, whatever path
    // led to it.
    if (target_stat.st_dev == source_stat.st_dev && target_stat.st_ino == source_stat.st_ino) return false;
    if (::ftruncate(target.get(), 0) != 0) return os_error(errno);
    // The mode given to open is reduced by the umask and ignored for an existing file. With umask
    // 022 a 0666 source would give 0644 without this.
    if (::fchmod(target.get(), permissions) != 0) return os_error(errno);

    bool use_sendfile = true;
    std::array<char, 65536> buffer{};
    for (;;) {
        if (use_sendfile) {
            // The null offset makes sendfile advance the source's own position, so the read loop
            // can take over where it stopped. Each call moves at most 1 GiB: a 2.5 GiB file needs
            // three or more, then one that answers 0.
            const ssize_t n = ::sendfile(target.get(), source.get(), nullptr, std::size_t{1} << 30);
            if (n > 0) continue;
            if (n == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EINVAL && errno != ENOSYS) return os_error(errno);
            use_sendfile = false;  // a file system without in-kernel copying
        }
        const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        std::size_t written = 0;
        // A write may be short; the whole buffer has to go out before the next read overwrites it.
        while (written < static_cast<std::size_t>(n)) {
            const ssize_t w =
                ::write(target.get(), buffer.data() + written, static_cast<std::size_t>(n) - written);
            if (w < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            written += static_cast<std::size_t>(w);
        }
    }
}

// Purely textual: "/a/../b" and "/b" differ, and a relative path never equals an absolute one.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    const Components ca = components_of(a.native());
    const Components cb = components_of(b.native());
    return ca.rooted == cb.rooted && ca.parts == cb.parts;
}

bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const Components ci = components_of(inner.native());
    const Components co = components_of(outer.native());
    // The size test also keeps the index below in range. Whole components are compared, so "/a/bc"
    // is not within "/a/b".
    if (ci.rooted != co.rooted || ci.parts.size() < co.parts.size()) return false;
    for (std::size_t i = 0; i < co.parts.size(); ++i) {
        if (ci.parts[i] != co.parts[i]) return false;
    }
    return true;
}

std::optional<std::string> last_component(const std::filesystem::path& path) {
    const Components c = components_of(path.native());
    // "." is last only when it is the sole part; "a/." has already been reduced to "a".
    if (c.parts.empty() || c.parts.back() == "." || c.parts.back() == "..") return std::nullopt;
    return std::string(c.parts.back());
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    const Components c = components_of(path.native());
    if (c.parts.empty()) return std::nullopt;
    // Rebuilds all parts but the last: "/a/b" gives "/a", "/a" gives "/", and "a" gives "". The
    // root already ends in "/", so separators start with the second part.
    std::string text = c.rooted ? "/" : "";
    for (std::size_t i = 0; i + 1 < c.parts.size(); ++i) {
        if (i > 0) text += '/';
        text += c.parts[i];
    }
    return std::filesystem::path(text);
}

std::string path_text(std::string_view native) {
    std::string text = utf8_lossy(native);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

}  // namespace velmoxia::sftp
