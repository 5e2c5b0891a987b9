/*
 * Removes or renames one local item, handing the file system calls to blocking_call and awaiting
 * them. Removal first learns the item's type, then takes the tree or the single-entry route; the
 * timed variant puts a limit around that same coroutine. Error texts quote the path as received,
 * not the normalised one.
 */
#include "local/remove.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "local/blocking.h"
#include "local/fs.h"
#include "local/paths.h"
#include "util/fs.h"
#include "util/text.h"

namespace velmoxia::sftp {

asio::awaitable<Result<void>> remove_local_item(std::string path) {
    const NativePath target = normalize_to_native_path(path);
    auto meta = co_await blocking_call([&] { return stat_not_following(target.path); });
    if (!meta) co_return fail(fmt::format("Failed to stat local item '{}': {}", bounded(path), meta.error()));
    // A link to a folder is seen here as a link, so it goes to remove_entry and the folder it
    // points to stays.
    if (S_ISDIR(meta->st_mode)) {
        auto removed = co_await blocking_call([&] { return remove_tree(target.path); });
        if (!removed)
            co_return fail(
                fmt::format("Failed to remove local directory '{}': {}", bounded(path), removed.error()));
    } else {
        auto removed = co_await blocking_call([&] { return remove_entry(target.path); });
        if (!removed)
            co_return fail(
                fmt::format("Failed to remove local file '{}': {}", bounded(path), removed.error()));
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> remove_local_item_within(std::string path,
                                                       std::chrono::steady_clock::duration limit) {
    auto removal = remove_local_item(path);
    auto outcome = co_await await_with_limit(std::move(removal), limit);
    // An empty outcome means the limit passed first; otherwise it holds the removal's own result,
    // success or failure.
    if (!outcome) co_return fail(fmt::format("Timed out removing local item '{}'", bounded(path)));
    co_return std::move(*outcome);
}

asio::awaitable<Result<void>> rename_local(std::string old_path, std::string new_path) {
    const NativePath from = normalize_to_native_path(old_path);
    // The new name may not exist yet, so its final part must be kept exactly; the loose reading
    // would turn "/t/a\b" into "/t/a/b".
    const NativePath to = normalize_new_local_path(new_path);
    auto renamed = co_await blocking_call([&]() -> Result<void> {
        if (std::rename(from.path.c_str(), to.path.c_str()) != 0) return fail(os_error_text(errno));
        return {};
    });
    if (!renamed) {
        co_return fail(fmt::format("Failed to rename local file from '{}' to '{}': {}", bounded(old_path),
                                   bounded(new_path), renamed.error()));
    }
    co_return Result<void>{};
}

}  // namespace velmoxia::sftp
