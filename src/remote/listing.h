// Listing a remote folder over SFTP, the canonical form of a remote path, and whether a session's
// SFTP channel still answers.
//
// A path that is absolute and holds no dot component is used as it is, without a round trip; any
// other is resolved by the server (REALPATH, at most kCanonicalizeLimit), and when that does not give
// a name the trimmed text is used unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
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

// Where a large folder's entries go ahead while the rest is still being read: each part packed as a
// listing is (append_packed_entries), the entries in the order the server sent them.
using ListingParts = std::function<void(std::string packed_part)>;
inline constexpr std::size_t kListingPartEntries = 2000;

struct RemoteListing {
    std::string folder;  // as listed (absolute wherever the server resolved it)
    std::vector<SftpFileEntry> entries;
    // When parts went ahead: the first `sent` entries in the order read went in them, and
    // arrival[k] is where entries[k] came in that order. Nothing went ahead when `sent` is 0.
    std::size_t sent = 0;
    std::vector<std::size_t> arrival{};

    // [folder, [entry, ...]]
    [[nodiscard]] Json to_json() const&;
    [[nodiscard]] Json to_json() &&;  // texts moved out of the listing
    // The text to_json_text writes for to_json(), written straight from the entries.
    [[nodiscard]] std::string to_json_text() const;
    // The listing as the page's bridge takes it: the entries packed (append_packed_entries). After
    // parts went ahead, what completes them:
    //   [folder, texts, values, order, targets]
    // the entries not yet sent packed in the order read, order[k] the place in the order read of
    // the entry shown k-th, and targets [index, target, ...] the link targets of entries already
    // sent (they are read after the folder).
    [[nodiscard]] std::string to_packed_text() const;
};

// Trimmed, "" read as "."; plain absolute paths unchanged; others through REALPATH. Never fails.
[[nodiscard]] asio::awaitable<std::string> canonicalize_remote_path(std::shared_ptr<SftpClient> sftp,
                                                                    std::string path);

// The folder by canonicalize_remote_path, every entry but "." and ".." (links with their targets,
// read one after the other; a target that cannot be read stays null), sorted by sort_entries.
// Failures: "Listing remote directory '{}' timed out after 15s" (the seconds of `limit`) and
// "Failed to read remote directory '{}': {}" (the folder, the SFTP error).
// With `parts`, a folder of more than kListingPartEntries entries sends them ahead in parts of that
// many while it is read.
[[nodiscard]] asio::awaitable<Result<RemoteListing>> list_remote_dir(
    std::shared_ptr<SftpClient> sftp, std::string path, std::chrono::seconds limit = kListingLimit,
    ListingParts parts = nullptr);

// True when REALPATH of "." gets a name within kPingLimit.
[[nodiscard]] asio::awaitable<bool> sftp_answers(std::shared_ptr<SftpClient> sftp);

}  // namespace velmoxia::sftp
