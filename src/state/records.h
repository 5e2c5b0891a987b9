// The records and live handles of folder pairings and external edits.
//
// A record is plain data: what the page is shown, copied out of the registry on every read. A
// handle is the live part that keeps a pairing's or an edit's watching going; it carries the same
// id as its record. Handles are move-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace velmoxia {

// One local folder kept in sync with a remote folder.
struct DirWatcherPairing {
    std::string id;  // "watch-" and 8 hexadecimal digits
    std::string session_id;
    std::string local_dir;
    std::string remote_dir;
    bool enabled = true;
    std::vector<std::string> ignore_patterns;
    std::optional<std::uint64_t> last_sync_time;  // UNIX seconds of the last upload
    std::optional<std::string> last_synced_file;  // base name of the last uploaded file
    std::string status;                           // "watching", "paused" or "error"
    std::optional<std::string> error;
    std::uint64_t files_uploaded = 0;

    // Keys in field order; absent optionals are null.
    [[nodiscard]] Json to_json() const;
    // None when a key is missing or has the wrong type (null is accepted for the optionals).
    [[nodiscard]] static std::optional<DirWatcherPairing> from_json(const Json& json);

    friend bool operator==(const DirWatcherPairing&, const DirWatcherPairing&) = default;
};

// One remote file opened in a local editor through a staging copy.
struct ExternalEditInfo {
    std::string id;  // "ext-" and 8 hexadecimal digits
    std::string session_id;
    std::string remote_path;
    std::string local_path;  // the staging copy
    std::string filename;
    std::uint64_t last_synced_at = 0;  // UNIX seconds
    std::string status;                // "watching", "synced" or "error" in the registry
    std::optional<std::string> error;

    [[nodiscard]] Json to_json() const;
    [[nodiscard]] static std::optional<ExternalEditInfo> from_json(const Json& json);

    friend bool operator==(const ExternalEditInfo&, const ExternalEditInfo&) = default;
};

// The live part of a running pairing. The sync task and the watcher's change filter share the
// running flag; clearing it is what ends the task. Releasing the handle alone stops nothing.
struct ActiveDirWatcherHandle {
    std::string id;
    std::shared_ptr<std::atomic<bool>> running;

    ActiveDirWatcherHandle() = default;
    ActiveDirWatcherHandle(std::string id, std::shared_ptr<std::atomic<bool>> running)
        : id(std::move(id)), running(std::move(running)) {}
    ActiveDirWatcherHandle(ActiveDirWatcherHandle&&) noexcept = default;
    ActiveDirWatcherHandle& operator=(ActiveDirWatcherHandle&&) noexcept = default;
    ActiveDirWatcherHandle(const ActiveDirWatcherHandle&) = delete;
    ActiveDirWatcherHandle& operator=(const ActiveDirWatcherHandle&) = delete;
};

// The live part of an external edit. The file-system watcher and the spare sender of the change
// signal queue are owned here, type-erased so the editing subsystem can plug its own in; releasing
// the handle releases the watcher first, then the sender. Once both senders are gone the re-upload
// task's wait ends.
struct ActiveWatcherHandle {
    std::string id;
    std::string session_id;
    std::string remote_path;
    std::filesystem::path local_path;  // the staging copy
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<void> signal_sender;
    std::shared_ptr<void> watcher;  // declared last so it is released first

    ActiveWatcherHandle() = default;
    ActiveWatcherHandle(ActiveWatcherHandle&&) noexcept = default;
    ActiveWatcherHandle& operator=(ActiveWatcherHandle&&) noexcept = default;
    ActiveWatcherHandle(const ActiveWatcherHandle&) = delete;
    ActiveWatcherHandle& operator=(const ActiveWatcherHandle&) = delete;
};

}  // namespace velmoxia
