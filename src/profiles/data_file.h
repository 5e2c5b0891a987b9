// The program's private data files in the application-data directory: where they are, and how one
// is replaced without ever leaving a half-written or empty file behind.
//
// The application-data directory holds saved profiles and the encrypted vault, so it is kept to its
// owner (0700) and the files written here are 0600.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/app_handle.h"
#include "util/result.h"

namespace velmoxia::profiles {

inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// <application-data directory>/<name>. Creates the directory (and missing parents) when it is not
// there, and takes group and other access away from it. Fails with "Failed to get app data
// directory: {}" when the handle names no directory, "Failed to create app data directory: {}" (the
// system's text) when it cannot be made.
Result<std::filesystem::path> get_app_data_file(const AppHandle& app, std::string_view name);

// Replaces `path` with `bytes`: writes ".<file name>.tmp" beside it (mode 0600), flushes it to disk,
// renames it over the target and flushes the folder. Creates a missing parent folder first ("Failed
// to create parent directory: {}"). A failed write gives "Failed to write temporary file '{}': {}"
// and leaves the temporary file; a failed rename removes it and gives "Failed to atomically replace
// '{}': {}". Callers serialise writes to one target (the temporary name is fixed).
Result<void> atomic_write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path` in place (created 0600 or truncated); the system's text on failure.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// A path as the error texts show it: bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

}  // namespace velmoxia::profiles
