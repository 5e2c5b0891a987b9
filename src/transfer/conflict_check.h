// Whether a transfer's target already exists, and how large and how old it is: the answer the page
// needs before it asks the user to overwrite or skip, and to tell whether a whole folder is new.
//
// Failing to read the path is an answer, not an error: a missing item, a dangling link, a refused
// STAT or a broken channel all give "does not exist". Sizes and times are what the file store
// reports, 0 where it reports none; a local time before 1970 is 0.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "remote/remote_fs.h"
#include "util/json.h"

namespace velmoxia::sftp {

struct FileConflictInfo {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // UNIX seconds

    friend bool operator==(const FileConflictInfo&, const FileConflictInfo&) = default;
};

// {"exists", "size", "modified"} in this order.
[[nodiscard]] Json to_json(const FileConflictInfo& info);

// The backend's STAT of the path exactly as given (links followed): over SFTP a folder exists too,
// with its own size and time.
[[nodiscard]] asio::awaitable<FileConflictInfo> check_remote_conflict(std::shared_ptr<remote::RemoteFs> fs,
                                                                      std::string path);

// The path normalised (normalize_to_native_path), then its metadata with links followed: read once
// in the calling task to see whether anything is there and once more on the blocking pool for the
// size and time (a second read that fails answers "exists" with 0 and 0).
[[nodiscard]] asio::awaitable<FileConflictInfo> check_local_conflict(std::string path);

}  // namespace velmoxia::sftp
