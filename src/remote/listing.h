// Listing a remote folder over SFTP, the canonical form of a remote path, and whether a session's
// SFTP channel still answers.
//
// A path that is absolute and holds no dot component is used as it is, without a round trip; any
// other is resolved by the server (REALPATH, at most kCanonicalizeLimit), and when that does not give
// a name the trimmed text is used unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sftp/client.h"
#include "remote/file_entry.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::chrono::seconds kCanonicalizeLimit{5};  // REALPATH; the listing goes on unresolved
inline constexpr std::chrono::seconds kListingLimit{15};      // OPENDIR, every READDIR, for one folder
inline constexpr std::chrono::seconds kPingLimit{4};          // REALPATH of "." for the health check

struct RemoteListing {
    std::string folder;  // as listed (absolute wherever the server resolved it)
    std::vector<SftpFileEntry> entries;

    // [folder, [entry, ...]]
    [[nodiscard]] Json to_json() const&;
    [[nodiscard]] Json to_json() &&;  // texts moved out of the listing
    // The text to_json_text writes for to_json(), written straight from the entries.
    [[nodiscard]] std::string to_json_text() const;
    // The listing as the page's bridge takes it: the entries packed (append_packed_entries).
    [[nodiscard]] std::string to_packed_text() const;
};

// Trimmed, "" read as "."; plain absolute paths unchanged; others through REALPATH. Never fails.
[[nodiscard]] asio::awaitable<std::string> canonicalize_remote_path(std::shared_ptr<SftpClient> sftp,
                                                                    std::string path);

// The folder by canonicalize_remote_path, every entry but "." and ".." (links with their targets,
// read one after the other; a target that cannot be read stays null), sorted by sort_entries.
// Failures: "Listing remote directory '{}' timed out after 15s" (the seconds of `limit`) and
// "Failed to read remote directory '{}': {}" (the folder, the SFTP error).
[[nodiscard]] asio::awaitable<Result<RemoteListing>> list_remote_dir(
    std::shared_ptr<SftpClient> sftp, std::string path, std::chrono::seconds limit = kListingLimit);

// True when REALPATH of "." gets a name within kPingLimit.
[[nodiscard]] asio::awaitable<bool> sftp_answers(std::shared_ptr<SftpClient> sftp);

}  // namespace velmoxia::sftp
