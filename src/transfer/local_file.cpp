#include "transfer/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "local/fs.h"
#include "util/fs.h"
#include "util/ids.h"

namespace velmoxia::sftp {
namespace {

// File names are at most 255 bytes; the temporary name adds 25 to (at most) this much of the target's.
constexpr std::size_t kNameKept = 200;
constexpr int kNameAttempts = 8;  // fresh random names tried when one is taken

Error os_failure(int error) { return fail(os_error_text(error)); }

// Whether this process can name its own open files through /proc/self/fd, which giving an unnamed
// file its name needs (without the privilege to link a descriptor directly). Asked once.
bool process_fds_reachable() {
    static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
    return reachable;
}

// Whether this process may link a descriptor itself (linkat with an empty path): Linux allows it to
// whoever opened the file since 6.10, before that only with CAP_DAC_READ_SEARCH. Learned at the first
// link that tells; until then, and where it is allowed, it saves the walk through /proc.
std::atomic<bool> descriptor_links{true};

// Gives the open file `fd` the name `path`: -1 with errno set when it could not.
int link_open_file(int fd, const char* path, bool through_proc_only) {
    if (!through_proc_only && descriptor_links.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
        // ENOENT is also the refusal of an empty path; the link through /proc tells which it was.
        if (errno != ENOENT) return -1;
    }
    char source[32];
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, source, AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) return -1;
    if (!through_proc_only) descriptor_links.store(false, std::memory_order_relaxed);
    return 0;
}

struct NamedTemporary {
    int fd = -1;  // what `make` returned
    std::filesystem::path path;
};

// A fresh hidden name beside the target (".<name>.velmoxia-<8 hex digits>.part") that `make` (an
// exclusive create, or a link) takes; a name already taken is given up for another.
template <typename Make>
Result<NamedTemporary> named_temporary(const std::filesystem::path& folder, const std::filesystem::path& target,
                                       Make make) {
    std::string name = target.filename().native();
    if (name.size() > kNameKept) name.resize(kNameKept);
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        std::filesystem::path temporary = folder / ("." + name + ".velmoxia-" + short_uuid8() + ".part");
        const int made = make(temporary.c_str());
        if (made >= 0) return NamedTemporary{made, std::move(temporary)};
        error = errno;
    }
    return os_failure(error);
}

}  // namespace

bool has_parent_segment(const std::filesystem::path& path) {
    for (const auto& part : path) {
        if (part == "..") return true;
    }
    return false;
}

mode_t process_umask() {
    // One read of the status text (about 1.5 KiB; "Umask:" is its second line) into a buffer on the
    // stack: a fresh download of a new file asks where the file system has no unnamed files, so no
    // stream and no line strings.
    const UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!status.valid()) return 022;
    char text[4'096];
    std::size_t have = 0;
    while (have < sizeof text) {
        const ssize_t got = ::read(status.get(), text + have, sizeof text - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    constexpr std::string_view kKey = "Umask:";
    for (std::string_view rest(text, have); !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line.starts_with(kKey)) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        unsigned long mask = 0;
        const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), mask, 8);
        if (error != std::errc() || stop == line.data()) break;
        return static_cast<mode_t>(mask & 0777);
    }
    return 022;
}

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& target) {
    return create(target, TemporaryKind::automatic);
}

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& target, TemporaryKind kind) {
    DownloadFile file;
    file.target_ = target;
    struct stat st {};
    const bool found = ::stat(target.c_str(), &st) == 0;
    const int stat_error = found ? 0 : errno;
    if ((found && !S_ISREG(st.st_mode)) || (!found && stat_error != ENOENT)) {
        // Not a regular file (or not reachable): written in place, the way the system opens it.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return os_failure(errno);
        file.fd_ = UniqueFd(fd);
        file.writing_ = target;
        file.settled_ = false;
        return file;
    }
    if (found) {
        file.replaces_ = true;
        file.final_mode_ = st.st_mode & 07777;
        struct stat own {};
        if (::lstat(target.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
            if (auto resolved = canonical_path(target)) file.target_ = std::move(*resolved);
        }
    }
    const std::filesystem::path folder = file.target_.parent_path();

    if (kind != TemporaryKind::named && process_fds_reachable()) {
        // A new file is made with the usual mode: the system applies the umask (or the folder's
        // default ACL) as for any new file, and nobody can open a file without a name meanwhile.
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                              file.replaces_ ? 0600 : 0666);
        if (fd >= 0) {
            file.fd_ = UniqueFd(fd);
            file.temporary_ = Temporary::unnamed;
            file.link_through_proc_only_ = kind == TemporaryKind::unnamed_through_proc;
            file.settled_ = false;
            return file;
        }
        // The file system has no unnamed files (EOPNOTSUPP; EISDIR or EINVAL from kernels that do not
        // know the flag): a named one instead. Any other cause is what creating a file would meet too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return os_failure(errno);
    }

    if (!file.replaces_) file.final_mode_ = 0666 & ~process_umask();
    auto named = named_temporary(folder, file.target_, [](const char* path) {
        return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    });
    if (!named) return std::move(named).take_error();
    file.fd_ = UniqueFd(named->fd);
    file.writing_ = std::move(named->path);
    file.temporary_ = Temporary::named;
    file.settled_ = false;
    return file;
}

Result<DownloadFile> DownloadFile::append(const std::filesystem::path& target) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    DownloadFile file;
    file.fd_ = UniqueFd(fd);
    file.writing_ = target;
    file.target_ = target;
    file.settled_ = false;
    return file;
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      writing_(std::move(other.writing_)),
      target_(std::move(other.target_)),
      temporary_(other.temporary_),
      link_through_proc_only_(other.link_through_proc_only_),
      replaces_(other.replaces_),
      settled_(other.settled_),
      final_mode_(other.final_mode_) {
    other.settled_ = true;
}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        if (!settled_) discard();
        fd_ = std::move(other.fd_);
        writing_ = std::move(other.writing_);
        target_ = std::move(other.target_);
        temporary_ = other.temporary_;
        link_through_proc_only_ = other.link_through_proc_only_;
        replaces_ = other.replaces_;
        settled_ = other.settled_;
        final_mode_ = other.final_mode_;
        other.settled_ = true;
    }
    return *this;
}

DownloadFile::~DownloadFile() {
    if (!settled_) discard();
}

Result<void> DownloadFile::keep(std::optional<std::int64_t> modified) {
    if (settled_) return {};
    settled_ = true;
    if (modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified), 0}};
        (void)::futimens(fd_.get(), times);
    }
    if (temporary_ == Temporary::unnamed) return give_name();
    const bool named = temporary_ == Temporary::named;
    if (named) (void)::fchmod(fd_.get(), final_mode_);
    fd_.reset();  // nothing is buffered on this side; a failing close changes nothing
    if (!named) return {};
    if (::rename(writing_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ::unlink(writing_.c_str());
        return os_failure(error);
    }
    return {};
}

Result<void> DownloadFile::give_name() {
    if (replaces_) (void)::fchmod(fd_.get(), final_mode_);
    const auto link_to = [this](const char* path) {
        return link_open_file(fd_.get(), path, link_through_proc_only_);
    };
    if (!replaces_) {
        // A new file: its name, and it is there whole at once.
        if (link_to(target_.c_str()) == 0) {
            fd_.reset();
            return {};
        }
        const int error = errno;
        if (error != EEXIST) {
            fd_.reset();
            return os_failure(error);
        }
        // Something took the name since the download began: replaced, as an existing file is.
    }
    // A link can not replace a name: the file gets a hidden name beside the target first, then is
    // renamed over it.
    auto named = named_temporary(target_.parent_path(), target_, link_to);
    fd_.reset();
    if (!named) return std::move(named).take_error();
    if (::rename(named->path.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ::unlink(named->path.c_str());
        return os_failure(error);
    }
    return {};
}

void DownloadFile::discard() {
    if (settled_) return;
    settled_ = true;
    fd_.reset();  // an unnamed file goes with its last descriptor
    if (temporary_ == Temporary::named) ::unlink(writing_.c_str());
}

}  // namespace velmoxia::sftp
