// The FTP half of the remote file commands: what each command does when its session id names an
// FTP session. The FTP session engine fills these in with the operations of its session object
// (listing with one reconnect, PWD, NOOP, RETR/STOR, MKD, RNFR/RNTO, the staged copy, SITE CHMOD),
// each run on the blocking pool under the session's connection lock.
//
// Until that engine exists no FTP session can be opened; these answer the way a command answers an
// id that names no session ("Session '{}' not found", false for the ping).
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "state/session_handles.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::commands::ftp_route {

using Ftp = std::shared_ptr<ActiveFtpSession>;

// [folder, entries] as sftp_list_remote answers it.
[[nodiscard]] asio::awaitable<Result<Json>> list_dir(Ftp ftp, std::string path);
[[nodiscard]] asio::awaitable<Result<std::string>> canonicalize_path(Ftp ftp, std::string path);
// NOOP, and a silent reconnect when that fails.
[[nodiscard]] asio::awaitable<bool> ping(Ftp ftp);

[[nodiscard]] asio::awaitable<Result<std::string>> read_file_binary(Ftp ftp, std::string path);
[[nodiscard]] asio::awaitable<Result<void>> write_file_binary(Ftp ftp, std::string path, std::string bytes);

[[nodiscard]] asio::awaitable<Result<void>> create_file(Ftp ftp, std::string path, bool overwrite);
// Must fail when the folder does not stand afterwards, as the SFTP route does.
[[nodiscard]] asio::awaitable<Result<void>> create_dir(Ftp ftp, std::string path);
// Each path by itself in the order given; refusals ignored.
[[nodiscard]] asio::awaitable<Result<void>> ensure_dirs(Ftp ftp, std::vector<std::string> paths);

[[nodiscard]] asio::awaitable<Result<void>> rename(Ftp ftp, std::string old_path, std::string new_path);
[[nodiscard]] asio::awaitable<Result<void>> copy_file(Ftp ftp, std::string source, std::string destination);

[[nodiscard]] asio::awaitable<Result<void>> set_permissions(Ftp ftp, std::string path, std::uint32_t mode);

}  // namespace velmoxia::commands::ftp_route
