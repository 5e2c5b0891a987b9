#include "transfer/remote_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "remote/helpers.h"
#include "remote/sftp_channel.h"
#include "remote/shell_quote.h"
#include "sftp/client_stream.h"
#include "transfer/progress.h"
#include "transfer/stream.h"
#include "util/text.h"

// g++ 12 inlines asio's frame allocator into the coroutines below and then mistakes its matching
// aligned delete for a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velmoxia::sftp {
namespace {

constexpr std::string_view kLog = "app_lib::transfer::remote_copy";
constexpr std::string_view kFtpRouteMissing =
    "Command sftp_transfer_remote_to_remote is not yet available in this build for FTP sessions";

using Clock = std::chrono::steady_clock;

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
    const auto at = path.rfind('/');
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(path.substr(0, at));
}

class Events {
  public:
    Events(const Emitter& emitter, const RemoteCopyRequest& request)
        : emitter_(emitter),
          name_(progress_event_name(request.transfer_id)),
          record_{request.transfer_id, name_of(request.src_path), std::string(kDirectionUpload), 0, 0, 0, false,
                  std::nullopt} {}

    void send(std::uint64_t bytes, std::uint64_t total, std::uint64_t speed, bool complete,
              std::optional<std::string> error = std::nullopt) {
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

std::string outcome_text(const ssh::ExecOutcome& outcome) {
    return outcome.kind == ssh::ExecOutcome::Kind::Exited ? fmt::format("Exited({})", outcome.status) : "NoStatus";
}

asio::awaitable<Result<std::shared_ptr<SftpClient>>> channel_of(const std::shared_ptr<ssh::SshSession>& session) {
    auto opening = remote::session_sftp(session);
    co_return co_await std::move(opening);
}

// True when both paths name one file on this channel (the server resolves both); false when either
// cannot be resolved, a missing destination among them.
asio::awaitable<bool> resolve_to_same(std::shared_ptr<SftpClient> sftp, std::string a, std::string b) {
    auto first = co_await sftp->realpath(a);
    if (!first) co_return false;
    auto second = co_await sftp->realpath(b);
    co_return second && *first == *second;
}

asio::awaitable<Result<void>> stream_copy(Events& events, std::shared_ptr<AppState> state,
                                          const RemoteCopyRequest& request, const RemoteCopySides& sides,
                                          std::uint64_t total, bool resume) {
    if (!sides.src) co_return fail(fmt::format("Source session '{}' not found", request.src_session_id));
    if (!sides.dest) co_return fail(fmt::format("Destination session '{}' not found", request.dest_session_id));
    auto src = co_await channel_of(sides.src);
    if (!src) co_return std::move(src).take_error();
    auto dest = co_await channel_of(sides.dest);
    if (!dest) co_return std::move(dest).take_error();

    auto source = co_await (*src)->open(request.src_path, open_flag::kRead);
    if (!source) co_return fail(fmt::format("Failed to open source remote file '{}': {}", request.src_path, source.error()));

    if (auto parent = parent_of(request.dest_path); parent && !parent->empty()) {
        (void)co_await ensure_remote_dir_recursive(*dest, *parent);
    }

    std::uint64_t offset = 0;
    if (resume) {
        if (auto existing = co_await (*dest)->stat(request.dest_path)) {
            const std::uint64_t size = existing->size.value_or(0);
            if (total > 0 && size >= total) {
                events.send(total, total, 0, true);
                co_return Result<void>{};
            }
            offset = size;
        }
    }

    auto target = co_await (*dest)->open(request.dest_path, offset > 0 ? open_flag::kWrite | open_flag::kAppend
                                                                    : open_flag::kCreateTruncate);
    if (!target) {
        co_return fail(offset > 0 ? fmt::format("Failed to open destination remote file '{}' for resume: {}",
                                                request.dest_path, target.error())
                                  : fmt::format("Failed to create destination remote file '{}': {}", request.dest_path,
                                                target.error()));
    }

    FileReader reader(*src, *source, offset, StreamOptions{kStreamDepth, 0, SftpClient::kRequestTimeout},
                      std::nullopt);
    FileWriter writer(*dest, *target, offset);
    const CancelProbe probe(std::move(state), request.transfer_id, request.generation);
    std::uint64_t bytes = offset;
    const auto start = Clock::now();
    auto last = start;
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
        if (data->empty()) break;
        std::string_view rest = *data;
        bool first_piece = true;
        while (!rest.empty()) {
            if (!first_piece && probe.cancelled()) {
                cancelled = true;
                break;
            }
            first_piece = false;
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
                events.send(bytes, total > 0 ? total : bytes, speed_now(), false);
                last = now;
            }
        }
    }

    if (cancelled) {
        (void)co_await writer.flush();
        (void)co_await (*dest)->close(*target);
        events.send(bytes, total, 0, true, std::string(kTransferCancelled));
        co_return fail(std::string(kTransferCancelled));
    }
    if (failure) {
        (void)co_await (*dest)->close(*target);
        log::error(kLog, "{}", *failure);
        co_return fail(std::move(*failure));
    }
    if (auto flushed = co_await writer.flush(); !flushed) {
        // Every chunk was handed on; a WRITE that the server refused at the end is still a failure.
        (void)co_await (*dest)->close(*target);
        auto text = fmt::format("Write error to destination remote file: {}", flushed.error());
        log::error(kLog, "{}", text);
        co_return fail(std::move(text));
    }
    (void)co_await (*dest)->close(*target);
    events.send(bytes, bytes, speed_now(), true);
    co_return Result<void>{};
}

}  // namespace

std::string server_copy_command(std::string_view src, std::string_view dest) {
    const std::string copy = fmt::format("cp -RPp -- {} {} || cp -r -- {} {}", shell_quote(src), shell_quote(dest),
                                         shell_quote(src), shell_quote(dest));
    const auto parent = parent_of(dest);
    if (!parent || parent->empty()) return copy;
    return fmt::format("mkdir -p -- {} && ({})", shell_quote(*parent), copy);
}

std::string folded_remote_path(std::string_view path) {
    std::string out = path.starts_with('/') ? "/" : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty() && piece != ".") {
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

asio::awaitable<Result<void>> transfer_remote_to_remote(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                                        RemoteCopySides sides, RemoteCopyRequest request) {
    const std::string action = request.conflict_action.value_or("overwrite");
    const std::uint64_t total = request.file_size.value_or(0);
    const bool same_session = request.src_session_id == request.dest_session_id;

    // Onto itself: refused before anything is opened or announced.
    if (same_session && sides.src && !sides.src_is_ftp) {
        bool same = folded_remote_path(request.src_path) == folded_remote_path(request.dest_path);
        if (!same) {
            if (auto sftp = co_await channel_of(sides.src)) {
                same = co_await resolve_to_same(*sftp, request.src_path, request.dest_path);
            }
        }
        if (same) {
            auto text = same_file_text(request.dest_path);
            log::error(kLog, "{}", text);
            co_return fail(std::move(text));
        }
    }

    Events events(app->events, request);
    events.send(0, total, 0, false);

    if (action == "skip") {
        bool exists = false;
        if (sides.dest && !sides.dest_is_ftp) {
            if (auto sftp = co_await channel_of(sides.dest)) exists = static_cast<bool>(co_await (*sftp)->stat(request.dest_path));
        }
        if (exists) {
            events.send(total, total, 0, true);
            co_return Result<void>{};
        }
    }

    if (same_session && action != "resume" && sides.src && !sides.src_is_ftp) {
        auto running = sides.src->run_command(server_copy_command(request.src_path, request.dest_path), kServerCopyLimit);
        auto ran = co_await std::move(running);
        if (!ran) {
            log::warn(kLog, "Server-side copy unavailable ({}). Falling back to streaming copy.", ran.error());
        } else if (ran->outcome.succeeded()) {
            events.send(total, total, 0, true);
            co_return Result<void>{};
        } else if (ran->outcome.kind == ssh::ExecOutcome::Kind::TimedOut) {
            co_return fail(fmt::format("Server-side copy of '{}' timed out", request.src_path));
        } else {
            log::warn(kLog, "Server-side copy failed ({}): {}. Falling back to streaming copy.",
                      outcome_text(ran->outcome), unicode_trim(ran->output));
        }
    }

    // The staged copy through a local temporary comes with the FTP engine.
    if (sides.src_is_ftp || sides.dest_is_ftp) co_return fail(std::string(kFtpRouteMissing));

    auto streaming = stream_copy(events, std::move(state), request, sides, total, action == "resume");
    co_return co_await std::move(streaming);
}

}  // namespace velmoxia::sftp

#pragma GCC diagnostic pop
