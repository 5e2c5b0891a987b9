/*
 * Prepares the private data directory and writes files through raw descriptors, with control over
 * mode and flushing. The helpers that create and write return 0 or an errno, which the public
 * functions turn into text. A replacement keeps a fixed order: write the temporary file, flush it,
 * rename it over the target, flush the folder. Flushing before the rename matters, because the
 * target's name must not come to stand for data that is not yet on disk.
 */
#include "profiles/data_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::profiles {
namespace {

namespace fs = std::filesystem;

// True for an item of any type, links followed; a look-up that fails for any reason, such as
// denied access, counts as absent.
bool stat_ok(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// mkdir -p with the last component made `mode`; 0 or the errno of the failure.
int make_directories(const fs::path& dir, unsigned mode) {
    if (dir.empty() || stat_ok(dir)) return 0;
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        std::error_code ec;
        // Parents made here get default permissions under the umask; mode applies to the last
        // folder only.
        fs::create_directories(dir.parent_path(), ec);
        if (ec) return ec.value();
    }
    // EEXIST counts as success, since another process may have made the folder after the test
    // above.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return errno;
    return 0;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may take fewer bytes than offered: if 4 of 10 are written, the loop goes on with
        // the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Creates or truncates `path` as a 0600 file holding `bytes`, on disk when `sync`; 0 or an errno.
int write_file(const fs::path& path, std::string_view bytes, bool sync) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
    if (!fd.valid()) return errno;
    // A file left by an earlier failed write keeps its old mode otherwise.
    if (::fchmod(fd.get(), kPrivateFileMode) != 0) return errno;
    if (const int err = write_all(fd.get(), bytes); err != 0) return err;
    if (sync && ::fsync(fd.get()) != 0) return errno;
    // release gives up ownership so that the destructor does not close the same number again,
    // while an error from close still reaches the caller.
    if (::close(fd.release()) != 0) return errno;
    return 0;
}

// Makes a rename durable, as the name is an entry of the folder. Failure is ignored: the new file
// is already in place by then.
void sync_directory(const fs::path& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) static_cast<void>(::fsync(fd.get()));
}

}  // namespace

std::string display_path(const fs::path& path) { return utf8_lossy(path.string()); }

Result<fs::path> get_app_data_file(const AppHandle& app, std::string_view name) {
    const fs::path& dir = app.data_dir;
    if (dir.empty()) return fail("Failed to get app data directory: no application data directory is known");
    if (const int err = make_directories(dir, kPrivateDirMode); err != 0) {
        return fail(fmt::format("Failed to create app data directory: {}", os_error_text(err)));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0) {
        // The mask only takes bits away: 0755 becomes 0700, and 0550 becomes 0500. A failed chmod
        // does not stop the caller from getting its path.
        static_cast<void>(::chmod(dir.c_str(), st.st_mode & kPrivateDirMode));
    }
    return dir / fs::path(std::string(name));
}

Result<void> atomic_write_file(const fs::path& path, std::string_view bytes) {
    const fs::path parent = path.parent_path();
    if (!parent.empty() && !stat_ok(parent)) {
        if (const int err = make_directories(parent, kPrivateDirMode); err != 0) {
            return fail(fmt::format("Failed to create parent directory: {}", os_error_text(err)));
        }
    }
    const std::string name = path.has_filename() ? utf8_lossy(path.filename().string()) : "data.json";
    // The temporary file shares the target's folder because rename works only within one file
    // system: "/d/a.json" is prepared as "/d/.a.json.tmp".
    const fs::path temp = parent / ("." + name + ".tmp");

    if (const int err = write_file(temp, bytes, /*sync=*/true); err != 0) {
        return fail(fmt::format("Failed to write temporary file '{}': {}", display_path(temp),
                                os_error_text(err)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int err = errno;
        static_cast<void>(::unlink(temp.c_str()));
        return fail(
            fmt::format("Failed to atomically replace '{}': {}", display_path(path), os_error_text(err)));
    }
    sync_directory(parent);
    return {};
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
    if (const int err = write_file(path, bytes, /*sync=*/false); err != 0) return fail(os_error_text(err));
    return {};
}

}  // namespace velmoxia::profiles
