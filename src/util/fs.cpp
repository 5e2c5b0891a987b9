#include "util/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/ids.h"

namespace velmoxia {
namespace {

// An open descriptor, closed when dropped.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }

    // Closes now and reports the result: a delayed write error may only show up here.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

// The two forms of strerror_r: the GNU one returns the text, the POSIX one fills the buffer.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) {
    return rc == 0 ? buffer : "Unknown error";
}

// Writes all of `content`, or returns the errno of the failure.
int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Writes `content` into `file` and flushes it to disk; returns the errno of a failure, or 0.
int write_and_sync(FileDescriptor& file, std::string_view content) {
    if (const int error = write_all(file.get(), content); error != 0) return error;
    if (::fsync(file.get()) != 0) return errno;
    if (file.close() != 0) return errno;
    return 0;
}

}  // namespace

std::string os_error_text(int errno_value) {
    char buffer[256] = {};
    const char* text = strerror_result(::strerror_r(errno_value, buffer, sizeof buffer), buffer);
    return fmt::format("{} (os error {})", text, errno_value);
}

Result<void> atomic_replace(const std::filesystem::path& target, std::string_view content) {
    const std::filesystem::path temporary =
        target.parent_path() / fmt::format(".{}.tmp-{}", target.filename().string(), short_uuid8());

    const auto write_failed = [&](int error) {
        return fail(
            fmt::format("Failed to write temporary file '{}': {}", temporary.string(), os_error_text(error)));
    };

    // O_EXCL: the name is ours alone, so removing it on failure never touches another writer's file.
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.is_open()) return write_failed(errno);
    if (const int error = write_and_sync(file, content); error != 0) {
        ::unlink(temporary.c_str());  // a failed removal leaves only a hidden stray file
        return write_failed(error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(
            fmt::format("Failed to atomically replace '{}': {}", target.string(), os_error_text(error)));
    }
    return {};
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(os_error_text(errno));
    }
    std::string content;
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return std::optional<std::string>(std::move(content));
}

}  // namespace velmoxia
