/*
 * Carries out the shared remote file jobs as coroutines that take the SFTP client by shared_ptr,
 * so the session object lives as long as any of them runs. Uploads and buffer writes follow one
 * order: open, queue data through a FileWriter, drain, flush, close; a failed step returns its own
 * message and skips the rest. Local descriptors are touched only inside jobs given to
 * blocking_call, awaited before the next step, so chunks reach the disk or the wire in file order.
 * Folder creation is best effort, and the open that follows it shows whether it worked.
 */
#include "remote/helpers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "local/blocking.h"
#include "remote/paths.h"
#include "sftp/client_stream.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::sftp {
namespace {

// Both upload paths open through here, so each truncates an existing target. asio::awaitable is
// move-only, which is why a named one is moved into co_await here and below.
asio::awaitable<Result<SftpFile>> open_for_writing(std::shared_ptr<SftpClient> sftp, std::string path) {
    auto opening = sftp->open(std::move(path), open_flag::kCreateTruncate);
    co_return co_await std::move(opening);
}

// The CLOSE of a written file is awaited; what it answers changes nothing.
asio::awaitable<void> close_ignoring(std::shared_ptr<SftpClient> sftp, SftpFile& file) {
    // `file` is borrowed, so the caller has to keep it alive until this coroutine has finished;
    // both callers await it at once.
    auto closing = sftp->close(file);
    auto closed = co_await std::move(closing);
    (void)closed;
}

// `mode` matters only when `flags` holds O_CREAT. O_CLOEXEC is added for every caller, so the
// descriptor does not leak into programs the process starts.
Result<UniqueFd> open_local(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error_text(errno));
    return UniqueFd(fd);
}

// Up to `size` bytes from the current position into `into`; 0 at the end of the file.
Result<std::size_t> read_local(int fd, char* into, std::size_t size) {
    while (true) {
        const ssize_t got = ::read(fd, into, size);
        // A signal that interrupts the read before any byte arrived is no failure; the same read
        // is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(os_error_text(errno));
        return static_cast<std::size_t>(got);
    }
}

// Loops because write may take only part of the data: of 10 bytes with 6 taken, the next turn
// offers the remaining 4. Empty data succeeds without a system call.
Result<void> write_local(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(os_error_text(errno));
        // Without this stop, a write that takes nothing would leave `data` unchanged and the loop
        // would never end.
        if (put == 0) return fail("failed to write whole buffer");
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace

asio::awaitable<std::optional<std::string>> make_remote_dir_recursive(std::shared_ptr<SftpClient> sftp,
                                                                      std::string folder_form) {
    if (folder_form.empty()) co_return std::nullopt;
    // The whole path goes first, so a folder whose parent already stands costs one request. If
    // "a/b/c" is refused, the loop below asks for "a", "a/b" and "a/b/c" in turn.
    auto making = sftp->mkdir(folder_form);
    auto whole = co_await std::move(making);
    if (whole) co_return std::nullopt;
    for (auto& prefix : remote_dir_prefixes(folder_form)) {
        auto step = sftp->mkdir(std::move(prefix));
        auto made = co_await std::move(step);
        (void)made;  // an existing or refused prefix does not stop the next one
    }
    // This is the first refusal, returned even when the loop has since made the folder; an
    // existing folder can end here too. A value therefore does not mean that the folder is
    // missing.
    co_return whole.error();
}

asio::awaitable<Result<void>> ensure_remote_dir_recursive(std::shared_ptr<SftpClient> sftp,
                                                          std::string path) {
    auto making = make_remote_dir_recursive(std::move(sftp), remote_folder_form(path));
    auto refused = co_await std::move(making);
    (void)refused;
    // Success is returned whatever the server answered, so callers must not read it as proof that
    // the folder exists.
    co_return Result<void>();
}

asio::awaitable<Result<void>> write_remote_file_binary(std::shared_ptr<SftpClient> sftp,
                                                       std::string remote_path, std::string bytes) {
    auto opening = open_for_writing(sftp, remote_path);
    auto file = co_await std::move(opening);
    if (!file) {
        co_return fail(
            fmt::format("Failed to create/open remote file '{}': {}", bounded(remote_path), file.error()));
    }
    // `bytes` and `file` live in this coroutine's frame, so they outlast each suspension of the
    // writer.
    FileWriter out(sftp, *file);
    auto writing = out.write(bytes);
    auto written = co_await std::move(writing);
    // Drain runs only after a successful write and stores its outcome in the same variable, so a
    // late WRITE failure gets the same message as an immediate one.
    if (written) {
        auto draining = out.drain();
        written = co_await std::move(draining);
    }
    if (!written) co_return fail(fmt::format("Failed to write content to remote file: {}", written.error()));
    // Flush comes after drain and before the CLOSE, whose answer is dropped; it is the last step
    // that can still report a failure.
    auto syncing = out.flush();
    auto synced = co_await std::move(syncing);
    if (!synced) co_return fail(fmt::format("Failed to flush remote file: {}", synced.error()));
    auto closing = close_ignoring(sftp, *file);
    co_await std::move(closing);
    co_return Result<void>();
}

// g++ 12 inlines asio's frame allocator into this coroutine and then mistakes its matching aligned
// delete for a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<Result<void>> upload_local_to_remote_file(std::shared_ptr<SftpClient> sftp,
                                                          std::filesystem::path local_path,
                                                          std::string remote_path) {
    // The job borrows `local_path` from the coroutine frame, which stays in place while the job is
    // awaited.
    auto open_job = [&local_path] { return open_local(local_path, O_RDONLY); };
    auto local_opening = blocking_call(std::move(open_job));
    // The local file is opened before the remote one, so an unreadable source does not empty an
    // existing remote target.
    auto local = co_await std::move(local_opening);
    if (!local) {
        co_return fail(
            fmt::format("Failed to open local file '{}': {}", bounded(local_path.string()), local.error()));
    }

    auto opening = open_for_writing(sftp, remote_path);
    auto file = co_await std::move(opening);
    if (!file) {
        // Copied now because the second attempt overwrites `file`, and the final message quotes
        // both errors.
        const std::string initial = file.error();
        const auto parent = remote_parent(remote_path);
        // remote_parent gives "" for "a.txt", "/" for "/a.txt" and "." for "./a.txt"; none of
        // these is a folder to create. For "/srv/x/a.txt" the parent "/srv/x" is made.
        if (parent && !parent->empty() && *parent != "." && *parent != "/") {
            auto ensuring = ensure_remote_dir_recursive(sftp, *parent);
            auto ensured = co_await std::move(ensuring);
            (void)ensured;
        }
        // The second open runs even when no parent was made, and it alone decides whether the
        // upload goes on.
        auto again = open_for_writing(sftp, remote_path);
        file = co_await std::move(again);
        if (!file) {
            co_return fail(fmt::format("Failed to create remote file '{}' (initial error: {}): {}",
                                       bounded(remote_path), initial, file.error()));
        }
    }

    const auto stream_failed = [&remote_path](const std::string& cause) {
        return fail(fmt::format("Failed to stream file to '{}': {}", bounded(remote_path), cause));
    };
    // `local` keeps ownership of the descriptor; the raw number is valid for the read jobs because
    // `local` lives to the end of the coroutine.
    const int fd = local->get();
    FileWriter out(sftp, *file);
    while (true) {
        // Room is awaited before a request is prepared, which holds back reading of the local file
        // while the writer has none.
        auto making_room = out.make_room();
        auto room = co_await std::move(making_room);
        if (!room) co_return stream_failed(room.error());
        auto request = out.prepare(out.request_size());
        // The file is read straight into the request's own buffer, with no copy in between. Both
        // captures stay valid because the job is awaited within this turn of the loop.
        auto read_job = [fd, &request] { return read_local(fd, request.data(), request.capacity()); };
        auto reading = blocking_call(std::move(read_job));
        auto got = co_await std::move(reading);
        if (!got) co_return stream_failed(got.error());
        // A read of 0 is the end of the file; the prepared request is then dropped unsent. An
        // empty file thus leaves an empty remote file.
        if (*got == 0) break;
        // `*got` is passed along because a read may fill less than the capacity, and only those
        // bytes belong to the file.
        out.send(std::move(request), *got);
    }
    // Requests may still be unanswered when the loop ends; their failures surface here and count
    // as streaming errors, not flush errors.
    auto draining = out.drain();
    auto drained = co_await std::move(draining);
    if (!drained) co_return stream_failed(drained.error());

    auto syncing = out.flush();
    auto synced = co_await std::move(syncing);
    if (!synced)
        co_return fail(
            fmt::format("Failed to flush remote file '{}': {}", bounded(remote_path), synced.error()));
    auto closing = close_ignoring(sftp, *file);
    co_await std::move(closing);
    co_return Result<void>();
}

#pragma GCC diagnostic pop

asio::awaitable<Result<void>> download_remote_to_local_file(std::shared_ptr<SftpClient> sftp,
                                                            std::string remote_path,
                                                            std::filesystem::path local_path) {
    // The remote file is opened first, so a missing source leaves an existing local file
    // untouched.
    auto opening = sftp->open(remote_path, open_flag::kRead);
    auto file = co_await std::move(opening);
    if (!file)
        co_return fail(
            fmt::format("Failed to open remote file '{}': {}", bounded(remote_path), file.error()));

    auto create_job = [&local_path] {
        std::error_code ignored;
        // A bare file name has no parent to create. The error_code overload does not throw for OS
        // errors, and a folder that could not be made shows in the open below.
        if (local_path.has_parent_path())
            std::filesystem::create_directories(local_path.parent_path(), ignored);
        return open_local(local_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    };
    auto creating = blocking_call(std::move(create_job));
    auto local = co_await std::move(creating);
    if (!local) {
        co_return fail(
            fmt::format("Failed to create local file '{}': {}", bounded(local_path.string()), local.error()));
    }

    const int fd = local->get();
    FileReader reader(sftp, *file);
    while (true) {
        auto reading = reader.next();
        auto chunk = co_await std::move(reading);
        if (!chunk)
            co_return fail(
                fmt::format("Failed to stream remote file '{}': {}", bounded(remote_path), chunk.error()));
        // An empty chunk marks the end of the remote file, so it is not written.
        if (chunk->empty()) break;
        // The job borrows `chunk`, and the next chunk is asked for only after this write has
        // finished, which keeps the bytes in order.
        auto write_job = [fd, &chunk] { return write_local(fd, *chunk); };
        auto writing = blocking_call(std::move(write_job));
        auto written = co_await std::move(writing);
        if (!written) {
            co_return fail(
                fmt::format("Failed to stream remote file '{}': {}", bounded(remote_path), written.error()));
        }
    }
    // Nothing is buffered on this side; a failing close is where a late write error shows.
    auto close_job = [&local] {
        // Ownership is given up before the close; otherwise `local` would close the same number
        // again when it is destroyed.
        const int raw = local->release();
        // EINTR is not retried: on Linux the descriptor is already released then, and a second
        // close could hit a file opened meanwhile under the same number.
        if (::close(raw) != 0 && errno != EINTR) return Result<void>(fail(os_error_text(errno)));
        return Result<void>();
    };
    auto closing = blocking_call(std::move(close_job));
    auto closed = co_await std::move(closing);
    if (!closed)
        co_return fail(
            fmt::format("Failed to flush local file '{}': {}", bounded(local_path.string()), closed.error()));
    co_return Result<void>();
}

}  // namespace velmoxia::sftp
