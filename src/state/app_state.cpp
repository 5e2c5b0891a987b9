/*
 * Holds the application's shared state: SSH and FTP sessions, cancellation marks, folder pairings
 * and external edits. Sessions sit in two registries behind awaitable locks; the rest sits in
 * lock-guarded sets and maps that are reached through callbacks. A pairing or an edit is kept in
 * two maps under one id: the record that callers read, and the handle whose running flag is
 * cleared to stop its work. Removing a session first stops its edits and pairings, then takes it
 * out of its registry, then closes it.
 */
#include "state/app_state.h"

#include <unistd.h>

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace velmoxia {
namespace {

constexpr std::string_view kDeletionIdPrefix = "del-";  // deletion ids; cancel-all skips them

// Session registries. Lock failures and close failures end in the empty answer; nothing leaves
// these calls as an exception.

template <class Session>
using SessionMap = TextMap<std::shared_ptr<Session>>;

template <class Session>
asio::awaitable<std::shared_ptr<Session>> find_session(runtime::AsyncRwLock& lock,
                                                       const SessionMap<Session>& sessions,
                                                       const std::string& id) {
    // Declared outside the try so that the guard is gone before the answer is returned. The copied
    // pointer keeps the session alive even if it is removed from the registry a moment later.
    std::shared_ptr<Session> found;
    try {
        auto guard = co_await lock.read();
        if (auto it = sessions.find(id); it != sessions.end()) found = it->second;
    } catch (...) {
        found.reset();
    }
    co_return found;
}

template <class Session>
asio::awaitable<void> store_session(runtime::AsyncRwLock& lock, SessionMap<Session>& sessions,
                                    std::shared_ptr<Session> session, std::string key) {
    // When the lock or the insert throws, the session is simply not stored, and the caller is not
    // told.
    try {
        auto guard = co_await lock.write();
        // The previous entry under this key, if any, is only released here: its holders keep it.
        sessions.insert_or_assign(std::move(key), std::move(session));
    } catch (...) {
    }
}

// Takes the entry out under the write lock, held for that only. Of concurrent removals only one gets
// the session, and only that one closes it.
template <class Session>
asio::awaitable<std::shared_ptr<Session>> take_session(runtime::AsyncRwLock& lock, SessionMap<Session>& sessions,
                                                       const std::string& id) {
    std::shared_ptr<Session> removed;
    try {
        auto guard = co_await lock.write();
        if (auto it = sessions.find(id); it != sessions.end()) {
            // Moved out before the erase, so the registry's reference passes to the caller and no
            // session is destroyed under the lock. An unknown id leaves `removed` null.
            removed = std::move(it->second);
            sessions.erase(it);
        }
    } catch (...) {
    }
    co_return removed;
}

// Deletes an edit's staging copy and then its own folder when nothing else is left in it. Every
// failure (already gone, not empty, no permission) is ignored.
void remove_staging_copy(const std::filesystem::path& staging_file) {
    std::error_code ignored;
    // The error_code overload reports a missing or locked file through `ignored` instead of
    // throwing, so the folder is still tried.
    std::filesystem::remove(staging_file, ignored);
    const auto folder = staging_file.parent_path();
    // A plain rmdir: it refuses a folder that still holds anything, and never follows a link.
    if (!folder.empty()) (void)::rmdir(folder.c_str());
}

// Without a session id every record matches; an empty id is still an id and matches only records
// whose own is empty. The keys are copies, so the caller can change the map once its lock is
// released.
template <class Map>
auto matching_keys(const Map& map, std::optional<std::string_view> session_id) {
    std::vector<std::string> keys;
    for (const auto& [key, record] : map) {
        if (!session_id || record.session_id == *session_id) keys.push_back(key);
    }
    return keys;
}

template <class Record, class Map>
std::vector<Record> matching_records(const Map& map, std::optional<std::string_view> session_id) {
    std::vector<Record> records;
    for (const auto& [key, record] : map) {
        if (!session_id || record.session_id == *session_id) records.push_back(record);
    }
    return records;
}

}  // namespace

// The registries, marks and maps are each allocated once here and held by shared pointer. An empty
// `clock` falls back to the system clock, so clock_ can be called without a test.
AppState::AppState(WallClock clock)
    : ssh_sessions_(std::make_shared<Registry<ActiveSession>>()),
      ftp_sessions_(std::make_shared<Registry<ActiveFtpSession>>()),
      cancelled_transfers_(std::make_shared<Poisonable<TextSet>>()),
      cancel_all_transfers(std::make_shared<std::atomic<bool>>(false)),
      cancel_all_generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      cancelled_searches_(std::make_shared<Poisonable<TextSet>>()),
      external_edits_(std::make_shared<Poisonable<TextMap<ExternalEditInfo>>>()),
      external_edit_handles_(std::make_shared<Poisonable<TextMap<ActiveWatcherHandle>, std::mutex>>()),
      dir_watchers_(std::make_shared<Poisonable<TextMap<DirWatcherPairing>>>()),
      dir_watcher_handles_(std::make_shared<Poisonable<TextMap<ActiveDirWatcherHandle>, std::mutex>>()),
      clock_(clock ? std::move(clock) : WallClock([] { return std::chrono::system_clock::now(); })) {}

AppState::~AppState() = default;

// ---- Session registries ---------------------------------------------------------------------------

asio::awaitable<std::shared_ptr<ActiveSession>> AppState::get_session(std::string session_id) {
    co_return co_await find_session(ssh_sessions_->lock, ssh_sessions_->sessions, session_id);
}

asio::awaitable<std::shared_ptr<ActiveFtpSession>> AppState::get_ftp_session(std::string session_id) {
    co_return co_await find_session(ftp_sessions_->lock, ftp_sessions_->sessions, session_id);
}

asio::awaitable<void> AppState::add_session(std::shared_ptr<ActiveSession> session) {
    if (!session) co_return;
    std::string key;
    try {
        // Read into its own string before the session is moved: within a single call the move
        // could come first and leave a null pointer to ask. A session that cannot name itself is
        // not registered.
        key = session->session_id();
    } catch (...) {
        co_return;
    }
    co_await store_session(ssh_sessions_->lock, ssh_sessions_->sessions, std::move(session), std::move(key));
}

asio::awaitable<void> AppState::add_ftp_session(std::shared_ptr<ActiveFtpSession> session) {
    if (!session) co_return;
    std::string key;
    try {
        key = session->id();
    } catch (...) {
        co_return;
    }
    co_await store_session(ftp_sessions_->lock, ftp_sessions_->sessions, std::move(session), std::move(key));
}

// The close runs outside the registry lock: one that waits (an FTP QUIT behind a running transfer)
// holds up no look-up. The session is gone from the registry whatever its close does.
asio::awaitable<std::shared_ptr<ActiveSession>> AppState::remove_session(std::string session_id) {
    // Edits and pairings go first, so their running flags are already cleared when the connection
    // closes. This happens even if the id is not in the registry.
    stop_all_external_edits(session_id);
    stop_all_dir_watchers(session_id);
    auto taking = take_session(ssh_sessions_->lock, ssh_sessions_->sessions, session_id);
    auto removed = co_await std::move(taking);
    // Null when the id is unknown or a concurrent removal took the session first; then there is
    // nothing to close here.
    if (removed) {
        try {
            co_await removed->close();
        } catch (...) {
        }
    }
    co_return removed;
}

// Works like remove_session, but also reports how the close went: the FTP session's own answer is
// passed on in `closed`, and an exception is turned into a failure with its text.
asio::awaitable<AppState::FtpRemoval> AppState::remove_ftp_session(std::string session_id) {
    stop_all_external_edits(session_id);
    stop_all_dir_watchers(session_id);
    auto taking = take_session(ftp_sessions_->lock, ftp_sessions_->sessions, session_id);
    // Named first: g++ 12 destroys an aggregate built around a co_await twice.
    auto taken = co_await std::move(taking);
    FtpRemoval removal;
    removal.session = std::move(taken);
    // With no session to close, `closed` keeps its initial value, so callers look at `session`
    // first.
    if (!removal.session) co_return removal;
    std::optional<std::string> failure;
    try {
        auto closing = removal.session->close();
        removal.closed = co_await std::move(closing);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    // An exception saying "timed out" becomes "Failed to close FTP session: timed out". The
    // session is returned all the same, since it has already left the registry.
    if (failure) removal.closed = fail(fmt::format("Failed to close FTP session: {}", *failure));
    co_return removal;
}

// The registries are read one after the other, each under its own lock, so the list is not a
// snapshot of a single moment. If one read fails, the entries gathered so far stay and the other
// registry is still read.
asio::awaitable<std::vector<SessionInfo>> AppState::list_sessions() {
    std::vector<SessionInfo> list;
    try {
        auto guard = co_await ssh_sessions_->lock.read();
        for (const auto& [key, session] : ssh_sessions_->sessions) {
            // A session can close while it is still registered; it stays out of the list but keeps
            // its entry until it is removed or replaced.
            if (session->is_closed()) continue;
            list.push_back(
                {session->session_id(), session->host(), session->port(), session->username(), "sftp"});
        }
    } catch (...) {
    }
    try {
        auto guard = co_await ftp_sessions_->lock.read();
        for (const auto& [key, session] : ftp_sessions_->sessions) {
            list.push_back({session->id(), session->host(), session->port(), session->username(),
                            session->secure() ? "ftps" : "ftp"});
        }
    } catch (...) {
    }
    co_return list;
}

// ---- Cancellation marks ---------------------------------------------------------------------------

void AppState::cancel_transfer(std::string_view id) {
    try {
        // The id is not checked against running work, so a mark may arrive before its transfer
        // does. Marking twice changes nothing, and the mark stays until reset_cancel_all.
        cancelled_transfers_->write([&](TextSet& set) { set.emplace(id); });
    } catch (...) {
    }
}

// A transfer is cancelled by the cancel-all flag or by its own mark. An id such as "del-7" ignores
// the flag and is cancelled only when "del-7" itself was marked.
bool AppState::is_transfer_cancelled(std::string_view transfer_id) const {
    if (!transfer_id.starts_with(kDeletionIdPrefix) && cancel_all_transfers->load()) return true;
    return is_deletion_cancelled(transfer_id);  // the plain set membership test
}

void AppState::cancel_all() {
    // The count moves before the flag is set, so whoever sees the flag also sees the new count.
    // The flag can be reset before slow work looks at it; the count is never turned back.
    cancel_all_generation_->fetch_add(1);
    cancel_all_transfers->store(true);
}

std::uint64_t AppState::cancel_all_generation() const { return cancel_all_generation_->load(); }

bool AppState::is_transfer_cancelled(std::string_view transfer_id,
                                     std::uint64_t started_generation) const {
    // Catches a cancel-all whose flag was already reset: work started at generation 4 sees 5 and
    // stops. Work started at 5 gets past this test but still stops while the flag is set.
    if (!transfer_id.starts_with(kDeletionIdPrefix) && cancel_all_generation_->load() != started_generation)
        return true;
    return is_transfer_cancelled(transfer_id);
}

// Looks only for the id's own mark, never at cancel-all. If the set cannot be read the answer is
// false, so the work goes on.
bool AppState::is_deletion_cancelled(std::string_view deletion_id) const {
    bool found = false;
    try {
        cancelled_transfers_->read([&](const TextSet& set) { found = set.contains(deletion_id); });
    } catch (...) {
        return false;
    }
    return found;
}

// Clears the flag and all single marks, whatever their ids. The generation stays as it is, so work
// that began before the last cancel_all is still told to stop.
void AppState::reset_cancel_all() {
    cancel_all_transfers->store(false);
    try {
        cancelled_transfers_->write([](TextSet& set) { set.clear(); });
    } catch (...) {
    }
}

void AppState::cancel_search(std::string_view search_id) {
    try {
        cancelled_searches_->write([&](TextSet& set) { set.emplace(search_id); });
    } catch (...) {
    }
}

bool AppState::is_search_cancelled(std::string_view search_id) const {
    bool found = false;
    try {
        cancelled_searches_->read([&](const TextSet& set) { found = set.contains(search_id); });
    } catch (...) {
        return false;
    }
    return found;
}

// Takes one mark away so that the same id can be searched again without being cancelled at once.
// An id that was never marked is no error.
void AppState::clear_cancelled_search(std::string_view search_id) {
    try {
        cancelled_searches_->write([&](TextSet& set) {
            if (auto it = set.find(search_id); it != set.end()) set.erase(it);
        });
    } catch (...) {
    }
}

// ---- Folder pairings ------------------------------------------------------------------------------

void AppState::add_dir_watcher(DirWatcherPairing pairing, ActiveDirWatcherHandle handle) {
    // Record and handle are stored in two steps, each under its own lock, so a reader may briefly
    // see the pairing without its handle. Both must carry the same id, because stop_dir_watcher
    // looks them up with one.
    try {
        dir_watchers_->write([&](TextMap<DirWatcherPairing>& map) {
            // A copy, because the record that holds the id is moved in the same call.
            std::string key = pairing.id;
            map.insert_or_assign(std::move(key), std::move(pairing));
        });
    } catch (...) {
    }
    try {
        dir_watcher_handles_->write([&](TextMap<ActiveDirWatcherHandle>& map) {
            std::string key = handle.id;
            map.insert_or_assign(std::move(key), std::move(handle));
        });
    } catch (...) {
    }
}

// Answers a copy made under the lock: later uploads or errors do not show in it, and changing it
// does not touch the stored pairing.
std::optional<DirWatcherPairing> AppState::get_dir_watcher(std::string_view id) const {
    std::optional<DirWatcherPairing> copy;
    try {
        dir_watchers_->read([&](const TextMap<DirWatcherPairing>& map) {
            if (auto it = map.find(id); it != map.end()) copy = it->second;
        });
    } catch (...) {
        return std::nullopt;
    }
    return copy;
}

std::vector<DirWatcherPairing> AppState::list_dir_watchers(std::optional<std::string_view> session_id) const {
    std::vector<DirWatcherPairing> list;
    try {
        dir_watchers_->read([&](const TextMap<DirWatcherPairing>& map) {
            list = matching_records<DirWatcherPairing>(map, session_id);
        });
    } catch (...) {
        return {};
    }
    return list;
}

// Takes the handle out and clears its running flag under one lock, so whoever receives it holds
// one that is already told to stop. The pairing record stays; stop_dir_watcher removes both.
std::optional<ActiveDirWatcherHandle> AppState::take_dir_watcher_handle(std::string_view id) {
    std::optional<ActiveDirWatcherHandle> taken;
    try {
        dir_watcher_handles_->write([&](TextMap<ActiveDirWatcherHandle>& map) {
            auto it = map.find(id);
            if (it == map.end()) return;
            taken.emplace(std::move(it->second));
            map.erase(it);
            if (taken->running) taken->running->store(false);
        });
    } catch (...) {
    }
    return taken;
}

std::optional<DirWatcherPairing> AppState::stop_dir_watcher(std::string_view id) {
    // The handle is released here, after its running flag was cleared: the sync task sees the flag
    // and ends on its own.
    (void)take_dir_watcher_handle(id);

    // The answer depends on the record alone: with no record it is empty, even if a handle was
    // stopped above.
    std::optional<DirWatcherPairing> removed;
    try {
        dir_watchers_->write([&](TextMap<DirWatcherPairing>& map) {
            auto it = map.find(id);
            if (it == map.end()) return;
            removed.emplace(std::move(it->second));
            map.erase(it);
        });
    } catch (...) {
        return std::nullopt;
    }
    return removed;
}

void AppState::stop_all_dir_watchers(std::optional<std::string_view> session_id) {
    // The ids are gathered first and the read lock released, because stop_dir_watcher needs the
    // write lock of the same map and erases from it. A pairing added after this look is not
    // stopped.
    std::vector<std::string> ids;
    try {
        dir_watchers_->read(
            [&](const TextMap<DirWatcherPairing>& map) { ids = matching_keys(map, session_id); });
    } catch (...) {
        ids.clear();
    }
    for (const auto& id : ids) (void)stop_dir_watcher(id);
}

bool AppState::replace_dir_watcher(DirWatcherPairing pairing) {
    bool replaced = false;
    try {
        dir_watchers_->write([&](TextMap<DirWatcherPairing>& map) {
            // Look-up and replacement share one write lock, so a pairing stopped in the meantime
            // is not brought back. Its handle is left alone, and the caller learns from false that
            // nothing was there.
            auto it = map.find(pairing.id);
            if (it == map.end()) return;
            it->second = std::move(pairing);
            replaced = true;
        });
    } catch (...) {
        return false;
    }
    return replaced;
}

void AppState::record_dir_watcher_upload(std::string_view id, std::string_view file_name) {
    try {
        // Read before the lock is taken, so the supplied clock function does not run while the map
        // is held. If it throws, nothing is recorded.
        const std::uint64_t now = unix_seconds_now();
        dir_watchers_->write([&](TextMap<DirWatcherPairing>& map) {
            auto it = map.find(id);
            if (it == map.end()) return;
            DirWatcherPairing& p = it->second;
            p.files_uploaded += 1;
            p.last_synced_file = std::string(file_name);
            p.last_sync_time = now;
            // A successful upload ends an earlier error state: status "error" goes back to
            // "watching" and the text is dropped.
            p.status = "watching";
            p.error.reset();
        });
    } catch (...) {
    }
}

void AppState::record_dir_watcher_error(std::string_view id, std::string_view error) {
    try {
        dir_watchers_->write([&](TextMap<DirWatcherPairing>& map) {
            auto it = map.find(id);
            if (it == map.end()) return;
            // The upload count and the last synced file and time are kept, so they still describe
            // the last success.
            it->second.error = std::string(error);
            it->second.status = "error";
        });
    } catch (...) {
    }
}

// ---- External edits -------------------------------------------------------------------------------

void AppState::add_external_edit(ExternalEditInfo edit, ActiveWatcherHandle handle) {
    // The record goes in before the handle, so the edit can be listed before it can be stopped in
    // full. As with pairings, both need the same id.
    try {
        external_edits_->write([&](TextMap<ExternalEditInfo>& map) {
            std::string key = edit.id;
            map.insert_or_assign(std::move(key), std::move(edit));
        });
    } catch (...) {
    }
    try {
        // A handle replaced here is only released: its staging file stays and its flag keeps its value.
        external_edit_handles_->write([&](TextMap<ActiveWatcherHandle>& map) {
            std::string key = handle.id;
            map.insert_or_assign(std::move(key), std::move(handle));
        });
    } catch (...) {
    }
}

std::optional<ExternalEditInfo> AppState::get_external_edit(std::string_view id) const {
    std::optional<ExternalEditInfo> copy;
    try {
        external_edits_->read([&](const TextMap<ExternalEditInfo>& map) {
            if (auto it = map.find(id); it != map.end()) copy = it->second;
        });
    } catch (...) {
        return std::nullopt;
    }
    return copy;
}

std::vector<ExternalEditInfo> AppState::list_external_edits(
    std::optional<std::string_view> session_id) const {
    std::vector<ExternalEditInfo> list;
    try {
        external_edits_->read([&](const TextMap<ExternalEditInfo>& map) {
            list = matching_records<ExternalEditInfo>(map, session_id);
        });
    } catch (...) {
        return {};
    }
    return list;
}

std::optional<ExternalEditInfo> AppState::stop_external_edit(std::string_view id) {
    try {
        // The file steps run with the handle mutex held, so a concurrent add of the same id waits.
        external_edit_handles_->write([&](TextMap<ActiveWatcherHandle>& map) {
            auto it = map.find(id);
            if (it == map.end()) return;
            ActiveWatcherHandle handle = std::move(it->second);
            map.erase(it);
            // Cleared before the file is deleted, so code that checks the flag after the copy
            // disappears finds the edit already stopped.
            if (handle.running) handle.running->store(false);
            remove_staging_copy(handle.local_path);
            // `handle` goes here: its watcher stops and its signal sender is released.
        });
    } catch (...) {
    }

    // Runs even when no handle was found, so a record left without one is removed too. The
    // handle's lock is already released, and the two locks are never held together.
    std::optional<ExternalEditInfo> removed;
    try {
        external_edits_->write([&](TextMap<ExternalEditInfo>& map) {
            auto it = map.find(id);
            if (it == map.end()) return;
            removed.emplace(std::move(it->second));
            map.erase(it);
        });
    } catch (...) {
        return std::nullopt;
    }
    return removed;
}

void AppState::stop_all_external_edits(std::optional<std::string_view> session_id) {
    // Collected under the read lock and stopped after it, as for pairings: stop_external_edit
    // erases from this same map.
    std::vector<std::string> ids;
    try {
        external_edits_->read(
            [&](const TextMap<ExternalEditInfo>& map) { ids = matching_keys(map, session_id); });
    } catch (...) {
        ids.clear();
    }
    for (const auto& id : ids) (void)stop_external_edit(id);
}

void AppState::update_external_edit_status(std::string_view id, std::string_view status,
                                           std::optional<std::string> error,
                                           std::optional<std::uint64_t> last_synced_at) {
    try {
        external_edits_->write([&](TextMap<ExternalEditInfo>& map) {
            auto it = map.find(id);
            if (it == map.end()) return;
            ExternalEditInfo& edit = it->second;
            edit.status = std::string(status);
            // An absent error clears the old one, while an absent time below keeps the old one. So
            // a change to a new status without either argument drops the error text but not the
            // last sync time.
            edit.error = std::move(error);
            if (last_synced_at) edit.last_synced_at = *last_synced_at;
        });
    } catch (...) {
    }
}

// ---- Clock ----------------------------------------------------------------------------------------

std::uint64_t AppState::unix_seconds_now() const { return unix_seconds(clock_()); }

}  // namespace velmoxia
