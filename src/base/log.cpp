/*
 * Formats log records and appends them to a stream, if one is given, and to a size-limited file.
 * record() is the entry point: it takes the installed Facility and calls its write(), which
 * formats the line once for both outputs. File output goes through pending_, which keeps bytes not
 * yet written for the next attempt. The descriptor, size_ and pending_ are used under file_lock_,
 * the stream under out_lock_. Failures while writing are reported on stderr and not returned to
 * the caller.
 */
#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/app_handle.h"
#include "util/text.h"

namespace velmoxia::log {
namespace {

std::mutex g_install_lock;
std::shared_ptr<Facility> g_facility;  // guarded by g_install_lock
std::atomic<bool> g_installed{false};  // lets record() skip the lock while nothing is installed

std::string errno_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

void report_failure(std::string_view line, std::string_view cause) {
    std::string text = fmt::format("Error performing logging.\n{}{}\n", line, cause);
    // stderr is unbuffered; one fwrite keeps the report in one piece.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    // Reached only by a value outside the enumerators.
    return "TRACE";
}

// The stamp is in UTC. tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0
// print as 2024-01.
std::string format_stamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message) {
    return fmt::format("{}[{}][{}] {}\n", format_stamp(when), target, level_name(level), message);
}

// An empty clock is replaced by the system clock. The stream is borrowed: the destructor closes
// the file descriptor but not out_.
Facility::Facility(std::filesystem::path log_dir, std::FILE* out, Clock clock)
    : dir_(std::move(log_dir)),
      path_(dir_ / (std::string(kProductName) + ".log")),
      out_(out),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

Facility::~Facility() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path Facility::file_path() const { return path_; }

Result<void> Facility::start() {
    std::lock_guard lock(file_lock_);
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec)
        return fail(
            fmt::format("Failed to create log directory '{}': {}", bounded(dir_.string()), ec.message()));
    if (!open_file())
        return fail(
            fmt::format("Failed to open log file '{}': {}", bounded(path_.string()), errno_text(errno)));
    // A file already at its limit from an earlier run is replaced before the first record.
    if (size_ >= kLogFileLimit && !rotate()) {
        return fail(
            fmt::format("Failed to rotate log file '{}': {}", bounded(path_.string()), errno_text(errno)));
    }
    return {};
}

bool Facility::open_file() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    struct stat st {};
    // Starts from the existing length, so bytes from earlier runs count towards the limit. If
    // fstat fails, counting starts at 0.
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

// Deletes the file and starts an empty one; no old copy is kept. A file that is already gone is
// fine. On failure fd_ stays -1, so the next write_file() tries to open it again.
bool Facility::rotate() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return false;
    if (!open_file()) return false;
    size_ = 0;
    return true;
}

void Facility::write(Level level, std::string_view target, std::string_view message) {
    const std::string line = format_line(
        clock_(), target, level,
        message.size() > kLogRecordLimit ? cut_to_bytes(message, kLogRecordLimit) : std::string(message));
    if (out_ != nullptr) {
        std::lock_guard lock(out_lock_);
        if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
            report_failure(line, errno_text(errno));
            // Clears the stream's error flag so that one failure does not mark later records. The
            // file still gets this line.
            std::clearerr(out_);
        }
    }
    write_file(line);
}

void Facility::write_file(const std::string& line) {
    std::lock_guard lock(file_lock_);
    // New text queues behind what is left over: if write() takes 60 of 100 bytes, the other 40 go
    // out ahead of the next record, keeping the order.
    pending_ += line;
    if (fd_ < 0 && !open_file()) {
        report_failure(line, errno_text(errno));
        return;
    }
    // An empty file is never rotated, so text larger than the whole limit is still written instead
    // of causing a pointless rotation.
    if (size_ != 0 && size_ + pending_.size() > kLogFileLimit && !rotate()) {
        report_failure(line, errno_text(errno));
        return;
    }
    const ssize_t n = ::write(fd_, pending_.data(), pending_.size());
    if (n < 0) {
        report_failure(line, errno_text(errno));
        return;
    }
    size_ += static_cast<std::uint64_t>(n);
    pending_.erase(0, static_cast<std::size_t>(n));
}

std::filesystem::path default_log_dir() { return default_app_data_dir() / "logs"; }

// A null facility turns logging off.
void install(std::shared_ptr<Facility> facility) {
    std::lock_guard lock(g_install_lock);
    g_facility = std::move(facility);
    g_installed.store(g_facility != nullptr);
}

bool installed() noexcept { return g_installed.load(std::memory_order_acquire); }

void record(Level level, std::string_view target, std::string_view message) {
    if (!g_installed.load(std::memory_order_acquire)) return;
    std::shared_ptr<Facility> facility;
    {
        std::lock_guard lock(g_install_lock);
        // Copying the pointer lets the write run outside the install lock, and keeps the facility
        // alive if install() replaces it meanwhile.
        facility = g_facility;
    }
    if (facility) facility->write(level, target, message);
}

}  // namespace velmoxia::log
