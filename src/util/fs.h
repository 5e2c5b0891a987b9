// File helpers for the program's own data files.
//
// `atomic_replace` never leaves a half-written target: readers see the old content or the new, even
// if the program dies midway. It writes a temporary file beside the target (same folder, so the
// rename stays on one file system), flushes it to disk and renames it over the target. The folder
// must exist; callers that want it created do so first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoxia {

// The operating system's text for an errno value as the program shows it:
// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int errno_value);

// Replaces `target` with `content`. The temporary file is ".<name>.tmp-<8 random hex digits>" in the
// target's folder, created new (never an existing file) with the default mode, and removed again on
// any failure. Fails with "Failed to write temporary file '{}': {}" (temporary path, cause) when it
// cannot be created, written or flushed, or "Failed to atomically replace '{}': {}" (target, cause)
// when the rename fails; the cause is os_error_text.
Result<void> atomic_replace(const std::filesystem::path& target, std::string_view content);

// The whole content of `path`, or nothing when it does not exist. Any other failure (no permission,
// a folder, a read error) gives the bare os_error_text, for the caller to put into its own sentence.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace velmoxia
