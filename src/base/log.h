// The logging facility: every level, to standard output and to <app data>/logs/velmoxia.log.
//
// Line: "[YYYY-MM-DD][HH:MM:SS][<target>][<LEVEL>] <message>\n", UTC. The target names the source
// area (`app_lib::commands::sftp`, `app_lib::ssh::client`, ...). The file is deleted and begun anew
// when a line would take it past 40,000 bytes (one record's message is cut at 16 KiB, so no record
// empties it on its own); its size is kept in memory, read only at open. Each
// output writes whole lines under its own lock. Records written before a facility is installed are
// dropped. Nothing may log a secret: command arguments of connects, keychain and vault commands are
// never logged.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoxia::log {

enum class Level { Error, Warn, Info, Debug, Trace };

[[nodiscard]] std::string_view level_name(Level level);

constexpr std::uint64_t kLogFileLimit = 40'000;  // bytes; past this the file starts over
// Bytes of one record's message at most (cut with "…"): no single record may empty the log.
constexpr std::size_t kLogRecordLimit = 16'384;

using Clock = std::function<std::chrono::system_clock::time_point()>;

// "[2025-03-07][14:05:09]" for that UTC instant.
[[nodiscard]] std::string format_stamp(std::chrono::system_clock::time_point when);
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                                      Level level, std::string_view message);

class Facility {
  public:
    // `out` is standard output in the program; tests pass a temporary stream or nullptr.
    Facility(std::filesystem::path log_dir, std::FILE* out, Clock clock = {});
    ~Facility();
    Facility(const Facility&) = delete;
    Facility& operator=(const Facility&) = delete;

    // Creates the folder, opens the file for appending, rotates at once when it is already at the limit.
    Result<void> start();

    void write(Level level, std::string_view target, std::string_view message);

    [[nodiscard]] std::filesystem::path file_path() const;

  private:
    void write_file(const std::string& line);
    bool open_file();
    bool rotate();

    std::filesystem::path dir_;
    std::filesystem::path path_;
    std::FILE* out_;
    Clock clock_;
    std::mutex out_lock_;
    std::mutex file_lock_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string pending_;
};

// <app data>/logs
[[nodiscard]] std::filesystem::path default_log_dir();

// Makes `facility` the process's logger (nullptr: drop records again).
void install(std::shared_ptr<Facility> facility);

void record(Level level, std::string_view target, std::string_view message);

// Whether a facility is installed: while none is, records are not even formatted.
[[nodiscard]] bool installed() noexcept;

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (!installed()) return;
    record(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (!installed()) return;
    record(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (!installed()) return;
    record(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (!installed()) return;
    record(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (!installed()) return;
    record(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace velmoxia::log
