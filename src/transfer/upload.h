// The upload of one local file to a remote session (through its RemoteFs writer): conflict actions, streaming with progress events and
// cancellation, and the local modification time copied to the remote file.
//
// Conflict actions, compared exactly: "skip" leaves an existing remote item alone (file, folder or
// anything the server can STAT) and reports the skipped event; "resume" appends the local bytes past
// the remote file's size (nothing to send: the already-complete event); anything else, "Skip"
// included, overwrites. A fresh remote file whose folder is missing gets its folders made and one
// more try.
//
// Streaming: chunks of transfer_buffer_size bytes, a cancellation check before every chunk, the
// byte count and the pacing rule after each; on the wire the local bytes go straight into WRITEs of
// the server's size with about kWriteAheadBytes unacknowledged. The local side of a small file is
// one job on the blocking pool: opened, its size read when not given (unless a remote look comes
// first), read whole, and its times taken from the open file after the read that met its end. A cancelled or failed upload
// leaves the partial remote file. At the end every WRITE is acknowledged before the file is closed
// (no fsync is asked for: like OpenSSH's own client, the upload ends when the server has the
// bytes), then the remote file gets the local modification time.
//
// Every failure is an error text; those after streaming began also end with the failed event. Log
// lines carry the prefix "[upload_file] ".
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

struct UploadRequest {
    std::string transfer_id;
    std::string local_path;   // as the page sent it
    std::string remote_path;  // used as given
    std::optional<std::string> conflict_action;
    std::optional<std::uint64_t> file_size;  // 0 or none: the local file's own size
    std::uint64_t cancel_generation = 0;     // AppState::cancel_all_generation when the command began
};

[[nodiscard]] asio::awaitable<Result<void>> upload_file(std::shared_ptr<AppHandle> app,
                                                        std::shared_ptr<AppState> state,
                                                        std::shared_ptr<remote::RemoteFs> fs,
                                                        UploadRequest request);

}  // namespace velmoxia::sftp
