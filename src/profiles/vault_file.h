// "vault.json": the page's encrypted vault document, stored and returned as the exact text the page
// sent. Its secrets are never decrypted here.
//
// One safeguard looks at the text without reading secrets: before a save replaces a file that the
// page could not have opened as a vault (not UTF-8, not JSON, or no `version`, `salt` and `check`),
// the old bytes are kept in "vault.json.bak", so a new vault set up over an unreadable one never
// destroys the only copy of the user's secrets.
//
// The operations hold `profile_lock()` and block; run them on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "util/result.h"

namespace velmoxia::profiles {

inline constexpr std::string_view kVaultFileName = "vault.json";
inline constexpr std::string_view kVaultBackupFileName = "vault.json.bak";

// True when `text` is what the page accepts as a vault document.
[[nodiscard]] bool is_vault_document(std::string_view text);

// The stored text (empty included), or nothing when there is no file. "Failed to read vault file: {}".
Result<std::optional<std::string>> load_vault_file(const AppHandle& app);
Result<void> save_vault_file(const AppHandle& app, std::string_view content);
// Removes the file when there is one; a failed removal is ignored.
Result<void> delete_vault_file(const AppHandle& app);

}  // namespace velmoxia::profiles
