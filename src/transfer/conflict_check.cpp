/*
 * Looks up whether a path exists and its size and modification time, remotely through the
 * backend's stat and locally through the file system. Both checks answer with the same structure,
 * whose default value means that nothing was found, and to_json turns it into an object.
 */
#include "transfer/conflict_check.h"

#include <sys/stat.h>

#include "local/blocking.h"
#include "local/fs.h"
#include "local/paths.h"

namespace velmoxia::sftp {

Json to_json(const FileConflictInfo& info) {
    Json out = Json::object();
    out["exists"] = info.exists;
    out["size"] = info.size;
    out["modified"] = info.modified;
    return out;
}

asio::awaitable<FileConflictInfo> check_remote_conflict(std::shared_ptr<remote::RemoteFs> fs, std::string path) {
    auto asking = fs->stat(std::move(path));
    auto attrs = co_await std::move(asking);
    if (!attrs) co_return FileConflictInfo{};
    co_return FileConflictInfo{true, attrs->size.value_or(0), attrs->modified.value_or(0)};
}

asio::awaitable<FileConflictInfo> check_local_conflict(std::string path) {
    const NativePath local = normalize_new_local_path(path);
    if (!stat_following(local.path)) co_return FileConflictInfo{};
    // Capturing by reference works because the coroutine's frame, which holds local, stays alive
    // while it waits for the job below.
    auto job = [&local] { return stat_following(local.path); };
    auto reading = blocking_call(std::move(job));
    auto meta = co_await std::move(reading);
    if (!meta) co_return FileConflictInfo{true, 0, 0};
    co_return FileConflictInfo{true, static_cast<std::uint64_t>(meta->st_size), modified_seconds(*meta)};
}

}  // namespace velmoxia::sftp
