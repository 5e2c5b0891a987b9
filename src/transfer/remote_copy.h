// Copying one file from a path on one open session to a path on another session or the same one:
// the skip answer, the server's own copy on one session where the backend has one (SFTP: a cp
// command limited to 900 s, falling back to streaming), the streaming copy between two SFTP
// channels with resume, paced progress and cancellation before every chunk, and the staged copy
// when a side moves whole files only (FTP): the file is downloaded into a private temporary file
// (made exclusively, mode 0600, in a private folder of its own) and uploaded from it; the
// temporary file and its folder are removed whatever happens.
//
// Paths are used exactly as given. A copy of a file onto itself on one session is refused before
// anything is opened: the streaming copy would empty the file, and cp refuses it anyway. The paths
// are compared with doubled "/", "." components and a trailing "/" folded, and, when the server can
// resolve both, by their resolved forms (a link to the file, a path relative to the start folder).
//
// Every route sends a start event and one last event; only a cancellation has an error in it. The
// direction is always "upload".
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "remote/remote_fs.h"
#include "remote/shell_commands.h"
#include "state/app_state.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::size_t kRemoteCopyChunk = 131'072;  // bytes between two cancellation checks

struct RemoteCopyRequest {
    std::string transfer_id;
    std::string src_session_id;
    std::string dest_session_id;
    std::string src_path;
    std::string dest_path;
    std::optional<std::uint64_t> file_size;
    std::optional<std::string> conflict_action;
    std::uint64_t generation = 0;  // cancel-all count when the command began
};

// The sessions' backends as the command found them; null for an id neither registry holds.
struct RemoteCopySides {
    std::shared_ptr<remote::RemoteFs> src;
    std::shared_ptr<remote::RemoteFs> dest;
};

// The copy's own time limits (tests shorten them).
struct RemoteCopyTimes {
    std::chrono::seconds server_copy = kServerCopyLimit;  // a server-side cp that runs longer fails the copy
};

// The prefix of the staged copy's temporary file (followed by a version-4 UUID).
inline constexpr std::string_view kStagedCopyPrefix = "velmoxia_r2r_";

// `path` with runs of "/" folded, "." components dropped and a trailing "/" removed.
[[nodiscard]] std::string folded_remote_path(std::string_view path);

// "Source and destination are the same file: '{}'".
[[nodiscard]] std::string same_file_text(std::string_view path);

[[nodiscard]] asio::awaitable<Result<void>> transfer_remote_to_remote(std::shared_ptr<AppHandle> app,
                                                                      std::shared_ptr<AppState> state,
                                                                      RemoteCopySides sides,
                                                                      RemoteCopyRequest request,
                                                                      RemoteCopyTimes times = {});

}  // namespace velmoxia::sftp
