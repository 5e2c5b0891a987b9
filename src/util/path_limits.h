// What any path or name argument must satisfy before anything is done with it, local or remote.
//
// A NUL byte cannot stand in a path: the C calls that take a local path end it there (so
// "keep.txt\0x" would silently become "keep.txt"), and OpenSSH's sftp-server ends the whole SFTP
// channel on a request holding one. Very long paths are refused for the same reason: sftp-server
// exits on a path of about 256 KiB, and no local path may pass PATH_MAX.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmoxia {

inline constexpr std::size_t kLocalPathLimit = 4'096;    // bytes: PATH_MAX on Linux
inline constexpr std::size_t kRemotePathLimit = 32'768;  // bytes: far above any real remote path

inline constexpr std::string_view kNulInPath = "Invalid path: contains a NUL byte";

// Why `path` is refused: kNulInPath, or "Invalid path: longer than {limit} bytes"; nothing when it
// may be used.
[[nodiscard]] std::optional<std::string> path_refusal(std::string_view path, std::size_t limit);

}  // namespace velmoxia
