/*
 * Copies one remote file to another remote path by the first route that fits.
 * transfer_remote_to_remote refuses a copy onto itself, announces the start, answers a skip, tries
 * the server's own copy when both ends are one session, and otherwise chooses between stream_copy
 * and staged_copy. The first passes chunks from a reader to a writer, the second goes through a
 * StagingFile on the local disk. One Events object carries the transfer's fixed fields through
 * whichever route runs.
 */
#include "transfer/remote_copy.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "remote/helpers.h"
#include "sftp/client.h"
#include "sftp/client_stream.h"
#include "transfer/progress.h"
#include "transfer/stream.h"
#include "util/ids.h"
#include "util/text.h"
#include "util/unique_fd.h"

// g++ 12 inlines asio's frame allocator into the coroutines below and then mistakes its matching
// aligned delete for a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velmoxia::sftp {
namespace {

constexpr std::string_view kLog = "app_lib::transfer::remote_copy";

using Clock = std::chrono::steady_clock;

// Empty pieces are dropped, so "/data//a.txt/" gives "a.txt". A path with no piece at all, such as
// "" or "/", gives "file", so the progress record has a name in every case.
std::string name_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) parts.push_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts.empty() ? std::string("file") : std::string(parts.back());
}

// The part of the destination before its last "/"; nullopt without one.
std::optional<std::string> parent_of(std::string_view path) {
    // "/f" gives an empty string, not nullopt; stream_copy creates no folder in either case.
    const auto at = path.rfind('/');
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(path.substr(0, at));
}

// Builds each event of one transfer from a stored record, so the routes pass only the values that
// change. The emitter is held by reference and must outlive this object.
class Events {
  public:
    Events(const Emitter& emitter, const RemoteCopyRequest& request)
        : emitter_(emitter),
          name_(progress_event_name(request.transfer_id)),
          record_{request.transfer_id, name_of(request.src_path), std::string(kDirectionUpload), 0, 0, 0, false,
                  std::nullopt} {}

    void send(std::uint64_t bytes, std::uint64_t total, std::uint64_t speed, bool complete,
              std::optional<std::string> error = std::nullopt) {
        // Filling a copy keeps an error or a count of one event from carrying over into the next.
        TransferProgress p = record_;
        p.bytes_transferred = bytes;
        p.total_bytes = total;
        p.speed_bytes_per_sec = speed;
        p.is_complete = complete;
        p.error = std::move(error);
        (void)emitter_.emit(name_, to_json(p));
    }

  private:
    const Emitter& emitter_;
    std::string name_;
    TransferProgress record_;
};

// True when both paths name one file on this session's SFTP channel (the server resolves both, links
// included); false when either cannot be resolved, a missing destination among them. A session
// without a streaming channel copies through a whole local file, which cannot empty the source.
asio::awaitable<bool> resolve_to_same(std::shared_ptr<remote::RemoteFs> fs, std::string a, std::string b) {
    if (!fs->streams_copies()) co_return false;
    auto channel = co_await fs->copy_channel();
    if (!channel) co_return false;
    auto first = co_await (*channel)->realpath(std::move(a));
    if (!first) co_return false;
    auto second = co_await (*channel)->realpath(std::move(b));
    co_return second && *first == *second;
}

// The staged copy's temporary file: "velmoxia_r2r_<uuid>", made exclusively with mode 0600 and never
// through a link, in a private folder (mode 0700) of its own below the system temporary folder.
// The folder goes with everything in it when this object goes.
class StagingFile {
  public:
    static Result<StagingFile> make() {
        std::error_code error;
        const auto base = std::filesystem::temp_directory_path(error);
        if (error) return fail(fmt::format("Failed to create local temporary file: {}", error.message()));
        std::string pattern = (base / (std::string(kStagedCopyPrefix) + "XXXXXX")).string();
        // mkdtemp replaces the six X characters in the buffer itself, so pattern must be writable
        // and holds the real folder name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return fail(fmt::format("Failed to create local temporary file: {}", std::strerror(errno)));
        }
        // From here the object owns the folder: if the open below fails, the early return destroys
        // it and removes the folder.
        StagingFile staged(pattern);
        staged.file_ = (std::filesystem::path(pattern) / (std::string(kStagedCopyPrefix) + uuid_v4())).string();
        UniqueFd made(::open(staged.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made.valid()) {
            return fail(fmt::format("Failed to create local file '{}': {}", staged.file_, std::strerror(errno)));
        }
        return staged;
    }

    // A moved-from string has an unspecified value. Without the clear, the old object's destructor
    // could remove the folder that the new one still uses, for instance when make returns its
    // result.
    StagingFile(StagingFile&& other) noexcept : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
        other.folder_.clear();
    }
    StagingFile& operator=(StagingFile&&) = delete;
    StagingFile(const StagingFile&) = delete;
    ~StagingFile() {
        if (folder_.empty()) return;
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    [[nodiscard]] const std::string& path() const { return file_; }

  private:
    explicit StagingFile(std::string folder) : folder_(std::move(folder)) {}
    std::string folder_;
    std::string file_;
};

// The source is opened before the destination, because opening the destination may empty it: a
// source that cannot be opened must leave an existing destination as it was. events, request and
// sides are references, so the caller has to keep them alive until this coroutine ends.
asio::awaitable<Result<void>> stream_copy(Events& events, std::shared_ptr<AppState> state,
                                          const RemoteCopyRequest& request, const RemoteCopySides& sides,
                                          std::uint64_t total, bool resume) {
    if (!sides.src) co_return fail(fmt::format("Source session '{}' not found", request.src_session_id));
    if (!sides.dest) co_return fail(fmt::format("Destination session '{}' not found", request.dest_session_id));
    auto src = co_await sides.src->copy_channel();
    if (!src) co_return std::move(src).take_error();
    auto dest = co_await sides.dest->copy_channel();
    if (!dest) co_return std::move(dest).take_error();

    auto source = co_await (*src)->open(request.src_path, open_flag::kRead);
    if (!source) co_return fail(fmt::format("Failed to open source remote file '{}': {}", request.src_path, source.error()));

    if (auto parent = parent_of(request.dest_path); parent && !parent->empty()) {
        (void)co_await ensure_remote_dir_recursive(*dest, *parent);
    }

    std::uint64_t offset = 0;
    if (resume) {
        // With a total of 1000, a destination of 1000 bytes or more counts as complete and ends
        // the copy here, while one of 400 bytes sets the offset to 400. A total of 0 cannot prove
        // completeness, so the existing size is then just the starting point. A failed stat leaves
        // the offset at 0.
        if (auto existing = co_await (*dest)->stat(request.dest_path)) {
            const std::uint64_t size = existing->size.value_or(0);
            if (total > 0 && size >= total) {
                events.send(total, total, 0, true);
                co_return Result<void>{};
            }
            offset = size;
        }
    }

    // An offset above 0 means there are bytes to keep, so the file is opened for appending. Offset
    // 0 covers a plain overwrite, a missing destination and an empty one, and creates or empties
    // the file.
    auto target = co_await (*dest)->open(request.dest_path, offset > 0 ? open_flag::kWrite | open_flag::kAppend
                                                                    : open_flag::kCreateTruncate);
    if (!target) {
        co_return fail(offset > 0 ? fmt::format("Failed to open destination remote file '{}' for resume: {}",
                                                request.dest_path, target.error())
                                  : fmt::format("Failed to create destination remote file '{}': {}", request.dest_path,
                                                target.error()));
    }

    StreamOptions reading{.depth = kStreamDepth, .chunk = 0, .timeout = SftpClient::kRequestTimeout};
    // The reader is told an end only when the total lies beyond the offset; an unknown total of 0
    // sets none.
    if (total > offset) reading.expected_end = total;
    FileReader reader(*src, *source, offset, reading, std::nullopt);
    FileWriter writer(*dest, *target, offset);
    const CancelProbe probe(std::move(state), request.transfer_id, request.generation);
    // Counts from the start of the file, the resumed part included, so events show the position in
    // the whole file.
    std::uint64_t bytes = offset;
    const auto start = Clock::now();
    auto last = start;
    // Subtracting the offset keeps the resumed part out of the speed: at byte 1000 after resuming
    // at 400, only 600 bytes count.
    const auto speed_now = [&] { return average_speed(bytes - offset, Clock::now() - start); };
    std::optional<std::string> failure;
    bool cancelled = false;

    // Each READ reply is passed on in pieces of kRemoteCopyChunk bytes, the cancellation checked
    // before every piece; several READs and WRITEs stay in flight meanwhile.
    for (bool more = true; more && !failure && !cancelled;) {
        if (probe.cancelled()) {
            cancelled = true;
            break;
        }
        auto data = co_await reader.next();
        if (!data) {
            failure = fmt::format("Read error from source remote file: {}", data.error());
            break;
        }
        // An empty chunk marks the end of the source and is the normal way out of the loop.
        if (data->empty()) break;
        std::string_view rest = *data;
        bool first_piece = true;
        while (!rest.empty()) {
            // The first piece relies on the test at the head of the outer loop, made before the
            // read.
            if (!first_piece && probe.cancelled()) {
                // The break leaves just the inner loop; the outer condition then sees the flag and
                // stops. A write failure ends both loops in the same way.
                cancelled = true;
                break;
            }
            first_piece = false;
            // A chunk of 300000 bytes goes out as 131072, 131072 and 37856 bytes, since substr
            // shortens the last piece by itself.
            const auto piece = rest.substr(0, kRemoteCopyChunk);
            auto written = co_await writer.write(piece);
            if (!written) {
                failure = fmt::format("Write error to destination remote file: {}", written.error());
                break;
            }
            bytes += piece.size();
            rest.remove_prefix(piece.size());
            const auto now = Clock::now();
            if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last) >= kProgressInterval) {
                // With a total of 0 the count so far stands in for it, so the event does not show
                // more bytes than its total.
                events.send(bytes, total > 0 ? total : bytes, speed_now(), false);
                last = now;
            }
        }
    }

    // The flush comes before the close because pieces already handed on may still be in flight.
    // The partly written destination is left in place.
    if (cancelled) {
        (void)co_await writer.flush();
        (void)co_await (*dest)->close(*target);
        // A cancellation is sent as complete with an error text, so a listener has to look at the
        // error before it takes is_complete for success.
        events.send(bytes, total, 0, true, std::string(kTransferCancelled));
        co_return fail(std::string(kTransferCancelled));
    }
    if (failure) {
        (void)co_await (*dest)->close(*target);
        log::error(kLog, "{}", *failure);
        co_return fail(std::move(*failure));
    }
    // The writer can take a piece before the server has answered for it, so success is known only
    // after this flush, and the final event has to come later.
    if (auto flushed = co_await writer.flush(); !flushed) {
        // Every chunk was handed on; a WRITE that the server refused at the end is still a failure.
        (void)co_await (*dest)->close(*target);
        auto text = fmt::format("Write error to destination remote file: {}", flushed.error());
        log::error(kLog, "{}", text);
        co_return fail(std::move(text));
    }
    (void)co_await (*dest)->close(*target);
    // The byte count is sent as the total too, so the last event shows a full copy even when the
    // requested size was absent or differed from what was read.
    events.send(bytes, bytes, speed_now(), true);
    co_return Result<void>{};
}


// Either side moves whole files only: down into the private temporary file, then up from it. No
// cancellation test and no event between the start and the end; "resume" copies the whole file.
asio::awaitable<Result<void>> staged_copy(Events& events, const RemoteCopyRequest& request,
                                          const RemoteCopySides& sides, std::uint64_t total) {
    if (!sides.src) co_return fail(fmt::format("Source session '{}' not found", request.src_session_id));
    // Being a local of this coroutine, staging lives until the upload has been awaited, and its
    // folder is removed at each co_return below, failures included.
    auto staging = StagingFile::make();
    if (!staging) co_return std::move(staging).take_error();
    auto downloading = sides.src->fetch_to_local_file(request.src_path, staging->path());
    if (auto down = co_await std::move(downloading); !down) co_return down;
    std::error_code error;
    const auto on_disk = std::filesystem::file_size(staging->path(), error);
    // The size on disk is the count really downloaded, so it is preferred; the requested total is
    // used when the query fails. The value feeds the last event and nothing else.
    const std::uint64_t size = error ? total : static_cast<std::uint64_t>(on_disk);
    if (!sides.dest) co_return fail(fmt::format("Destination session '{}' not found", request.dest_session_id));
    auto uploading = sides.dest->put_local_file(staging->path(), request.dest_path);
    if (auto up = co_await std::move(uploading); !up) co_return up;
    events.send(size, size, 0, true);
    co_return Result<void>{};
}

}  // namespace

// Works on the text alone: "/a//./b/" gives "/a/b", "/" stays "/" and "." becomes empty. A ".." is
// kept and a relative path stays relative, so different results do not prove different files.
std::string folded_remote_path(std::string_view path) {
    std::string out = path.starts_with('/') ? "/" : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty() && piece != ".") {
            // After the leading "/" no separator is added; otherwise "/a" would turn into "//a".
            if (!out.empty() && out.back() != '/') out += '/';
            out += piece;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string same_file_text(std::string_view path) {
    return fmt::format("Source and destination are the same file: '{}'", path);
}

// The parameters are taken by value, so this coroutine's frame owns them across suspensions. The
// routes borrow request, sides and events from that frame, which is why each is awaited here.
asio::awaitable<Result<void>> transfer_remote_to_remote(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                                        RemoteCopySides sides, RemoteCopyRequest request,
                                                        RemoteCopyTimes times) {
    // Only "skip" and "resume" are tested for below; another value, or none, leads to an
    // overwrite.
    const std::string action = request.conflict_action.value_or("overwrite");
    const std::uint64_t total = request.file_size.value_or(0);
    const bool same_session = request.src_session_id == request.dest_session_id;

    // Onto itself: refused before anything is opened or announced.
    if (same_session && sides.src) {
        // The texts are compared first because that needs no round trip; the server is asked only
        // when they differ.
        bool same = folded_remote_path(request.src_path) == folded_remote_path(request.dest_path);
        if (!same) same = co_await resolve_to_same(sides.src, request.src_path, request.dest_path);
        if (same) {
            auto text = same_file_text(request.dest_path);
            log::error(kLog, "{}", text);
            co_return fail(std::move(text));
        }
    }

    // Made after the test above, so a refused copy sends no event.
    Events events(app->events, request);
    events.send(0, total, 0, false);

    // Skip: any failure of the test counts as a missing destination.
    if (action == "skip" && sides.dest) {
        auto asking = sides.dest->stat(request.dest_path);
        if (co_await std::move(asking)) {
            events.send(total, total, 0, true);
            co_return Result<void>{};
        }
    }

    // A server-side copy writes the whole file from its beginning, so a resume passes it by.
    if (same_session && action != "resume" && sides.src) {
        auto copying = sides.src->server_copy(request.src_path, request.dest_path, times.server_copy);
        // When server_copy returns an error instead of an outcome, the switch is passed over and
        // the copy goes on with the routes below.
        if (auto copied = co_await std::move(copying)) {
            switch (copied->kind) {
            case remote::ServerCopy::Kind::copied:
                events.send(total, total, 0, true);
                co_return Result<void>{};
            // A timeout ends the transfer, unlike the two cases below, which break out of the
            // switch into the fallback.
            case remote::ServerCopy::Kind::timed_out:
                co_return fail(fmt::format("Server-side copy of '{}' timed out", request.src_path));
            case remote::ServerCopy::Kind::unavailable:
                log::warn(kLog, "Server-side copy unavailable ({}). Falling back to streaming copy.", copied->detail);
                break;
            case remote::ServerCopy::Kind::failed:
                log::warn(kLog, "Server-side copy failed ({}): {}. Falling back to streaming copy.", copied->detail,
                          copied->output);
                break;
            }
        }
    }

    // One side that cannot stream is enough for the staged route. A null side does not count here;
    // both routes test for it themselves and return a "not found" text.
    const bool staged = (sides.src && !sides.src->streams_copies()) || (sides.dest && !sides.dest->streams_copies());
    if (staged) {
        auto copying = staged_copy(events, request, sides, total);
        co_return co_await std::move(copying);
    }
    auto streaming = stream_copy(events, std::move(state), request, sides, total, action == "resume");
    co_return co_await std::move(streaming);
}

}  // namespace velmoxia::sftp

#pragma GCC diagnostic pop
