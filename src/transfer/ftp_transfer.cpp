/*
 * Moves one file in either direction as a blocking job on an FTP session. The two entry points
 * refuse unusable remote paths, then pack the request and its cancellation marks into a closure
 * that runs upload_body or download_body with the session's client. Each body resolves the local
 * path, opens both ends and loops over chunks, and client.finish must succeed before success is
 * announced. On an error the body just returns and drops the data stream; settle then reconnects
 * the session. Progress sends the events for start, chunks, skip, success and a cancellation
 * during the loop, while other failures leave only as the returned error.
 */
#include "transfer/ftp_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/log.h"
#include "ftp/command.h"
#include "local/paths.h"
#include "transfer/local_file.h"
#include "transfer/progress.h"
#include "transfer/stream.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::transfer {
namespace {

constexpr std::string_view kLogTarget = "app_lib::transfer::ftp";
constexpr std::size_t kChunk = 65'536;  // bytes per read and write

using Clock = std::chrono::steady_clock;
using sftp::TransferProgress;

std::string errno_text(int code) {
    char buffer[256];
    // Formats the returned pointer, not the buffer: the GNU strerror_r may answer with a static
    // string and leave the buffer unwritten.
    return fmt::format("{} (os error {})", ::strerror_r(code, buffer, sizeof buffer), code);
}

// The events of one FTP transfer. Emitting never fails the transfer.
class Progress {
  public:
    Progress(const AppHandle& app, std::string id, std::string file_name, std::string_view direction)
        : app_(app), id_(std::move(id)), name_(std::move(file_name)), direction_(direction), pacer_(Clock::now()) {}

    void send(std::uint64_t bytes, std::uint64_t total, std::uint64_t speed, bool complete,
              std::optional<std::string> error) const {
        TransferProgress progress{id_, name_, direction_, bytes, total, speed, complete, std::move(error)};
        static_cast<void>(app_.events.emit(sftp::progress_event_name(id_), sftp::to_json(progress)));
    }
    void start(std::uint64_t total) {
        // Restarts the pacer's clock, so the time spent on SIZE, STOR or RETR before the first
        // byte is not counted as transfer time.
        pacer_ = sftp::ProgressPacer(Clock::now());
        send(0, total, 0, false, std::nullopt);
    }
    // After a chunk: a progress event when 100 ms have passed since the last one.
    void chunk(std::uint64_t bytes, std::uint64_t total) {
        const auto now = Clock::now();
        if (pacer_.due(now)) send(bytes, total, pacer_.speed(bytes, now), false, std::nullopt);
    }
    void skipped(std::uint64_t total) const { send(total, total, 0, true, std::string(sftp::kTransferSkipped)); }
    // A cancellation is a final event too: complete is true, and the error text tells it from a
    // success.
    void cancelled(std::uint64_t bytes, std::uint64_t total) const {
        send(bytes, total, 0, true, std::string(sftp::kTransferCancelled));
    }

  private:
    const AppHandle& app_;
    std::string id_;
    std::string name_;
    std::string direction_;
    sftp::ProgressPacer pacer_;
};

// Carries the same text as the cancelled event, so the event and the command's answer agree.
Error cancelled_error() { return fail(std::string(sftp::kTransferCancelled)); }

// What a job needs to ask whether it was cancelled. It is copied into the closure, and its
// shared_ptr keeps the state alive while the job waits or runs.
struct Marks {
    std::shared_ptr<AppState> state;
    std::string id;
    std::uint64_t generation;
    [[nodiscard]] bool cancelled() const { return state->is_transfer_cancelled(id, generation); }
};

Result<void> upload_body(ftp::FtpClient& client, const AppHandle& app, const Marks& marks,
                         const FtpTransferRequest& request) {
    // The job may have waited for the session, so the mark is read before any local or remote
    // access. No event is sent on this path.
    if (marks.cancelled()) {
        log::info(kLogTarget, "[ftp_upload] Cancelled by user: transfer_id='{}'", request.transfer_id);
        return cancelled_error();
    }
    const auto local = sftp::normalize_to_native_path(request.local_path);
    if (sftp::has_parent_segment(local.path)) {
        return fail(fmt::format("Refusing to upload from '{}': the local path must not contain '..' components",
                                bounded(local.text)));
    }
    Progress progress(app, request.transfer_id, sftp::transfer_file_name(local.path), sftp::kDirectionUpload);
    // Opened before the first command to the server, so an unreadable source fails without
    // creating or truncating anything remotely. This also holds for "skip".
    UniqueFd file(::open(local.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return fail(fmt::format("Failed to open local source file: {}", errno_text(errno)));
    struct stat info {};
    // Used for the events only. The loop reads until end of file, so a file that grows meanwhile
    // is sent with its new bytes although the total stays as it was.
    const std::uint64_t total = ::fstat(file.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

    // A successful SIZE is taken as proof that the remote file exists; if SIZE fails for whatever
    // reason, the upload goes ahead.
    if (request.conflict_action && *request.conflict_action == "skip" && client.size(request.remote_path)) {
        progress.skipped(total);
        return {};
    }
    std::optional<ftp::DataStream> stream;
    // STOR is tried first, so the folder commands are spent only when it fails.
    if (auto first = client.stor(request.remote_path)) {
        stream.emplace(std::move(*first));
    } else {
        const std::string initial = first.error();
        // The folder part exactly as given (a "\\" is a character of a name, not a separator).
        const auto slash = request.remote_path.rfind('/');
        const std::string parent =
            slash == std::string::npos ? std::string() : ftp::ftp_folder_form(request.remote_path.substr(0, slash));
        // For "/a/b/c.txt" the part "/a/b" is passed on; for "c.txt" there is no folder to make
        // and STOR is simply repeated. The outcome of making the chain is not looked at, because
        // the second STOR decides, and its failure reports both errors.
        if (!parent.empty() && parent != ".") ftp::ensure_dir_chain(client, parent);
        auto second = client.stor(request.remote_path);
        if (!second) {
            return fail(fmt::format("Failed to initiate FTP upload for '{}' (initial error: {}): {}",
                                    request.remote_path, initial, second.error()));
        }
        stream.emplace(std::move(*second));
    }
    progress.start(total);
    std::vector<char> buffer(kChunk, '\0');
    std::uint64_t bytes = 0;
    for (;;) {
        if (marks.cancelled()) {
            log::info(kLogTarget, "[ftp_upload] Cancelled by user: transfer_id='{}'", request.transfer_id);
            progress.cancelled(bytes, total);
            return cancelled_error();  // the data stream is dropped unfinished
        }
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        // Goes back through the cancellation check, so a read interrupted by a signal still
        // notices a cancellation.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(fmt::format("Failed to read from local file: {}", errno_text(errno)));
        if (got == 0) {
            // Closing the data connection is what marks the end of the file in FTP's stream mode,
            // and the server's verdict comes afterwards on the control connection. The success
            // event must therefore wait for this call.
            if (auto done = client.finish(std::move(*stream)); !done)
                return fail(fmt::format("Failed to finalize FTP upload: {}", done.error()));
            progress.send(bytes, total, 0, true, std::nullopt);
            return {};
        }
        if (auto put = stream->write(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !put)
            return fail(fmt::format("Failed to write to FTP stream: {}", put.error()));
        bytes += static_cast<std::uint64_t>(got);
        progress.chunk(bytes, total);
    }
}

Result<void> download_body(ftp::FtpClient& client, const AppHandle& app, const Marks& marks,
                           const FtpTransferRequest& request) {
    if (marks.cancelled()) {
        log::info(kLogTarget, "[ftp_download] Cancelled by user: transfer_id='{}'", request.transfer_id);
        return cancelled_error();
    }
    // A new item: only its folder is read loosely, its final name is kept exactly as given.
    const auto local = sftp::normalize_new_local_path(request.local_path);
    if (sftp::has_parent_segment(local.path)) {
        return fail(fmt::format("Refusing to download to '{}': the local path must not contain '..' components",
                                bounded(local.text)));
    }
    Progress progress(app, request.transfer_id, sftp::transfer_file_name(std::filesystem::path(request.remote_path)),
                      sftp::kDirectionDownload);
    // Asked before the "skip" test because the skipped event reports this size.
    auto size = client.size(request.remote_path);
    const std::uint64_t total = size ? *size : 0;
    // Without a size from the server the bytes so far serve as the total: 196,608 received bytes
    // show as 196,608 of 196,608. With a known size of 1,000,000 the total stays 1,000,000.
    const auto shown_total = [total](std::uint64_t bytes) { return total != 0 ? total : bytes; };

    struct stat info {};
    // Anything stat can reach counts as present, a folder included; a symbolic link whose target
    // is missing does not.
    if (request.conflict_action && *request.conflict_action == "skip" && ::stat(local.path.c_str(), &info) == 0) {
        progress.skipped(total);
        return {};
    }
    std::error_code ignored;
    // An error here is left to DownloadFile::create, which fails if the folder is missing. The
    // folder is made before RETR, so it stays even if the server then refuses the file.
    if (local.path.has_parent_path()) std::filesystem::create_directories(local.path.parent_path(), ignored);

    // RETR comes before the local file is created, so a remote file the server refuses leaves no
    // temporary file.
    auto stream = client.retr(request.remote_path);
    if (!stream) return fail(fmt::format("Failed to retrieve file: {}", stream.error()));
    auto file = sftp::DownloadFile::create(local.path);
    if (!file) return fail(fmt::format("Failed to create local destination file: {}", file.error()));

    progress.start(total);
    std::vector<char> buffer(kChunk, '\0');
    std::uint64_t bytes = 0;
    for (;;) {
        if (marks.cancelled()) {
            log::info(kLogTarget, "[ftp_download] Cancelled by user: transfer_id='{}'", request.transfer_id);
            file->discard();
            progress.cancelled(bytes, shown_total(bytes));
            return cancelled_error();
        }
        auto got = stream->read(buffer.data(), buffer.size());
        if (!got) {
            file->discard();
            return fail(fmt::format("Failed to read from FTP stream: {}", got.error()));
        }
        if (*got == 0) {
            // An end of data alone does not prove a whole file, since a data connection that
            // closes early can look the same. The temporary file is kept only after finish
            // succeeds; reversing these steps could replace a good older file with a truncated
            // one.
            if (auto done = client.finish(std::move(*stream)); !done) {
                file->discard();
                return fail(fmt::format("Failed to finalize FTP download: {}", done.error()));
            }
            if (auto kept = file->keep(std::nullopt); !kept)
                return fail(fmt::format("Failed to write to local file: {}", kept.error()));
            // Reports the received bytes as the total too, so the last event reads as full even if
            // SIZE differed: 1,200 received against an announced 1,000 gives 1,200 of 1,200.
            progress.send(bytes, bytes, 0, true, std::nullopt);
            return {};
        }
        std::string_view chunk(buffer.data(), *got);
        // write may take only part of a chunk: if 40,000 of 65,536 bytes go out, the next round
        // writes the remaining 25,536.
        while (!chunk.empty()) {
            const ssize_t put = ::write(file->fd(), chunk.data(), chunk.size());
            if (put < 0 && errno == EINTR) continue;
            // A result of 0 is treated as a failure, as retrying it could loop forever; errno says
            // nothing in that case, hence the fixed text.
            if (put <= 0) {
                // The text is built before discard, whose own system calls could overwrite errno.
                const std::string cause = put < 0 ? errno_text(errno) : std::string("failed to write whole buffer");
                file->discard();
                return fail(fmt::format("Failed to write to local file: {}", cause));
            }
            chunk.remove_prefix(static_cast<std::size_t>(put));
        }
        bytes += *got;
        progress.chunk(bytes, shown_total(bytes));
    }
}

// The command's clean-up of a failed job: reconnect, ignore its outcome, answer the job's error.
asio::awaitable<Result<void>> settle(std::shared_ptr<ftp::FtpSession> session, Result<void> outcome) {
    if (outcome.ok()) co_return outcome;
    // These errors are returned without a reconnect. The test is on the exact prefix, so it must
    // stay in step with the wording of the error.
    if (outcome.error().rfind("Worker thread error: ", 0) == 0) co_return outcome;
    auto reconnecting = session->reconnect();
    // The reconnect's own failure is dropped, so the caller gets the reason the transfer failed.
    static_cast<void>(co_await std::move(reconnecting));
    co_return outcome;
}

}  // namespace

asio::awaitable<Result<void>> ftp_upload_file(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                              std::shared_ptr<ftp::FtpSession> session, FtpTransferRequest request) {
    // Refused before the lock is taken: nothing is sent and nothing needs a reconnect.
    if (auto refused = ftp::refuse_line_breaking_bytes({request.remote_path}); !refused) co_return refused;
    Marks marks{state, request.transfer_id, request.cancel_generation};
    // Captured by value: the body receives references into the closure, which must stay valid for
    // as long as the job runs.
    auto body = [app, marks, request](ftp::FtpClient& client) { return upload_body(client, *app, marks, request); };
    auto job = session->with_stream<void>(std::move(body));
    auto outcome = co_await std::move(job);
    auto settling = settle(session, std::move(outcome));
    co_return co_await std::move(settling);
}

asio::awaitable<Result<void>> ftp_download_file(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                                std::shared_ptr<ftp::FtpSession> session,
                                                FtpTransferRequest request) {
    if (auto refused = ftp::refuse_line_breaking_bytes({request.remote_path}); !refused) co_return refused;
    Marks marks{state, request.transfer_id, request.cancel_generation};
    auto body = [app, marks, request](ftp::FtpClient& client) { return download_body(client, *app, marks, request); };
    auto job = session->with_stream<void>(std::move(body));
    auto outcome = co_await std::move(job);
    // Runs after the job has returned, so the body's data stream and local file are already
    // released when the session reconnects.
    auto settling = settle(session, std::move(outcome));
    co_return co_await std::move(settling);
}

}  // namespace velmoxia::transfer
