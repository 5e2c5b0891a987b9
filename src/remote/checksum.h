// The MD5 or SHA-256 digest of one remote file. The server is asked first (md5sum or md5,
// sha256sum or shasum, in one shell line); when that gives no digest for any reason (the tools
// missing or failing, no output, slower than kRemoteChecksumLimit) the file is read over the
// session's SFTP channel and digested here, whatever its size, in a memory bound that does not grow
// with it. Nothing is logged.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sftp/client.h"
#include "ssh/exec.h"
#include "ssh/session.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::chrono::seconds kRemoteChecksumLimit{60};  // the server's own digest
inline constexpr std::size_t kRemoteDigestChunk = 65'536;        // bytes per READ of the SFTP route

enum class ChecksumAlgorithm { Md5, Sha256 };

// MD5 for "md5" in any ASCII letter case, SHA-256 for every other text (the empty one included).
[[nodiscard]] ChecksumAlgorithm checksum_algorithm_from(std::string_view algorithm);

// "md5sum -- '{path}' 2>/dev/null || md5 -q -- '{path}' 2>/dev/null", or for SHA-256
// "sha256sum -- '{path}' 2>/dev/null || shasum -a 256 -- '{path}' 2>/dev/null".
[[nodiscard]] std::string remote_checksum_command(ChecksumAlgorithm algorithm, std::string_view path);

// The server's digest: the first word of the output without its leading backslashes (md5sum marks
// a line whose name it had to escape that way), as printed, taken only from a run that exited with
// status 0 and only when it is a digest of that algorithm: 32 (MD5) or 64 (SHA-256) hexadecimal
// digits. The output is standard output and error together, so anything a login shell prints first
// ("stty: 'standard input': Inappropriate ioctl for device") would otherwise become the answer.
[[nodiscard]] std::optional<std::string> server_digest(const Result<ssh::ExecResult>& run,
                                                       ChecksumAlgorithm algorithm);

// Reads the file front to back over SFTP and digests it; lower-case hexadecimal. Failures:
//   "Failed to open remote file '{}': {}"   (path, SFTP error)
//   "Failed to read remote file: {}"
[[nodiscard]] asio::awaitable<Result<std::string>> sftp_file_digest(std::shared_ptr<SftpClient> sftp,
                                                                    std::string path,
                                                                    ChecksumAlgorithm algorithm);

// The digest of `path` (trimmed, "\" turned into "/") on an SSH session: the server's answer, else
// the SFTP route, whose failures (the SFTP channel's own open text included) are the answer.
[[nodiscard]] asio::awaitable<Result<std::string>> remote_checksum(std::shared_ptr<ssh::SshSession> session,
                                                                   std::string path, std::string algorithm);

}  // namespace velmoxia::sftp
