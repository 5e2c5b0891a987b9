// Copying one file from a path on one open session to a path on another session or the same one:
// the skip answer, the server-side copy on one SSH session (a cp command limited to 900 s, falling
// back to streaming), and the streaming copy between two SFTP channels with resume, paced progress
// and cancellation before every chunk.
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
#include "ssh/session.h"
#include "state/app_state.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::chrono::seconds kServerCopyLimit{900};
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

// The sessions as the command found them; a null session is one neither registry holds.
struct RemoteCopySides {
    std::shared_ptr<ssh::SshSession> src;
    std::shared_ptr<ssh::SshSession> dest;
    bool src_is_ftp = false;
    bool dest_is_ftp = false;
};

// "mkdir -p -- '<parent>' && (cp -RPp -- '<src>' '<dest>' || cp -r -- '<src>' '<dest>')", without the
// mkdir part when the destination has no parent (directly below "/", or no "/" at all).
[[nodiscard]] std::string server_copy_command(std::string_view src, std::string_view dest);

// `path` with runs of "/" folded, "." components dropped and a trailing "/" removed.
[[nodiscard]] std::string folded_remote_path(std::string_view path);

// "Source and destination are the same file: '{}'".
[[nodiscard]] std::string same_file_text(std::string_view path);

[[nodiscard]] asio::awaitable<Result<void>> transfer_remote_to_remote(std::shared_ptr<AppHandle> app,
                                                                      std::shared_ptr<AppState> state,
                                                                      RemoteCopySides sides,
                                                                      RemoteCopyRequest request);

}  // namespace velmoxia::sftp
