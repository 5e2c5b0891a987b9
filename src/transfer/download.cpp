#include "transfer/download.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <variant>

#include "base/log.h"
#include "local/blocking.h"
#include "local/fs.h"
#include "local/paths.h"
#include "ssh/exec.h"
#include "transfer/local_file.h"
#include "transfer/progress.h"
#include "transfer/stream.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

constexpr std::string_view kLog = "app_lib::sftp::transfer";

Error download_error(std::string text) {
    log::error(kLog, "[download_file] {}", text);
    return fail(std::move(text));
}

// The local metadata (links followed), or nothing when it cannot be read.
asio::awaitable<std::optional<struct stat>> local_stat(const std::filesystem::path& path) {
    auto job = [&path] { return stat_following(path); };
    auto stating = blocking_call(std::move(job));
    auto meta = co_await std::move(stating);
    if (!meta) co_return std::nullopt;
    co_return *meta;
}

// What opening the local end found: the resume offset, and the file (none when a resumed file is
// already complete).
struct LocalStart {
    std::uint64_t offset = 0;
    std::optional<Result<DownloadFile>> file;
};

// The local side in one job: the parent folder made, the resume offset found, the file opened.
LocalStart open_local(const std::filesystem::path& path, bool resume, std::uint64_t total) {
    LocalStart start;
    if (path.has_parent_path()) {
        const auto made = create_dir_all(path.parent_path());
        if (!made) {
            log::warn(kLog, "[download_file] Warning creating parent dir '{}': {}",
                      bounded(ssh::debug_quoted(path.parent_path().native())), made.error());
        }
    }
    if (resume) {
        auto existing = stat_following(path);
        if (existing && existing->st_size > 0) start.offset = static_cast<std::uint64_t>(existing->st_size);
    }
    if (start.offset > 0 && total > 0 && start.offset >= total) return start;
    start.file.emplace(start.offset == 0 ? DownloadFile::create(path) : DownloadFile::append(path));
    return start;
}

// Where the bytes go. The local end is opened before streaming, or, for a fresh small download, by
// the job that first writes to it: the bytes of a small file then reach the disk in one trip to the
// blocking pool, the file made, written and kept together.
struct LocalEnd {
    std::filesystem::path path;
    std::uint64_t total = 0;
    std::optional<LocalStart> opened;  // set once the local end was opened

    // In a blocking job: the file, opened now when it is not yet; nothing when it could not be made.
    DownloadFile* ready() {
        if (!opened) opened.emplace(open_local(path, false, total));
        auto& file = opened->file;
        if (!file || !*file) return nullptr;
        return &**file;
    }
};

// Why streaming stopped before the end: the text, and the byte count its last event reports.
// `not_made`: the local file, made late, could not be made (its own error, and no event).
struct Stopped {
    std::uint64_t bytes = 0;
    std::string text;
    bool cancelled = false;
    bool not_made = false;
};

// Every byte is written. `kept` holds the outcome of keeping the file when the last job did that
// too; nothing when the caller still has to.
struct Finished {
    std::optional<Result<void>> kept;
};

// What a job that writes finds: the bytes written, and for the reply that ends the file, the check
// that comes before the end and the file kept with the remote time, all in one trip to the blocking
// pool. `kept` stays empty when the write failed or the check said stop.
struct Written {
    LocalIo io;
    bool not_made = false;
    bool cancelled = false;
    std::optional<Result<void>> kept;
};

// In a blocking job: the bytes written to the local file, made first when it is not there yet.
Written write_local(LocalEnd& local, std::string_view bytes) {
    Written written;
    DownloadFile* sink = local.ready();
    if (sink == nullptr) {
        written.not_made = true;
        return written;
    }
    written.io = write_all(sink->fd(), bytes);
    return written;
}

// The chunk loop: a check before each chunk, the chunks of one READ reply that passed their checks
// written in one go, each counted once written. A reply that ends the file where it was expected to
// end (its size as listed) is followed by the end the reader already asked for; once that is in, the
// last chunks, the check before the end and the keeping of the file go to the blocking pool as one
// job. Whatever else follows it (more bytes, a failure) is taken as the next turn's reply.
asio::awaitable<std::variant<Stopped, Finished>> stream_download(remote::RemoteReader& reader, LocalEnd& local,
                                                                  TransferReporter& report,
                                                                  const CancelProbe& probe, std::size_t buffer) {
    const auto cancelled = [&report] {
        return Stopped{report.bytes(), std::string(kTransferCancelled), true};
    };
    const auto count = [&report, buffer](std::size_t length) {
        for_each_chunk(length, buffer, [&report](std::size_t piece) { report.add_chunk(piece); });
    };
    // The job's outcome; a job that could not run counts as a failed write.
    const auto outcome = [](Result<Written> done) {
        if (done) return std::move(*done);
        Written failed;
        failed.io.error = done.error();
        return failed;
    };
    // A stop for a job that did not write everything: the local file not made, or a write error.
    const auto stop_for = [&](const Written& written) -> std::optional<Stopped> {
        if (written.not_made) return Stopped{report.bytes(), "", false, true};
        if (!written.io.error) return std::nullopt;
        count(written.io.bytes / buffer * buffer);  // the chunks written before the failing one
        return Stopped{report.bytes(), fmt::format("Write error during download: {}", *written.io.error)};
    };
    std::optional<Result<std::string>> following;
    while (true) {
        if (probe.cancelled()) co_return cancelled();
        Result<std::string> data = fail("");
        if (following) {
            data = std::move(*following);
            following.reset();
        } else {
            auto reading = reader.next();
            data = co_await std::move(reading);
        }
        if (!data)
            co_return Stopped{report.bytes(), fmt::format("Read error during download: {}", data.error())};
        if (data->empty()) co_return Finished{};  // the end of the file: no further check

        const auto cleared = clear_chunks(data->size(), buffer, [&probe] { return probe.cancelled(); });
        const std::string_view bytes = std::string_view(*data).substr(0, cleared.bytes);
        if (!cleared.cancelled && reader.at_expected_end()) {
            auto reading = reader.next();
            auto next = co_await std::move(reading);
            if (next && next->empty()) {
                std::optional<std::int64_t> modified;
                auto asking = reader.modified();
                if (auto seconds = co_await std::move(asking)) modified = static_cast<std::int64_t>(*seconds);
                auto last_job = [bytes, &probe, &local, modified] {
                    Written last = write_local(local, bytes);
                    if (last.not_made || last.io.error) return last;
                    last.cancelled = probe.cancelled();
                    if (!last.cancelled) last.kept = local.ready()->keep(modified);
                    return last;
                };
                auto writing = blocking_call(std::move(last_job));
                const Written last = outcome(co_await std::move(writing));
                if (auto stopped = stop_for(last)) co_return std::move(*stopped);
                count(cleared.bytes);
                if (last.cancelled) co_return cancelled();
                co_return Finished{last.kept};
            }
            following = std::move(next);
        }
        auto write_job = [bytes, &local] { return write_local(local, bytes); };
        auto writing = blocking_call(std::move(write_job));
        const Written written = outcome(co_await std::move(writing));
        if (auto stopped = stop_for(written)) co_return std::move(*stopped);
        count(cleared.bytes);
        if (cleared.cancelled) co_return cancelled();
    }
}

// Ends the download after streaming began: the local file settled (a temporary one removed), the
// last event, the error answered.
asio::awaitable<Result<void>> end_early(LocalEnd& local, TransferReporter& report, const std::string& transfer_id,
                                        Stopped stopped) {
    if (local.opened && local.opened->file && *local.opened->file) {
        auto discard_job = [&local] {
            local.opened->file->value().discard();
            return Result<void>();
        };
        auto discarding = blocking_call(std::move(discard_job));
        auto discarded = co_await std::move(discarding);
        (void)discarded;
    }
    if (stopped.cancelled) {
        log::info(kLog, "[download_file] Cancelled by user: transfer_id='{}'", bounded(transfer_id));
        report.cancelled();
    } else {
        report.failed(stopped.bytes, stopped.text);
        log::error(kLog, "[download_file] {}", stopped.text);
    }
    co_return fail(std::move(stopped.text));
}

}  // namespace

// g++ 12 inlines asio's frame allocator into this coroutine and then mistakes its matching aligned
// delete for a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<Result<void>> download_file(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                            std::shared_ptr<remote::RemoteFs> fs, DownloadRequest request) {
    // A backend with transfer rules of its own (FTP) takes the whole transfer, without these logs.
    remote::WholeTransfer whole{request.transfer_id, request.local_path, request.remote_path,
                                request.conflict_action, request.cancel_generation};
    auto handing = fs->download_whole(app, state, std::move(whole));
    if (auto done = co_await std::move(handing)) co_return std::move(*done);
    const std::string& remote_path = request.remote_path;
    log::info(
        kLog,
        "[download_file] Started: remote='{}' -> local='{}' (transfer_id='{}', conflict='{}', size='{}')",
        bounded(remote_path), bounded(request.local_path), bounded(request.transfer_id),
        bounded(debug_option(request.conflict_action)), bounded(debug_option(request.file_size)));

    const NativePath local = normalize_new_local_path(request.local_path);
    if (has_parent_segment(local.path)) {
        co_return download_error(
            fmt::format("Refusing to download to '{}': the local path must not contain '..' components",
                        bounded(local.text)));
    }
    const std::string file_name = transfer_file_name(std::filesystem::path(remote_path));

    std::uint64_t total = request.file_size.value_or(0);
    if (total == 0) {
        auto asking = fs->stat(remote_path);
        auto attrs = co_await std::move(asking);
        if (attrs) total = attrs->size.value_or(0);
    }

    const std::string action = request.conflict_action.value_or("overwrite");
    TransferReporter report(app->events, request.transfer_id, file_name, kDirectionDownload, total);

    if (action == "skip") {
        auto looking = local_stat(local.path);
        if (co_await std::move(looking)) {
            log::info(kLog, "[download_file] Skipping existing local file: '{}'",
                      bounded(request.local_path));
            report.skipped();
            co_return Result<void>();
        }
    }

    // A fresh download has its first READs on the wire as soon as the remote file is open, before
    // the local file is made, so the server reads while the blocking pool makes the file; a small
    // one sends them, its FSTAT and its CLOSE behind the OPEN itself, and (no start event, so nothing
    // reported yet) makes its file in the job that writes the bytes. A resumed one must know where
    // the local file ends first.
    const bool resume = action == "resume";
    std::optional<remote::ReadStart> from;
    if (!resume) from = remote::ReadStart{0, total};
    auto opening = fs->open_reader(remote_path, from);
    auto remote = co_await std::move(opening);
    if (!remote) co_return download_error(remote.error());
    remote::RemoteReader& reader = **remote;

    LocalEnd sink{local.path, total, std::nullopt};
    const bool make_late = !resume && total > 0 && total <= kStartEventThreshold;
    const auto create_failed = [&](const std::string& cause, std::uint64_t offset) {
        return download_error(offset == 0 ? fmt::format("Failed to create local file '{}': {}",
                                                        bounded(request.local_path), cause)
                                          : fmt::format("Failed to open local file for resume '{}': {}",
                                                        bounded(request.local_path), cause));
    };
    std::uint64_t offset = 0;
    if (!make_late) {
        auto local_job = [&local, resume, total] { return open_local(local.path, resume, total); };
        auto local_opening = blocking_call(std::move(local_job));
        auto started = co_await std::move(local_opening);
        if (!started) {
            LocalStart failed;
            failed.file.emplace(fail(started.error()));
            started = std::move(failed);
        }
        sink.opened.emplace(std::move(*started));
        offset = sink.opened->offset;
        if (!sink.opened->file) {
            report.already_complete();
            co_return Result<void>();
        }
        if (!*sink.opened->file) co_return create_failed(sink.opened->file->error(), offset);
    }

    const std::size_t buffer = transfer_buffer_size(total);
    const CancelProbe probe(state, request.transfer_id, request.cancel_generation);
    if (resume) reader.start(offset, total);
    report.begin(offset, total > kStartEventThreshold);

    auto streaming = stream_download(reader, sink, report, probe, buffer);
    auto streamed = co_await std::move(streaming);
    if (auto* stopped = std::get_if<Stopped>(&streamed)) {
        if (stopped->not_made) co_return create_failed(sink.opened->file->error(), 0);
        auto ending = end_early(sink, report, request.transfer_id, std::move(*stopped));
        co_return co_await std::move(ending);
    }

    std::optional<Result<void>> kept = std::move(std::get<Finished>(streamed).kept);
    if (!kept) {
        std::optional<std::int64_t> modified;
        auto asking = reader.modified();
        if (auto seconds = co_await std::move(asking)) modified = static_cast<std::int64_t>(*seconds);
        // A file that ended before its first bytes is made here when it was to be made late.
        auto keep_job = [&sink, modified]() -> std::optional<Result<void>> {
            DownloadFile* file = sink.ready();
            if (file == nullptr) return std::nullopt;
            return file->keep(modified);
        };
        auto keeping = blocking_call(std::move(keep_job));
        auto done = co_await std::move(keeping);
        if (!done) {
            kept = fail(done.error());
        } else if (!*done) {
            co_return create_failed(sink.opened->file->error(), 0);
        } else {
            kept = std::move(**done);
        }
    }
    if (!*kept) {
        Stopped failed{report.bytes(), fmt::format("Failed to replace local file '{}': {}",
                                                   bounded(request.local_path), kept->error())};
        auto stopping = end_early(sink, report, request.transfer_id, std::move(failed));
        co_return co_await std::move(stopping);
    }

    log::info(kLog, "[download_file] Finished successfully: '{}' ({} bytes)", bounded(remote_path),
              report.bytes());
    report.success();
    co_return Result<void>();
}

#pragma GCC diagnostic pop

}  // namespace velmoxia::sftp
