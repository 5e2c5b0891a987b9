// Remote file work that several subsystems share, over an SSH session's SFTP client: making a
// folder with its parents, storing a buffer under a remote path, and streaming a local file to or
// from the server. Each call awaits its requests one step after the other (the streams keep several
// READs or WRITEs in flight); none sets a time limit of its own beyond the client's per-request one.
//
// Files are written in place: the OPEN (pflags WRITE|CREAT|TRUNC, 0x1A, no attributes) empties an
// existing file first, so a failure afterwards leaves it empty or partly written.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sftp/client.h"
#include "util/result.h"

namespace velmoxia::sftp {

// Makes a folder and its missing parents. The path is trimmed, "\" becomes "/" and every trailing
// "/" goes; nothing is sent when that leaves "". One MKDIR of the whole path; when the server does
// not answer OK, one MKDIR per prefix, shortest first, each outcome ignored. Never fails: a folder
// that could not be made shows when the caller uses it.
[[nodiscard]] asio::awaitable<Result<void>> ensure_remote_dir_recursive(std::shared_ptr<SftpClient> sftp,
                                                                        std::string path);

// The same requests; answers the refusal of the whole-path MKDIR when it was refused (the caller
// checks afterwards whether the folder stands), nothing when it was made at once or nothing was to
// be made.
[[nodiscard]] asio::awaitable<std::optional<std::string>> make_remote_dir_recursive(
    std::shared_ptr<SftpClient> sftp, std::string folder_form);

// Creates or empties the file, writes all of `bytes`, flushes (every WRITE acknowledged, then
// fsync@openssh.com when offered) and closes it (the CLOSE outcome ignored). Failures:
//   "Failed to create/open remote file '{}': {}"   (path, SFTP error)
//   "Failed to write content to remote file: {}"
//   "Failed to flush remote file: {}"
[[nodiscard]] asio::awaitable<Result<void>> write_remote_file_binary(std::shared_ptr<SftpClient> sftp,
                                                                     std::string remote_path,
                                                                     std::string bytes);

// Streams a local file to `remote_path`. When the remote OPEN fails, the remote parent folder (unless
// it is "", "." or "/") is made with ensure_remote_dir_recursive and the OPEN tried once more.
// Failures:
//   "Failed to open local file '{}': {}"                              (nothing sent)
//   "Failed to create remote file '{}' (initial error: {}): {}"       (both OPENs failed)
//   "Failed to stream file to '{}': {}"
//   "Failed to flush remote file '{}': {}"
[[nodiscard]] asio::awaitable<Result<void>> upload_local_to_remote_file(std::shared_ptr<SftpClient> sftp,
                                                                        std::filesystem::path local_path,
                                                                        std::string remote_path);

// Streams `remote_path` into a local file: parent folders made (failures ignored), the file created
// or emptied with mode 0666 less the umask. A partial local file stays on failure. Failures:
//   "Failed to open remote file '{}': {}"     (remote path, SFTP error)
//   "Failed to create local file '{}': {}"    (local path, OS error)
//   "Failed to stream remote file '{}': {}"   (remote path, SFTP or OS error)
//   "Failed to flush local file '{}': {}"     (local path, OS error)
[[nodiscard]] asio::awaitable<Result<void>> download_remote_to_local_file(std::shared_ptr<SftpClient> sftp,
                                                                          std::string remote_path,
                                                                          std::filesystem::path local_path);

}  // namespace velmoxia::sftp
