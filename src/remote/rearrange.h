// Renaming and moving remote items over SFTP.
//
// A rename is one RENAME request; what happens to an item already at the new path is the server's
// decision, reported through its status. A move is a rename per item into a target folder, planned
// here without any request: every path is cleaned, items without a name and "." or ".." are left
// out, and so is an item already where it would go.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "sftp/client.h"
#include "util/result.h"

namespace velmoxia::sftp {

// One RENAME; any failure gives "Failed to rename remote item: {}" with the SFTP error text.
[[nodiscard]] asio::awaitable<Result<void>> rename_remote(std::shared_ptr<SftpClient> sftp,
                                                          std::string old_path, std::string new_path);

struct RemoteMove {
    std::string from;
    std::string to;

    friend bool operator==(const RemoteMove&, const RemoteMove&) = default;
};

// The renames that move `paths` into `target_dir`, in the order given: each source as
// given, its destination "{folder}/{name}" (or "/{name}" for the root); sources without
// a name, named "." or "..", or already at their destination are skipped.
[[nodiscard]] std::vector<RemoteMove> plan_remote_moves(const std::vector<std::string>& paths,
                                                        std::string_view target_dir);

}  // namespace velmoxia::sftp
