// The SFTP download of one remote file: conflict actions, streaming with progress events and
// cancellation, and the remote modification time given to the local file.
//
// Conflict actions, compared exactly: "skip" leaves anything at the local path alone (file, folder or
// other) and reports the skipped event; "resume" appends the remote bytes past the local file's size
// (nothing to fetch: the already-complete event); anything else, "Skip" included, overwrites.
//
// The local path must not hold a ".." component once normalised: a name the server chose could
// otherwise climb out of the folder the page meant. Such a path is refused before anything is
// touched.
//
// A fresh download goes through a temporary file beside the target and replaces the target only
// once complete (transfer_local_file.h): a cancelled or failed download leaves the old file as it
// was, and no partial copy behind. A resumed one appends in place and keeps what arrived.
//
// Streaming: READs of the server's size, about kReadAheadBytes of them in flight, cut into
// chunks of transfer_buffer_size bytes with a cancellation check before each and the byte count and
// the pacing rule after each one is written. A fresh download sends its first READs before the local
// file is made; the reply that ends the file where its size said is written, followed by the check
// before the end and the keeping of the file, in one job. A fresh small one (up to the size that has
// no start event) makes its local folder and file in the job that first writes, so a download that
// fails before any byte arrives makes nothing locally.
//
// Every failure is an error text; those after streaming began also end with the failed event. Log
// lines carry the prefix "[download_file] ".
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "remote/remote_fs.h"
#include "state/app_state.h"
#include "util/result.h"

namespace velmoxia::sftp {

struct DownloadRequest {
    std::string transfer_id;
    std::string remote_path;  // used as given
    std::string local_path;   // as the page sent it
    std::optional<std::string> conflict_action;
    std::optional<std::uint64_t> file_size;  // 0 or none: the size the server reports
    std::uint64_t cancel_generation = 0;     // AppState::cancel_all_generation when the command began
};

[[nodiscard]] asio::awaitable<Result<void>> download_file(std::shared_ptr<AppHandle> app,
                                                          std::shared_ptr<AppState> state,
                                                          std::shared_ptr<remote::RemoteFs> fs,
                                                          DownloadRequest request);

}  // namespace velmoxia::sftp
