/*
 * Sends single renames and works out, as pure text, the list of renames that moves items into a
 * folder; planning sends nothing itself.
 */
#include "remote/rearrange.h"

#include <fmt/format.h>

#include "remote/paths.h"

namespace velmoxia::sftp {

asio::awaitable<Result<void>> rename_remote(std::shared_ptr<SftpClient> sftp, std::string old_path,
                                            std::string new_path) {
    auto renaming = sftp->rename(std::move(old_path), std::move(new_path));
    auto renamed = co_await std::move(renaming);
    if (!renamed) co_return fail(fmt::format("Failed to rename remote item: {}", renamed.error()));
    co_return Result<void>();
}

std::vector<RemoteMove> plan_remote_moves(const std::vector<std::string>& paths,
                                          std::string_view target_dir) {
    const std::string folder = remote_folder_form(target_dir);
    std::vector<RemoteMove> moves;
    for (const auto& entry : paths) {
        std::string from = entry;
        const auto name = remote_item_name(from);
        if (!name || *name == "." || *name == "..") continue;
        std::string to = remote_destination(folder, *name);
        // With target "/srv/" the folder form is "/srv", so "/srv/a.txt" maps to itself and is
        // dropped, while "/tmp/a.txt" becomes a move to "/srv/a.txt".
        if (to == from) continue;
        moves.push_back(RemoteMove{std::move(from), std::move(to)});
    }
    return moves;
}

}  // namespace velmoxia::sftp
