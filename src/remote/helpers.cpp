#include "remote/helpers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>

#include "local/blocking.h"
#include "remote/paths.h"
#include "sftp/client_stream.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::sftp {
namespace {

// WRITEs of one file in flight, at most kStreamDepth of them, each acknowledged in order.
class WritePipeline {
  public:
    WritePipeline(std::shared_ptr<SftpClient> sftp, const SftpFile& file)
        : sftp_(std::move(sftp)), file_(&file), chunk_(sftp_->chunk_sizes().write) {}

    // Sends `data` in WRITEs of the server's size, waiting for the oldest while the pipe is full.
    asio::awaitable<Result<void>> write(std::string_view data) {
        while (!data.empty()) {
            if (in_flight_.size() >= kStreamDepth) {
                auto taken = co_await take_oldest();
                if (!taken) co_return taken;
            }
            const auto piece = data.substr(0, chunk_);
            in_flight_.push_back(sftp_->send_write(*file_, offset_, piece));
            offset_ += piece.size();
            data.remove_prefix(piece.size());
        }
        co_return Result<void>();
    }

    // Waits until every WRITE sent is acknowledged; the first failure is the answer.
    asio::awaitable<Result<void>> drain() {
        while (!in_flight_.empty()) {
            auto taken = co_await take_oldest();
            if (!taken) co_return taken;
        }
        co_return Result<void>();
    }

  private:
    asio::awaitable<Result<void>> take_oldest() {
        auto pending = std::move(in_flight_.front());
        in_flight_.pop_front();
        auto reply = co_await pending.reply();
        auto acknowledged = expect_ok(std::move(reply));
        if (!acknowledged) in_flight_.clear();  // their replies are dropped
        co_return acknowledged;
    }

    std::shared_ptr<SftpClient> sftp_;
    const SftpFile* file_;
    std::uint32_t chunk_;
    std::uint64_t offset_ = 0;
    std::deque<PendingRequest> in_flight_;
};

// fsync@openssh.com when the server offers it; nothing to do otherwise (every WRITE is already
// acknowledged).
asio::awaitable<Result<void>> sync_remote(std::shared_ptr<SftpClient> sftp, const SftpFile& file) {
    if (!sftp->offers_fsync()) co_return Result<void>();
    auto syncing = sftp->fsync(file);
    co_return co_await std::move(syncing);
}

asio::awaitable<Result<SftpFile>> open_for_writing(std::shared_ptr<SftpClient> sftp, std::string path) {
    auto opening = sftp->open(std::move(path), open_flag::kCreateTruncate);
    co_return co_await std::move(opening);
}

// The CLOSE of a written file is awaited; what it answers changes nothing.
asio::awaitable<void> close_ignoring(std::shared_ptr<SftpClient> sftp, SftpFile& file) {
    auto closing = sftp->close(file);
    auto closed = co_await std::move(closing);
    (void)closed;
}

Result<UniqueFd> open_local(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error_text(errno));
    return UniqueFd(fd);
}

// Up to `size` bytes from the current position; "" at the end of the file.
Result<std::string> read_local(int fd, std::size_t size) {
    std::string buffer(size, '\0');
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(os_error_text(errno));
        buffer.resize(static_cast<std::size_t>(got));
        return buffer;
    }
}

Result<void> write_local(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(os_error_text(errno));
        if (put == 0) return fail("failed to write whole buffer");
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace

asio::awaitable<std::optional<std::string>> make_remote_dir_recursive(std::shared_ptr<SftpClient> sftp,
                                                                      std::string folder_form) {
    if (folder_form.empty()) co_return std::nullopt;
    auto making = sftp->mkdir(folder_form);
    auto whole = co_await std::move(making);
    if (whole) co_return std::nullopt;
    for (auto& prefix : remote_dir_prefixes(folder_form)) {
        auto step = sftp->mkdir(std::move(prefix));
        auto made = co_await std::move(step);
        (void)made;  // an existing or refused prefix does not stop the next one
    }
    co_return whole.error();
}

asio::awaitable<Result<void>> ensure_remote_dir_recursive(std::shared_ptr<SftpClient> sftp,
                                                          std::string path) {
    auto making = make_remote_dir_recursive(std::move(sftp), remote_folder_form(path));
    auto refused = co_await std::move(making);
    (void)refused;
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
    if (!bytes.empty()) {
        WritePipeline pipe(sftp, *file);
        auto writing = pipe.write(bytes);
        auto written = co_await std::move(writing);
        if (written) {
            auto draining = pipe.drain();
            written = co_await std::move(draining);
        }
        if (!written)
            co_return fail(fmt::format("Failed to write content to remote file: {}", written.error()));
    }
    auto syncing = sync_remote(sftp, *file);
    auto synced = co_await std::move(syncing);
    if (!synced) co_return fail(fmt::format("Failed to flush remote file: {}", synced.error()));
    auto closing = close_ignoring(sftp, *file);
    co_await std::move(closing);
    co_return Result<void>();
}

asio::awaitable<Result<void>> upload_local_to_remote_file(std::shared_ptr<SftpClient> sftp,
                                                          std::filesystem::path local_path,
                                                          std::string remote_path) {
    auto open_job = [&local_path] { return open_local(local_path, O_RDONLY); };
    auto local_opening = blocking_call(std::move(open_job));
    auto local = co_await std::move(local_opening);
    if (!local) {
        co_return fail(
            fmt::format("Failed to open local file '{}': {}", bounded(local_path.string()), local.error()));
    }

    auto opening = open_for_writing(sftp, remote_path);
    auto file = co_await std::move(opening);
    if (!file) {
        const std::string initial = file.error();
        const auto parent = remote_parent(remote_path);
        if (parent && !parent->empty() && *parent != "." && *parent != "/") {
            auto ensuring = ensure_remote_dir_recursive(sftp, *parent);
            auto ensured = co_await std::move(ensuring);
            (void)ensured;
        }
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
    const int fd = local->get();
    const std::size_t piece = sftp->chunk_sizes().write;
    WritePipeline pipe(sftp, *file);
    while (true) {
        auto read_job = [fd, piece] { return read_local(fd, piece); };
        auto reading = blocking_call(std::move(read_job));
        auto chunk = co_await std::move(reading);
        if (!chunk) co_return stream_failed(chunk.error());
        if (chunk->empty()) break;
        auto writing = pipe.write(*chunk);
        auto written = co_await std::move(writing);
        if (!written) co_return stream_failed(written.error());
    }
    auto draining = pipe.drain();
    auto drained = co_await std::move(draining);
    if (!drained) co_return stream_failed(drained.error());

    auto syncing = sync_remote(sftp, *file);
    auto synced = co_await std::move(syncing);
    if (!synced)
        co_return fail(
            fmt::format("Failed to flush remote file '{}': {}", bounded(remote_path), synced.error()));
    auto closing = close_ignoring(sftp, *file);
    co_await std::move(closing);
    co_return Result<void>();
}

asio::awaitable<Result<void>> download_remote_to_local_file(std::shared_ptr<SftpClient> sftp,
                                                            std::string remote_path,
                                                            std::filesystem::path local_path) {
    auto opening = sftp->open(remote_path, open_flag::kRead);
    auto file = co_await std::move(opening);
    if (!file)
        co_return fail(
            fmt::format("Failed to open remote file '{}': {}", bounded(remote_path), file.error()));

    auto create_job = [&local_path] {
        std::error_code ignored;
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
        if (chunk->empty()) break;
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
        const int raw = local->release();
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
