#include "transfer/upload.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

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

// Why streaming stopped before the end: the text, and the byte count its last event reports.
struct Stopped {
    std::uint64_t bytes = 0;
    std::string text;
    bool cancelled = false;
};

std::string write_failed(const std::string& cause) {
    return fmt::format("Write error during upload: {}", cause);
}

// The chunk loop: a check before each chunk, the local bytes read straight into the next WRITE,
// counted once sent. Each read asks for one byte more than the file should still hold (up to a
// request's size), so a read that comes back short has met the end of the file and a small file
// needs one read and one request buffer of its own size. At the end of the file every WRITE is
// awaited: a WRITE refused late is still a write error, never a success.
asio::awaitable<std::optional<Stopped>> stream_upload(int fd, remote::RemoteWriter& out,
                                                      TransferReporter& report, const CancelProbe& probe,
                                                      std::size_t buffer, std::uint64_t offset,
                                                      std::uint64_t total) {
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
        auto read_job = [fd, chunk] { return read_up_to(fd, chunk.data(), chunk.size()); };
        auto reading = blocking_call(std::move(read_job));
        auto got = co_await std::move(reading);
        const LocalIo io = got ? *got : LocalIo{0, got.error()};
        if (io.bytes == 0 && !io.error) break;  // the end of the file: no further check

        const auto cleared = clear_chunks(io.bytes, buffer, [&probe] { return probe.cancelled(); });
        out.commit(cleared.bytes);
        position += cleared.bytes;
        for_each_chunk(cleared.bytes, buffer, [&report](std::size_t length) { report.add_chunk(length); });
        if (cleared.cancelled) co_return cancelled();
        if (io.error)
            co_return Stopped{report.bytes(), fmt::format("Read error during upload: {}", *io.error)};
        // A short read stops only at the end of the file: the check the next turn would make, and
        // no read that can only find nothing.
        if (io.bytes < chunk.size()) {
            if (probe.cancelled()) co_return cancelled();
            break;
        }
    }
    auto draining = out.drain();
    auto drained = co_await std::move(draining);
    if (!drained) co_return Stopped{out.acknowledged(), write_failed(drained.error())};
    co_return std::nullopt;
}

// Every byte is there: the file closed, then its modification time set from the local file's (when
// that can be read and is not before 1970). Nothing here can fail the upload.
asio::awaitable<void> close_and_copy_time(remote::RemoteWriter& out,
                                          const std::filesystem::path& local_path) {
    auto stat_job = [&local_path] { return stat_following(local_path); };
    auto stating = blocking_call(std::move(stat_job));
    auto meta = co_await std::move(stating);
    auto closing = out.close(meta ? times_of(*meta) : std::nullopt);
    co_await std::move(closing);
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
    if (total == 0) {
        auto stat_job = [&local] { return stat_following(local.path); };
        auto stating = blocking_call(std::move(stat_job));
        auto meta = co_await std::move(stating);
        if (!meta) {
            co_return upload_error(fmt::format("Failed to read local file metadata for '{}': {}",
                                               bounded(request.local_path), meta.error()));
        }
        total = static_cast<std::uint64_t>(meta->st_size);
    }

    const std::string action = request.conflict_action.value_or("overwrite");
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

    auto open_job = [&local] { return open_for_reading(local.path); };
    auto local_opening = blocking_call(std::move(open_job));
    auto source = co_await std::move(local_opening);
    if (!source) {
        co_return upload_error(
            fmt::format("Failed to open local file '{}': {}", bounded(request.local_path), source.error()));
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

    const std::size_t buffer = transfer_buffer_size(total);
    const CancelProbe probe(state, request.transfer_id, request.cancel_generation);
    report.begin(offset, total > kStartEventThreshold);

    auto streaming = stream_upload(fd, out, report, probe, buffer, offset, total);
    auto stopped = co_await std::move(streaming);
    if (stopped) {
        auto ending = end_early(out, report, request.transfer_id, std::move(*stopped));
        co_return co_await std::move(ending);
    }
    source->reset();
    auto finishing = close_and_copy_time(out, local.path);
    co_await std::move(finishing);

    log::info(kLog, "[upload_file] Finished successfully: '{}' ({} bytes)", bounded(remote_path),
              report.bytes());
    report.success();
    co_return Result<void>();
}

#pragma GCC diagnostic pop

}  // namespace velmoxia::sftp
