// Changing the permission bits of remote items over SFTP (SETSTAT with the permissions field only).
//
// The recursive form walks the tree depth first with an explicit stack: each item is STATed
// (following links; a failed STAT makes it a file), changed when the target kind allows it, and, when
// it is a folder, listed, its children pushed in listing order (so they are visited in reverse).
// Links met inside the tree are neither changed nor followed; the item named may itself be a link,
// whose folder is then walked. Failures below the named item are passed over: an unreadable child, a
// refused change or a listing that fails leaves the rest of the walk going.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sftp/client.h"
#include "util/result.h"

namespace velmoxia::sftp {

enum class PermissionTarget { All, Files, Dirs };

// "files" and "dirs"; anything else (null included) is All.
[[nodiscard]] PermissionTarget permission_target_from(std::string_view text);

// Not recursive: one SETSTAT of `path`, whatever its kind. Recursive: the walk above. Either way a
// refused SETSTAT of the named item itself fails with "Failed to set permissions on '{}': {}" (path,
// SFTP error), in the recursive form once the walk is done.
[[nodiscard]] asio::awaitable<Result<void>> set_remote_permissions(std::shared_ptr<SftpClient> sftp,
                                                                   std::string path, std::uint32_t mode,
                                                                   bool recursive, PermissionTarget target);

}  // namespace velmoxia::sftp
