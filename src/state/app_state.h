// AppState: the one process-wide object every command and background task shares.
//
// It holds the registries of open SSH and FTP sessions, the cancellation marks of transfers,
// deletions and searches, and the registries of external edits and folder pairings (each a record
// map plus a map of live handles). Nothing in it is persisted.
//
// Locks: the two session registries sit behind fair asynchronous reader-writer locks (a waiting task
// suspends); every other registry sits behind a blocking lock that is held for one map or set
// operation only and never across a suspension point. A blocking lock is poisoned for good when a
// failure escapes its critical section; against a poisoned lock queries answer the empty result,
// updates do nothing, and the stop operations still carry out their other half.
//
// No operation reports an error and none throws: an unknown id answers none, false, an empty list,
// or changes nothing. No operation holds two of these locks at once; removing a session takes it out
// under a short write lock and closes it after the lock is released.
//
// Every call may come from any thread. The asynchronous calls take their ids by value so that a
// spawned call never outlives the caller's text; the object itself must outlive every call.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/async_rw_lock.h"
#include "state/poisonable.h"
#include "state/records.h"
#include "state/session_handles.h"
#include "util/clock.h"

namespace velmoxia {

// Hashes borrowed text so maps keyed by std::string are searched without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The wall clock behind a pairing's `last_sync_time`.

class AppState {
  public:
    // Every map and set empty, the cancel-all flag false. An empty clock means the system clock.
    explicit AppState(WallClock clock = {});
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ---- Session registries -------------------------------------------------------------------

    // Read-locks the registry for the look-up and the handle copy only.
    [[nodiscard]] asio::awaitable<std::shared_ptr<ActiveSession>> get_session(std::string session_id);
    [[nodiscard]] asio::awaitable<std::shared_ptr<ActiveFtpSession>> get_ftp_session(std::string session_id);

    // Stores the session under its own id. An entry already under that id is released, not closed.
    // A null handle is ignored.
    [[nodiscard]] asio::awaitable<void> add_session(std::shared_ptr<ActiveSession> session);
    [[nodiscard]] asio::awaitable<void> add_ftp_session(std::shared_ptr<ActiveFtpSession> session);

    // Stops the id's external edits and folder pairings, then takes the session out of the registry
    // (write-locked for that only) and awaits its close. Answers the removed session, or null; of
    // concurrent removals only the one that took it out closes it.
    [[nodiscard]] asio::awaitable<std::shared_ptr<ActiveSession>> remove_session(std::string session_id);
    // The same for FTP. A failing close leaves the session removed all the same and is answered in
    // `closed`, for the caller to report.
    struct FtpRemoval {
        std::shared_ptr<ActiveFtpSession> session;  // null when the id named no FTP session
        Result<void> closed;
    };
    [[nodiscard]] asio::awaitable<FtpRemoval> remove_ftp_session(std::string session_id);

    // The SSH sessions whose shell has not ended (protocol "sftp"), then every FTP session ("ftps"
    // when secure, else "ftp"); no order inside each group.
    [[nodiscard]] asio::awaitable<std::vector<SessionInfo>> list_sessions();

    // ---- Cancellation marks -------------------------------------------------------------------

    // Marks a transfer id or a deletion id ("del-…") as cancelled. Marks stay until reset_cancel_all.
    void cancel_transfer(std::string_view id);
    // True when the cancel-all flag is set and the id is not a deletion id (decided without a lock),
    // or when the id was cancelled on its own.
    [[nodiscard]] bool is_transfer_cancelled(std::string_view transfer_id) const;
    // Sets the cancel-all flag and counts one more cancel-all. The page clears the flag 350 ms later;
    // a transfer that made no check in between still has to stop, so transfers note the count when
    // they begin (cancel_all_generation) and ask with it.
    void cancel_all();
    [[nodiscard]] std::uint64_t cancel_all_generation() const;
    // As above, and also true when a cancel-all came after `started_generation` was read, whether or
    // not the flag has been reset since. Deletion ids are never stopped by a cancel-all.
    [[nodiscard]] bool is_transfer_cancelled(std::string_view transfer_id,
                                             std::uint64_t started_generation) const;
    // True when the id was cancelled on its own; the cancel-all flag does not apply to deletions.
    [[nodiscard]] bool is_deletion_cancelled(std::string_view deletion_id) const;
    // Clears the cancel-all flag, then forgets every cancelled transfer and deletion id.
    void reset_cancel_all();

    void cancel_search(std::string_view search_id);
    [[nodiscard]] bool is_search_cancelled(std::string_view search_id) const;
    void clear_cancelled_search(std::string_view search_id);

    // ---- Folder pairings ----------------------------------------------------------------------

    // Stores the record and then the handle, each under its own id, replacing (and releasing) any
    // previous entry without stopping it. Callers add under a fresh id or after taking the old out.
    void add_dir_watcher(DirWatcherPairing pairing, ActiveDirWatcherHandle handle);
    [[nodiscard]] std::optional<DirWatcherPairing> get_dir_watcher(std::string_view id) const;
    // Every pairing, or those whose session id equals the given one exactly (paused ones included).
    [[nodiscard]] std::vector<DirWatcherPairing> list_dir_watchers(
        std::optional<std::string_view> session_id = std::nullopt) const;
    // Clears the running flag of the pairing's handle and drops it, then removes and answers the
    // record (a paused pairing has a record only).
    std::optional<DirWatcherPairing> stop_dir_watcher(std::string_view id);
    void stop_all_dir_watchers(std::optional<std::string_view> session_id = std::nullopt);
    // Pausing a pairing: takes its handle out, clearing its running flag, and answers it. The record
    // stays; rewrite it with replace_dir_watcher.
    std::optional<ActiveDirWatcherHandle> take_dir_watcher_handle(std::string_view id);
    // Rewrites a pairing that is still registered under the record's id; false (record dropped) when
    // there is none, so a pairing stopped meanwhile does not come back.
    bool replace_dir_watcher(DirWatcherPairing pairing);
    // One more upload: counter + 1, last file and time set, status "watching", error cleared.
    void record_dir_watcher_upload(std::string_view id, std::string_view file_name);
    // Status "error" with the text; every other field kept.
    void record_dir_watcher_error(std::string_view id, std::string_view error);

    // ---- External edits -----------------------------------------------------------------------

    void add_external_edit(ExternalEditInfo edit, ActiveWatcherHandle handle);
    [[nodiscard]] std::optional<ExternalEditInfo> get_external_edit(std::string_view id) const;
    [[nodiscard]] std::vector<ExternalEditInfo> list_external_edits(
        std::optional<std::string_view> session_id = std::nullopt) const;
    // Clears the handle's running flag, deletes the staging file and its folder when that is left
    // empty, drops the handle (its watcher stops), then removes and answers the record.
    std::optional<ExternalEditInfo> stop_external_edit(std::string_view id);
    void stop_all_external_edits(std::optional<std::string_view> session_id = std::nullopt);
    // Sets the status and the error (none clears it); `last_synced_at` only when given.
    void update_external_edit_status(std::string_view id, std::string_view status,
                                     std::optional<std::string> error,
                                     std::optional<std::uint64_t> last_synced_at = std::nullopt);

  private:
    friend class AppStateTestAccess;

    template <class Session>
    struct Registry {
        runtime::AsyncRwLock lock;
        TextMap<std::shared_ptr<Session>> sessions;
    };

    [[nodiscard]] std::uint64_t unix_seconds_now() const;

    // Fields in their fixed order; each is its own shared object so one can be handed out alone.
    std::shared_ptr<Registry<ActiveSession>> ssh_sessions_;
    std::shared_ptr<Registry<ActiveFtpSession>> ftp_sessions_;
    std::shared_ptr<Poisonable<TextSet>> cancelled_transfers_;

  public:
    // "Cancel every transfer": set directly by the cancel-all command and read directly by folder
    // scans, which hold this handle. Deletions ignore it.
    const std::shared_ptr<std::atomic<bool>> cancel_all_transfers;

  private:
    std::shared_ptr<std::atomic<std::uint64_t>> cancel_all_generation_;
    std::shared_ptr<Poisonable<TextSet>> cancelled_searches_;
    std::shared_ptr<Poisonable<TextMap<ExternalEditInfo>>> external_edits_;
    std::shared_ptr<Poisonable<TextMap<ActiveWatcherHandle>, std::mutex>> external_edit_handles_;
    std::shared_ptr<Poisonable<TextMap<DirWatcherPairing>>> dir_watchers_;
    std::shared_ptr<Poisonable<TextMap<ActiveDirWatcherHandle>, std::mutex>> dir_watcher_handles_;

    WallClock clock_;
};

}  // namespace velmoxia
