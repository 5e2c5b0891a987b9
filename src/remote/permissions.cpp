/*
 * Changes permission bits on one remote item or on a whole tree, awaiting each request before the
 * next. The target kind only filters which items are changed; the walk goes through folders
 * whatever the filter says. Only the named item can turn the result into a failure.
 */
#include "remote/permissions.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "remote/file_entry.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

asio::awaitable<Result<void>> set_mode(std::shared_ptr<SftpClient> sftp, std::string path,
                                       std::uint32_t mode) {
    Attributes attrs;
    attrs.permissions = mode;
    auto setting = sftp->setstat(std::move(path), std::move(attrs));
    co_return co_await std::move(setting);
}

bool wanted(PermissionTarget target, bool is_dir) {
    switch (target) {
        case PermissionTarget::Files:
            return !is_dir;
        case PermissionTarget::Dirs:
            return is_dir;
        case PermissionTarget::All:
            break;
    }
    return true;
}

}  // namespace

PermissionTarget permission_target_from(std::string_view text) {
    if (text == "files") return PermissionTarget::Files;
    if (text == "dirs") return PermissionTarget::Dirs;
    return PermissionTarget::All;
}

asio::awaitable<Result<void>> set_remote_permissions(std::shared_ptr<SftpClient> sftp, std::string path,
                                                     std::uint32_t mode, bool recursive,
                                                     PermissionTarget target) {
    // Holds path by reference, so path is copied into each request and stays intact for the error
    // text.
    const auto refused = [&path](const std::string& cause) {
        return fail(fmt::format("Failed to set permissions on '{}': {}", bounded(path), cause));
    };
    if (!recursive) {
        auto setting = set_mode(sftp, path, mode);
        auto set = co_await std::move(setting);
        if (!set) co_return refused(set.error());
        co_return Result<void>();
    }

    // Starts as success and stays so when the filter leaves the named item out, as with Files on a
    // folder.
    Result<void> named_item;  // the outcome of the named item's own change
    bool first = true;
    std::vector<std::string> stack{path};
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        const bool is_named_item = std::exchange(first, false);

        auto checking = sftp->stat(current);
        auto attrs = co_await std::move(checking);
        // A reply without permission bits counts as a file too, so it is never listed.
        const bool is_dir = attrs && attrs->permissions && attrs->is_dir();

        if (wanted(target, is_dir)) {
            auto setting = set_mode(sftp, current, mode);
            auto set = co_await std::move(setting);
            if (!set && is_named_item) named_item = refused(set.error());
        }
        if (!is_dir) continue;

        auto listing = sftp->read_dir(current);
        auto listed = co_await std::move(listing);
        if (!listed) continue;
        for (const auto& child : *listed) {
            // Pushing "." would walk the same folder again without end, and ".." would climb out
            // of the tree.
            if (child.filename == "." || child.filename == "..") continue;
            // Tested on the listing's attributes because the STAT above follows links: a pushed
            // link to a folder would be walked as that folder.
            if (child.attrs.permissions && child.attrs.is_symlink()) continue;
            stack.push_back(join_remote_path(current, child.filename));
        }
    }
    co_return named_item;
}

}  // namespace velmoxia::sftp
