// RemoteFs: the file system of one remote session, whatever protocol it speaks.
//
// A command that works on "a remote session" asks the routing function once for the session's
// backend (remote/route.h: `find_remote_fs`) and calls it; it never branches on the protocol. Each
// protocol has one backend: `SftpFs` (remote/sftp_fs.h) over an SSH session's SFTP channel and exec
// channels, and the FTP backend (remote/ftp_fs.h) over an FTP or FTPS session. Where the protocols
// follow different rules (reconnect-and-retry, refusals, what a server-side tool does) the backend
// holds the difference; the texts of each call are the backend's own and reach the page unchanged.
//
// Notes for a backend:
// - Every call may come from any worker thread, several at once. The SFTP backend runs calls side by
//   side on the one shared channel; a backend whose protocol is strictly serial per session (FTP)
//   runs each call as one job on the blocking pool under its session's stream lock, from its first
//   command to its last, and a caller that stops waiting leaves the job to finish.
// - A call the protocol cannot do answers the refusal text listed with it ("not supported" answers);
//   the backend object itself is cheap and is made again for every look-up, so it keeps no state of
//   its own: state lives in the session it wraps.
// - Streams (open_reader / open_writer) are how transfers move a file; the transfer room writes the
//   progress, cancellation and local-file rules once on top of them. A serial backend may hold its
//   stream lock for the life of the stream (one blocking job that moves the data and hands chunks
//   through a bounded queue), and may reconnect in abort() when an abandoned transfer leaves its
//   control connection out of step. Dropping a stream without finish/abort must not hang anything.
// - Paths are used exactly as given unless a call says otherwise.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "remote/git_status.h"
#include "remote/listing.h"
#include "remote/permissions.h"
#include "remote/search.h"
#include "state/app_state.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::sftp {
class SftpClient;
}

namespace velmoxia::remote {

using sftp::GitRepoStatus;
using sftp::PermissionTarget;
using sftp::ListingParts;
using sftp::RemoteListing;
using sftp::RemoteSearchQuery;
using sftp::RemoteSearchResultItem;
using sftp::SearchLimits;

// What a STAT tells (links followed). A field the protocol does not give stays empty.
struct RemoteStat {
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> modified;  // seconds since 1970
};

// Times copied to an uploaded file, seconds since 1970.
struct FileTimes {
    std::uint64_t modified = 0;
    std::uint64_t accessed = 0;
};

// Where a reader begins, when the caller knows it before the file is opened.
struct ReadStart {
    std::uint64_t offset = 0;
    std::uint64_t expected_size = 0;  // 0: unknown
};

// A remote file read front to back, several requests ahead where the protocol allows.
class RemoteReader {
  public:
    virtual ~RemoteReader();
    // Called once, before the first next(): the reads begin at `offset`; `expected_size` (0: unknown)
    // only sizes the read-ahead.
    virtual void start(std::uint64_t offset, std::uint64_t expected_size) = 0;
    // The next bytes in file order; "" at the end. After a failure every later call answers it again.
    [[nodiscard]] virtual asio::awaitable<Result<std::string>> next() = 0;
    // After the end: the file's modification time (seconds), or nothing when the server does not tell.
    [[nodiscard]] virtual asio::awaitable<std::optional<std::uint64_t>> modified() = 0;
    // True when the bytes so far end where the file was expected to end and what tells the end (and
    // the time) is already asked for, so the next call should answer "" at once. False by default.
    [[nodiscard]] virtual bool at_expected_end() const;
};

// A remote file written front to back. The caller fills the buffer it is lent, so bytes read from
// a local file go straight into the request that carries them.
class RemoteWriter {
  public:
    virtual ~RemoteWriter();
    // Where the bytes begin: the offset asked for, or 0 when the file could not be resumed there.
    [[nodiscard]] virtual std::uint64_t start() const = 0;
    // Offset up to which every byte is confirmed written.
    [[nodiscard]] virtual std::uint64_t acknowledged() const = 0;
    // Room for the next bytes, once the stream has room: `wanted` bytes (at least 1), or less when
    // one request holds less. An earlier write's failure is the answer.
    [[nodiscard]] virtual asio::awaitable<Result<std::span<char>>> buffer(std::size_t wanted) = 0;
    // Sends the first `length` bytes of the last buffer; nothing for 0.
    virtual void commit(std::size_t length) = 0;
    // After the last commit: waits until every committed byte is written, closes the file and gives
    // it `times` when set. The first failed write is the answer; the close and the times never fail it.
    [[nodiscard]] virtual asio::awaitable<Result<void>> finish(std::optional<FileTimes> times) = 0;
    // Ends the stream early; what was written stays. Never fails.
    [[nodiscard]] virtual asio::awaitable<void> abort() = 0;
};

// A single-file transfer as the page asked for it.
struct WholeTransfer {
    std::string transfer_id;
    std::string local_path;   // as the page sent it
    std::string remote_path;  // used as given
    std::optional<std::string> conflict_action;
    std::uint64_t cancel_generation = 0;  // AppState::cancel_all_generation when the command began
};

// The outcome of a server's own copy of one file (remote-to-remote copies on one session).
struct ServerCopy {
    enum class Kind {
        unavailable,  // the command could not be run; `detail` says why
        copied,
        timed_out,
        failed,  // it ran and failed: `detail` says how it ended ("Exited(1)", "NoStatus")
    };
    Kind kind = Kind::unavailable;
    std::string detail;
    std::string output;  // what a failed run printed, surrounding white space removed
};

// A download folder scan as the page asked for it (paths and target used as given).
struct DownloadScan {
    std::vector<std::string> paths;
    std::string target_local_dir;
    std::vector<std::string> ignore_patterns;
};

class RemoteFs {
  public:
    virtual ~RemoteFs();

    [[nodiscard]] virtual const std::string& session_id() const = 0;

    // ---- liveness, listing, paths -------------------------------------------------------------
    // Whether the session still answers (the health check). Never fails.
    [[nodiscard]] virtual asio::awaitable<bool> ping() = 0;
    [[nodiscard]] virtual asio::awaitable<Result<RemoteListing>> list_dir(std::string path) = 0;
    // The same, a large folder's entries sent ahead to `parts` while it is read where the protocol
    // lists in batches (see list_remote_dir); by default the whole listing at the end.
    [[nodiscard]] virtual asio::awaitable<Result<RemoteListing>> list_dir_in_parts(std::string path, ListingParts parts) {
        (void)parts;
        auto listing = list_dir(std::move(path));
        co_return co_await std::move(listing);
    }
    [[nodiscard]] virtual asio::awaitable<Result<std::string>> canonicalize(std::string path) = 0;
    [[nodiscard]] virtual asio::awaitable<Result<RemoteStat>> stat(std::string path) = 0;

    // ---- whole files in memory ----------------------------------------------------------------
    [[nodiscard]] virtual asio::awaitable<Result<std::string>> read_text(std::string path) = 0;
    [[nodiscard]] virtual asio::awaitable<Result<std::string>> read_binary(std::string path) = 0;
    [[nodiscard]] virtual asio::awaitable<Result<void>> write_text(std::string path, std::string content) = 0;

    // ---- streams --------------------------------------------------------------------------------
    // The file opened for reading; the failure is the whole text ("Failed to open remote file '{}':
    // {}" over SFTP). With `from`, the reader comes started there (start() is not called again), and
    // a backend may send the first reads along with the open.
    [[nodiscard]] virtual asio::awaitable<Result<std::unique_ptr<RemoteReader>>> open_reader(
        std::string path, std::optional<ReadStart> from) = 0;
    // Offset 0: a new or truncated file (over SFTP its missing folders made when the first open
    // fails). Otherwise an append at `offset`, or a truncated file from 0 when that is refused.
    [[nodiscard]] virtual asio::awaitable<Result<std::unique_ptr<RemoteWriter>>> open_writer(
        std::string path, std::uint64_t offset) = 0;

    // A new file of `bytes` written in one go from offset 0, closed, and given `times` when set. A
    // backend that can send it all at once (SFTP: the WRITE, the CLOSE and the times behind the OPEN)
    // answers how that went: the bytes written, or a refused WRITE's text, or, when `stop` (asked
    // once the file is open, on any thread) said so, the file closed before any byte went out, as a
    // stream stopped before its first chunk leaves it. Nothing means it was not written that way and
    // nothing was done (the default, or an OPEN that failed): the caller goes the usual way through
    // open_writer, which reports why.
    enum class OneGo { Written, Stopped };
    [[nodiscard]] virtual asio::awaitable<std::optional<Result<OneGo>>> write_new_file(
        std::string path, std::string bytes, std::optional<FileTimes> times, std::function<bool()> stop);

    // Whole-file transfers with rules of their own: a backend whose protocol gives single-file
    // transfers their own steps, texts and events (FTP: one job holding the session for the whole
    // file, a reconnect after every failure) runs the transfer here and answers its outcome.
    // Nothing (the default) means the transfer room streams it through open_reader/open_writer.
    [[nodiscard]] virtual asio::awaitable<std::optional<Result<void>>> upload_whole(std::shared_ptr<AppHandle> app,
                                                                                std::shared_ptr<AppState> state,
                                                                                WholeTransfer request);
    [[nodiscard]] virtual asio::awaitable<std::optional<Result<void>>> download_whole(
        std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, WholeTransfer request);

    // ---- whole files between the local disk and the server, without transfer events -----------
    // Streams the local file to `remote_path` (created or emptied; missing parent folders made), for
    // the folder pairings and the external edits. SFTP: sftp::upload_local_to_remote_file's texts,
    // or the channel's failure; FTP: ftp_upload_from_local_file's, with its reconnect rule.
    [[nodiscard]] virtual asio::awaitable<Result<void>> put_local_file(std::string local_path,
                                                                      std::string remote_path) = 0;
    // Streams the remote file into `local_path` (an existing file there is emptied first). SFTP:
    // sftp::download_remote_to_local_file's texts; FTP: ftp_download_to_local_file's.
    [[nodiscard]] virtual asio::awaitable<Result<void>> fetch_to_local_file(std::string remote_path,
                                                                           std::string local_path) = 0;

    // A download folder scan with rules of its own (FTP: CWD tells folders from files, and one job
    // holds the session for the whole scan) answers its records here, as the command's answer.
    // Nothing (the default) means the transfer room walks list_dir.
    [[nodiscard]] virtual asio::awaitable<std::optional<Result<Json>>> scan_for_download(
        std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, DownloadScan request);

    // ---- remote-to-remote copies ----------------------------------------------------------------
    // The server copies `source` to `destination` itself, for at most `limit` (SFTP: a cp command on
    // an exec channel). Nothing (the default) when the backend has no such copy.
    [[nodiscard]] virtual asio::awaitable<std::optional<ServerCopy>> server_copy(std::string source,
                                                                               std::string destination,
                                                                               std::chrono::seconds limit);
    // Whether a copy between two sessions can stream through this backend's SFTP channel
    // (copy_channel). A backend that moves whole files only (FTP) answers false: a copy from or to
    // it is staged through a local temporary file with fetch_to_local_file and put_local_file.
    [[nodiscard]] virtual bool streams_copies() const;
    // The channel of a streaming copy; its open failure is the text. Refused by default.
    [[nodiscard]] virtual asio::awaitable<Result<std::shared_ptr<sftp::SftpClient>>> copy_channel();

    // ---- creating and rearranging -------------------------------------------------------------
    [[nodiscard]] virtual asio::awaitable<Result<void>> create_file(std::string path, bool overwrite) = 0;
    // Succeeds when the folder stands afterwards, made now or there before.
    [[nodiscard]] virtual asio::awaitable<Result<void>> create_dir(std::string path) = 0;
    // Each path by itself in the order given; refusals ignored.
    [[nodiscard]] virtual asio::awaitable<Result<void>> create_dirs(std::vector<std::string> paths) = 0;
    [[nodiscard]] virtual asio::awaitable<Result<void>> rename(std::string old_path, std::string new_path) = 0;
    // Copies the items into the folder on the server (SFTP: one cp command; FTP: a staged copy of
    // each file).
    [[nodiscard]] virtual asio::awaitable<Result<void>> copy_into(std::vector<std::string> paths,
                                                                 std::string target_dir) = 0;
    [[nodiscard]] virtual asio::awaitable<Result<void>> duplicate(std::string source, std::string destination) = 0;
    // FTP: "Symlink creation is not supported on FTP sessions".
    [[nodiscard]] virtual asio::awaitable<Result<void>> create_symlink(std::string target, std::string link_path) = 0;
    // FTP changes the named item only; `recursive` and `target` play no part there.
    [[nodiscard]] virtual asio::awaitable<Result<void>> set_permissions(std::string path, std::uint32_t mode,
                                                                       bool recursive, PermissionTarget target) = 0;

    // ---- removal --------------------------------------------------------------------------------
    [[nodiscard]] virtual asio::awaitable<Result<void>> remove_file(std::string path) = 0;
    // `folder` has passed sftp::is_unremovable_folder. The deletion id is checked by walks that can.
    [[nodiscard]] virtual asio::awaitable<Result<void>> remove_dir(std::string folder, bool use_fast_rm,
                                                                  std::shared_ptr<AppState> state,
                                                                  std::optional<std::string> deletion_id) = 0;

    // ---- server-side tools (where the backend has them) ---------------------------------------
    // FTP: sftp::kDirSizeFailed.
    [[nodiscard]] virtual asio::awaitable<Result<std::uint64_t>> dir_size(std::string path) = 0;
    // FTP: not a repository. Never fails.
    [[nodiscard]] virtual asio::awaitable<GitRepoStatus> git_status(std::string path) = 0;
    [[nodiscard]] virtual asio::awaitable<Result<std::string>> checksum(std::string path, std::string algorithm) = 0;
    // FTP: "Remote archive compression requires an SSH/SFTP session".
    [[nodiscard]] virtual asio::awaitable<Result<std::string>> compress_archive(std::string parent_dir,
                                                                               std::vector<std::string> items,
                                                                               std::string archive_name) = 0;
    // FTP: "Remote archive extraction requires an SSH/SFTP session".
    [[nodiscard]] virtual asio::awaitable<Result<std::string>> extract_archive(
        std::string archive_path, std::optional<std::string> target_dir) = 0;
    // The search below `base` (already in its folder form); does not clear the search id.
    [[nodiscard]] virtual asio::awaitable<Result<std::vector<RemoteSearchResultItem>>> search(
        std::shared_ptr<AppState> state, RemoteSearchQuery query, std::string base, SearchLimits limits) = 0;
};

}  // namespace velmoxia::remote
