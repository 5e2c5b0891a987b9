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

// Why streaming stopped before the end: the text, and the byte count its last event reports.
struct Stopped {
    std::uint64_t bytes = 0;
    std::string text;
    bool cancelled = false;
};

// Every byte is written. `kept` holds the outcome of keeping the file when the last job did that
// too; nothing when the caller still has to.
struct Finished {
    std::optional<Result<void>> kept;
};

// The job that writes the chunks of the reply that ends the file: the bytes written, then the check
// that comes before the end is taken, then the file kept with the remote time, all in one trip to
// the blocking pool. `kept` stays empty when the write failed or the check said stop.
struct LastWrite {
    LocalIo io;
    bool cancelled = false;
    std::optional<Result<void>> kept;
};

// The chunk loop: a check before each chunk, the chunks of one READ reply that passed their checks
// written in one go, each counted once written. A reply that ends the file where it was expected to
// end (its size as listed) is followed by the end the reader already asked for; once that is in, the
// last chunks, the check before the end and the keeping of the file go to the blocking pool as one
// job. Whatever else follows it (more bytes, a failure) is taken as the next turn's reply.
asio::awaitable<std::variant<Stopped, Finished>> stream_download(remote::RemoteReader& reader, DownloadFile& sink,
                                                                  TransferReporter& report,
                                                                  const CancelProbe& probe, std::size_t buffer) {
    const int fd = sink.fd();
    const auto cancelled = [&report] {
        return Stopped{report.bytes(), std::string(kTransferCancelled), true};
    };
    const auto count = [&report, buffer](std::size_t length) {
        for_each_chunk(length, buffer, [&report](std::size_t piece) { report.add_chunk(piece); });
    };
    const auto write_failed = [&](const LocalIo& io) {
        count(io.bytes / buffer * buffer);  // the chunks written before the failing one
        return Stopped{report.bytes(), fmt::format("Write error during download: {}", *io.error)};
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
                auto last_job = [fd, bytes, &probe, &sink, modified] {
                    LastWrite last;
                    last.io = write_all(fd, bytes);
                    if (last.io.error) return last;
                    last.cancelled = probe.cancelled();
                    if (!last.cancelled) last.kept = sink.keep(modified);
                    return last;
                };
                auto writing = blocking_call(std::move(last_job));
                auto written = co_await std::move(writing);
                LastWrite last;
                if (written) {
                    last = std::move(*written);
                } else {
                    last.io.error = written.error();
                }
                if (last.io.error) co_return write_failed(last.io);
                count(cleared.bytes);
                if (last.cancelled) co_return cancelled();
                co_return Finished{std::move(last.kept)};
            }
            following = std::move(next);
        }
        auto write_job = [fd, bytes] { return write_all(fd, bytes); };
        auto writing = blocking_call(std::move(write_job));
        auto written = co_await std::move(writing);
        const LocalIo io = written ? *written : LocalIo{0, written.error()};
        if (io.error) co_return write_failed(io);
        count(cleared.bytes);
        if (cleared.cancelled) co_return cancelled();
    }
}

// Ends the download after streaming began: the local file settled (a temporary one removed), the
// last event, the error answered.
asio::awaitable<Result<void>> end_early(DownloadFile& sink, TransferReporter& report,
                                        const std::string& transfer_id, Stopped stopped) {
    auto discard_job = [&sink] {
        sink.discard();
        return Result<void>();
    };
    auto discarding = blocking_call(std::move(discard_job));
    auto discarded = co_await std::move(discarding);
    (void)discarded;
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

    auto opening = fs->open_reader(remote_path);
    auto remote = co_await std::move(opening);
    if (!remote) co_return download_error(remote.error());
    remote::RemoteReader& reader = **remote;

    // The local side in one job: the parent folder made, the resume offset found, the file opened
    // (none when it is already complete).
    struct LocalStart {
        Result<void> made;
        std::uint64_t offset = 0;
        std::optional<Result<DownloadFile>> file;
    };
    // A fresh download puts its READs (and a small file's FSTAT) on the wire before the local file is
    // made, so the server reads while the blocking pool makes the file; a resumed one must know
    // where the local file ends first.
    const bool resume = action == "resume";
    if (!resume) reader.start(0, total);
    const bool has_folder = local.path.has_parent_path();
    const std::filesystem::path folder = has_folder ? local.path.parent_path() : std::filesystem::path();
    auto local_job = [&local, &folder, has_folder, resume, total] {
        LocalStart start;
        if (has_folder) start.made = create_dir_all(folder);
        if (resume) {
            auto existing = stat_following(local.path);
            if (existing && existing->st_size > 0) start.offset = static_cast<std::uint64_t>(existing->st_size);
        }
        if (start.offset > 0 && total > 0 && start.offset >= total) return start;
        start.file.emplace(start.offset == 0 ? DownloadFile::create(local.path) : DownloadFile::append(local.path));
        return start;
    };
    auto local_opening = blocking_call(std::move(local_job));
    auto started = co_await std::move(local_opening);
    if (!started) {
        LocalStart failed;
        failed.made = fail(started.error());
        failed.file.emplace(fail(started.error()));
        started = std::move(failed);
    }
    if (has_folder && !started->made) {
        log::warn(kLog, "[download_file] Warning creating parent dir '{}': {}",
                  bounded(ssh::debug_quoted(folder.native())), started->made.error());
    }
    const std::uint64_t offset = started->offset;
    if (!started->file) {
        report.already_complete();
        co_return Result<void>();
    }
    Result<DownloadFile>& target = *started->file;
    if (!target) {
        co_return download_error(offset == 0 ? fmt::format("Failed to create local file '{}': {}",
                                                           bounded(request.local_path), target.error())
                                             : fmt::format("Failed to open local file for resume '{}': {}",
                                                           bounded(request.local_path), target.error()));
    }
    DownloadFile& sink = *target;

    const std::size_t buffer = transfer_buffer_size(total);
    const CancelProbe probe(state, request.transfer_id, request.cancel_generation);
    if (resume) reader.start(offset, total);
    report.begin(offset, total > kStartEventThreshold);

    auto streaming = stream_download(reader, sink, report, probe, buffer);
    auto streamed = co_await std::move(streaming);
    if (auto* stopped = std::get_if<Stopped>(&streamed)) {
        auto ending = end_early(sink, report, request.transfer_id, std::move(*stopped));
        co_return co_await std::move(ending);
    }

    Result<void> kept = std::move(std::get<Finished>(streamed).kept).value_or(Result<void>());
    if (!std::get<Finished>(streamed).kept) {
        std::optional<std::int64_t> modified;
        auto asking = reader.modified();
        if (auto seconds = co_await std::move(asking)) modified = static_cast<std::int64_t>(*seconds);
        auto keep_job = [&sink, modified] { return sink.keep(modified); };
        auto keeping = blocking_call(std::move(keep_job));
        kept = co_await std::move(keeping);
    }
    if (!kept) {
        Stopped failed{report.bytes(), fmt::format("Failed to replace local file '{}': {}",
                                                   bounded(request.local_path), kept.error())};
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
