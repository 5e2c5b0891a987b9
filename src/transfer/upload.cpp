#include "transfer/upload.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "base/log.h"
#include "local/blocking.h"
#include "local/fs.h"
#include "local/paths.h"
#include "transfer/local_file.h"
#include "transfer/progress.h"
#include "transfer/stream.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::sftp {
namespace {

constexpr std::string_view kLog = "app_lib::sftp::transfer";

Error upload_error(std::string text) {
    log::error(kLog, "[upload_file] {}", text);
    return fail(std::move(text));
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    return UniqueFd(fd);
}

// The local modification time (and access time); none before 1970.
std::optional<remote::FileTimes> times_of(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    remote::FileTimes times;
    times.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    times.accessed = st.st_atim.tv_sec >= 0 ? static_cast<std::uint64_t>(st.st_atim.tv_sec) : times.modified;
    return times;
}

// One local read of the chunk loop. A read that comes back short without failing has met the end of
// the file; the file's times are then read from the open descriptor in the same job, after the
// bytes, so the remote copy gets the modification time of what was read without one more trip to
// the pool.
struct LocalRead {
    LocalIo io;
    bool at_end = false;
    std::optional<remote::FileTimes> times;  // at the end only, when they can be read
};

LocalRead read_chunk(int fd, char* into, std::size_t capacity) {
    LocalRead got;
    got.io = read_up_to(fd, into, capacity);
    got.at_end = !got.io.error && got.io.bytes < capacity;
    if (got.at_end) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) got.times = times_of(st);
    }
    return got;
}

// A regular file below this many bytes is read whole (with the one byte more that finds its end) by
// the job that opens it, before the remote file is open: its upload then needs no other job on the
// blocking pool. Larger files are read straight into their WRITE requests.
constexpr std::uint64_t kReadAheadLimit = 65'536;

// The bytes the opening job read, handed to the chunk loop piece by piece, one request's room at a
// time, as if each piece had been read into it; the read's failure and its end come with the last.
class ReadAhead {
  public:
    explicit ReadAhead(std::size_t capacity)
        : data_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

    void fill(int fd) { read_ = read_chunk(fd, data_.get(), capacity_); }
    [[nodiscard]] bool used_up() const { return last_given_; }
    // The whole file came in with one read, none of it handed on yet.
    [[nodiscard]] bool whole() const { return read_.at_end && !read_.io.error && given_ == 0 && !last_given_; }
    [[nodiscard]] std::string bytes() const { return std::string(data_.get(), read_.io.bytes); }
    [[nodiscard]] const std::optional<remote::FileTimes>& times() const { return read_.times; }

    LocalRead take(std::span<char> room) {
        const std::size_t piece = std::min(read_.io.bytes - given_, room.size());
        std::memcpy(room.data(), data_.get() + given_, piece);
        given_ += piece;
        LocalRead got;
        got.io.bytes = piece;
        if (given_ == read_.io.bytes) {
            last_given_ = true;
            got.io.error = read_.io.error;
            got.at_end = read_.at_end;
            got.times = read_.times;
        }
        return got;
    }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_;
    LocalRead read_;
    std::size_t given_ = 0;
    bool last_given_ = false;
};

// What the job that opens the local file finds: the descriptor or why it could not be opened, the
// size when the upload had to find it (or why it could not), and a small file's bytes.
struct LocalStart {
    Result<UniqueFd> file = fail(std::string(kBackgroundTaskFailed));
    std::optional<std::string> metadata_error;
    std::uint64_t size = 0;
    std::optional<ReadAhead> ahead;
};

// Opens the file; with `find_size` reads its size too (a failure to read it is the answer, as when
// the size is read before the file is opened). A regular file below kReadAheadLimit bytes is read
// whole when `read_ahead`.
LocalStart open_local(const std::filesystem::path& path, bool find_size, std::uint64_t total, bool read_ahead) {
    LocalStart start;
    start.file = open_for_reading(path);
    if (!start.file) {
        if (find_size) {
            auto meta = stat_following(path);
            if (!meta) start.metadata_error = meta.error();
        }
        return start;
    }
    struct stat st {};
    const bool known = ::fstat(start.file->get(), &st) == 0;
    if (find_size) {
        if (!known) {
            start.metadata_error = os_error_text(errno);
            return start;
        }
        total = static_cast<std::uint64_t>(st.st_size);
        start.size = total;
    }
    if (read_ahead && known && S_ISREG(st.st_mode) && total < kReadAheadLimit) {
        start.ahead.emplace(static_cast<std::size_t>(total) + 1);
        start.ahead->fill(start.file->get());
    }
    return start;
}

// open_local, run in the blocking pool. A job that could not run answers its error for the file, and
// for the size as well when the size was asked for.
asio::awaitable<LocalStart> open_local_in_pool(const std::filesystem::path& path, bool find_size,
                                               std::uint64_t total, bool read_ahead) {
    auto job = [&path, find_size, total, read_ahead] { return open_local(path, find_size, total, read_ahead); };
    auto opening = blocking_call(std::move(job));
    auto started = co_await std::move(opening);
    if (started) co_return std::move(*started);
    LocalStart failed;
    failed.file = fail(started.error());
    if (find_size) failed.metadata_error = started.error();
    co_return failed;
}

// Why streaming stopped before the end: the text, and the byte count its last event reports.
struct Stopped {
    std::uint64_t bytes = 0;
    std::string text;
    bool cancelled = false;
};

std::string write_failed(const std::string& cause) {
    return fmt::format("Write error during upload: {}", cause);
}

// The chunk loop: a check before each chunk, the local bytes read straight into the next WRITE (or
// taken from what the opening job read), counted once sent. Each read asks for one byte more than
// the file should still hold (up to a request's size), so a read that comes back short has met the
// end of the file and a small file needs one read and one request buffer of its own size. It ends
// with every byte sent; the WRITEs still out are awaited by the writer's finish. `times` gets the
// local file's times as read at its end.
asio::awaitable<std::optional<Stopped>> stream_upload(int fd, std::optional<ReadAhead>& ahead,
                                                      remote::RemoteWriter& out, TransferReporter& report,
                                                      const CancelProbe& probe, std::size_t buffer,
                                                      std::uint64_t offset, std::uint64_t total,
                                                      std::optional<remote::FileTimes>& times) {
    const auto cancelled = [&report] {
        return Stopped{report.bytes(), std::string(kTransferCancelled), true};
    };
    std::uint64_t position = offset;
    while (true) {
        if (probe.cancelled()) co_return cancelled();
        const std::size_t wanted =
            position <= total ? static_cast<std::size_t>(std::min<std::uint64_t>(total - position + 1, SIZE_MAX))
                              : SIZE_MAX;  // a file that grew: full requests
        auto making_room = out.buffer(wanted);
        auto room = co_await std::move(making_room);
        if (!room) co_return Stopped{out.acknowledged(), write_failed(room.error())};
        const std::span<char> chunk = *room;
        LocalRead got;
        if (ahead && !ahead->used_up()) {
            got = ahead->take(chunk);
        } else {
            auto read_job = [fd, chunk] { return read_chunk(fd, chunk.data(), chunk.size()); };
            auto reading = blocking_call(std::move(read_job));
            auto read = co_await std::move(reading);
            if (read) {
                got = std::move(*read);
            } else {
                got.io.error = read.error();
            }
        }
        const LocalIo& io = got.io;
        if (io.bytes == 0 && !io.error) {  // the end of the file: no further check
            times = got.times;
            break;
        }

        const auto cleared = clear_chunks(io.bytes, buffer, [&probe] { return probe.cancelled(); });
        out.commit(cleared.bytes);
        position += cleared.bytes;
        for_each_chunk(cleared.bytes, buffer, [&report](std::size_t length) { report.add_chunk(length); });
        if (cleared.cancelled) co_return cancelled();
        if (io.error)
            co_return Stopped{report.bytes(), fmt::format("Read error during upload: {}", *io.error)};
        // A short read stops only at the end of the file: the check the next turn would make, and
        // no read that can only find nothing.
        if (got.at_end) {
            if (probe.cancelled()) co_return cancelled();
            times = got.times;
            break;
        }
    }
    co_return std::nullopt;
}

// A new file read whole, when the backend writes it in one go (nothing when it does not: the stream
// then takes it). The events are the stream's: the start, the chunks as sent, then the end; the
// check before the first chunk is made once the remote file is open, as the stream makes it.
asio::awaitable<std::optional<Result<void>>> upload_in_one_go(remote::RemoteFs& fs, const std::string& remote_path,
                                                              const ReadAhead& ahead, TransferReporter& report,
                                                              const CancelProbe& probe, std::size_t buffer,
                                                              std::uint64_t total, const std::string& transfer_id) {
    std::string bytes = ahead.bytes();
    const std::size_t length = bytes.size();
    auto writing = fs.write_new_file(remote_path, std::move(bytes), ahead.times(), [probe] { return probe.cancelled(); });
    auto written = co_await std::move(writing);
    if (!written) co_return std::nullopt;
    report.begin(0, total > kStartEventThreshold);
    if (*written && **written == remote::RemoteFs::OneGo::Stopped) {
        log::info(kLog, "[upload_file] Cancelled by user: transfer_id='{}'", bounded(transfer_id));
        report.cancelled();
        co_return fail(std::string(kTransferCancelled));
    }
    for_each_chunk(length, buffer, [&report](std::size_t piece) { report.add_chunk(piece); });
    if (!*written) {
        std::string text = write_failed(written->error());
        report.failed(0, text);
        log::error(kLog, "[upload_file] {}", text);
        co_return fail(std::move(text));
    }
    co_return Result<void>();
}

// Ends the upload after streaming began: the last event, the stream ended, the error answered.
asio::awaitable<Result<void>> end_early(remote::RemoteWriter& out, TransferReporter& report,
                                        const std::string& transfer_id, Stopped stopped) {
    if (stopped.cancelled) {
        log::info(kLog, "[upload_file] Cancelled by user: transfer_id='{}'", bounded(transfer_id));
        report.cancelled();
    } else {
        report.failed(stopped.bytes, stopped.text);
        log::error(kLog, "[upload_file] {}", stopped.text);
    }
    auto ending = out.abort();
    co_await std::move(ending);
    co_return fail(std::move(stopped.text));
}

}  // namespace

// g++ 12 inlines asio's frame allocator into this coroutine and then mistakes its matching aligned
// delete for a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<Result<void>> upload_file(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                          std::shared_ptr<remote::RemoteFs> fs, UploadRequest request) {
    // A backend with transfer rules of its own (FTP) takes the whole transfer, without these logs.
    remote::WholeTransfer whole{request.transfer_id, request.local_path, request.remote_path,
                                request.conflict_action, request.cancel_generation};
    auto handing = fs->upload_whole(app, state, std::move(whole));
    if (auto done = co_await std::move(handing)) co_return std::move(*done);
    const std::string& remote_path = request.remote_path;
    log::info(kLog,
              "[upload_file] Started: local='{}' -> remote='{}' (transfer_id='{}', conflict='{}', size='{}')",
              bounded(request.local_path), bounded(remote_path), bounded(request.transfer_id),
              bounded(debug_option(request.conflict_action)), bounded(debug_option(request.file_size)));

    const NativePath local = normalize_to_native_path(request.local_path);
    if (has_parent_segment(local.path)) {
        co_return upload_error(
            fmt::format("Refusing to upload from '{}': the local path must not contain '..' components",
                        bounded(local.text)));
    }
    const std::string file_name = transfer_file_name(local.path);

    std::uint64_t total = request.file_size.value_or(0);
    const std::string action = request.conflict_action.value_or("overwrite");
    // Without a remote look first, the local file is opened (its size read when not given, a small
    // file read whole) in one job; with one, the size comes first and the file is opened after it.
    const bool looks_first = action == "skip" || action == "resume";
    std::optional<LocalStart> opened;
    if (total == 0 && looks_first) {
        auto stat_job = [&local] { return stat_following(local.path); };
        auto stating = blocking_call(std::move(stat_job));
        auto meta = co_await std::move(stating);
        if (!meta) {
            co_return upload_error(fmt::format("Failed to read local file metadata for '{}': {}",
                                               bounded(request.local_path), meta.error()));
        }
        total = static_cast<std::uint64_t>(meta->st_size);
    } else if (!looks_first) {
        const bool find_size = total == 0;
        auto local_opening = open_local_in_pool(local.path, find_size, total, true);
        LocalStart started = co_await std::move(local_opening);
        if (started.metadata_error) {
            co_return upload_error(fmt::format("Failed to read local file metadata for '{}': {}",
                                               bounded(request.local_path), *started.metadata_error));
        }
        if (find_size) total = started.size;
        opened.emplace(std::move(started));
    }

    TransferReporter report(app->events, request.transfer_id, file_name, kDirectionUpload, total);

    if (action == "skip") {
        auto asking = fs->stat(remote_path);
        auto existing = co_await std::move(asking);
        if (existing) {
            log::info(kLog, "[upload_file] Skipping existing remote file: '{}'", bounded(remote_path));
            report.skipped();
            co_return Result<void>();
        }
    }

    std::uint64_t offset = 0;
    if (action == "resume") {
        auto asking = fs->stat(remote_path);
        auto existing = co_await std::move(asking);
        if (existing && existing->size.value_or(0) > 0) offset = *existing->size;
    }
    if (offset > 0 && total > 0 && offset >= total) {
        report.already_complete();
        co_return Result<void>();
    }

    if (!opened) {
        auto local_opening = open_local_in_pool(local.path, false, total, offset == 0);
        opened.emplace(co_await std::move(local_opening));
    }
    Result<UniqueFd>& source = opened->file;
    if (!source) {
        co_return upload_error(
            fmt::format("Failed to open local file '{}': {}", bounded(request.local_path), source.error()));
    }
    const std::size_t buffer = transfer_buffer_size(total);
    const CancelProbe probe(state, request.transfer_id, request.cancel_generation);
    const auto finished_well = [&] {
        log::info(kLog, "[upload_file] Finished successfully: '{}' ({} bytes)", bounded(remote_path),
                  report.bytes());
        report.success();
        return Result<void>();
    };
    if (offset == 0 && opened->ahead && opened->ahead->whole()) {
        auto sending = upload_in_one_go(*fs, remote_path, *opened->ahead, report, probe, buffer, total,
                                        request.transfer_id);
        if (auto sent = co_await std::move(sending)) {
            if (!*sent) co_return std::move(*sent);
            co_return finished_well();
        }
    }

    const int fd = source->get();

    // Resume: the local file moved to the offset first (seeking a file on disk does not block); when
    // that fails, the upload starts over.
    if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) offset = 0;
    auto opening = fs->open_writer(remote_path, offset);
    auto destination = co_await std::move(opening);
    if (!destination) co_return upload_error(destination.error());
    remote::RemoteWriter& out = **destination;
    if (out.start() != offset) {
        (void)::lseek(fd, static_cast<off_t>(out.start()), SEEK_SET);
        offset = out.start();
    }

    report.begin(offset, total > kStartEventThreshold);

    std::optional<remote::FileTimes> times;
    auto streaming = stream_upload(fd, opened->ahead, out, report, probe, buffer, offset, total, times);
    auto stopped = co_await std::move(streaming);
    if (stopped) {
        auto ending = end_early(out, report, request.transfer_id, std::move(*stopped));
        co_return co_await std::move(ending);
    }
    source->reset();
    // Every byte is sent: the file written, closed and given the local file's modification time
    // (when that could be read and is not before 1970). Only a WRITE refused late fails the upload
    // here: a write error, never a success.
    auto finishing = out.finish(times);
    auto finished = co_await std::move(finishing);
    if (!finished) {
        auto ending =
            end_early(out, report, request.transfer_id, Stopped{out.acknowledged(), write_failed(finished.error())});
        co_return co_await std::move(ending);
    }

    co_return finished_well();
}

#pragma GCC diagnostic pop

}  // namespace velmoxia::sftp
