// "saved_connections.json": the user's saved connections, read anew by every operation (there is
// no copy in memory), and the operations the profile commands call.
//
// The file is a JSON array of `SavedConnectionProfile` objects in list order, written with a
// two-space indent and no final line feed ("[]" when empty). A file that does not parse is never
// changed here: each operation that meets it copies its bytes to "saved_connections.json.bak" and
// fails with "Corrupt profiles file '{}': {}", until the user repairs or removes it.
//
// Every operation on either data file (these and the vault file's) holds `profile_lock()` from its
// first step to its return, so read-modify-write sequences never interleave. The operations block
// (file access, fsync): run them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "profiles/keychain.h"
#include "profiles/profile.h"
#include "util/clock.h"
#include "util/result.h"

namespace velmoxia::profiles {

inline constexpr std::string_view kProfilesFileName = "saved_connections.json";

// The process-wide lock of both data files.
[[nodiscard]] std::mutex& profile_lock();

// The profiles in `text` (a JSON array, white space around it allowed), or the JSON reader's reason.
Result<std::vector<SavedConnectionProfile>> parse_profiles_text(std::string_view text);

// The file's profiles: none when it does not exist or holds only white space. "Failed to read
// profiles file: {}"; "Corrupt profiles file '{}': {}" after the backup copy.
Result<std::vector<SavedConnectionProfile>> load_profiles_from_path(const std::filesystem::path& path);

// The text the file holds for `profiles`.
[[nodiscard]] std::string profiles_file_text(const std::vector<SavedConnectionProfile>& profiles);

struct ProfileStore {
    const AppHandle& app;
    const KeychainManager& keychain = default_keychain();
    WallClock clock = {};  // empty: the system clock

    Result<std::vector<SavedConnectionProfile>> load_profiles() const;
    // Inserts or replaces (the first with the same id, in place). A non-blank secret goes to the
    // credential store and marks the profile when the store kept it; a blank one clears the mark
    // and the stored entry; none keeps the mark as sent. `created_at` 0 becomes now.
    Result<SavedConnectionProfile> save_profile(SavedConnectionProfile profile,
                                                const std::optional<std::string>& secret) const;
    // Removes every profile with the id (and its stored secret); rewrites the file in any case.
    Result<void> delete_profile(std::string_view id) const;
    // "Profile not found: {}" when no profile has the id; the name is stored trimmed.
    Result<SavedConnectionProfile> rename_profile(std::string_view id, std::string_view new_name) const;
    // Profiles whose group equals `old_name` exactly get `new_name` trimmed (ungrouped when that is
    // empty); the number changed. The file is rewritten in any case.
    Result<std::uint64_t> rename_group(std::string_view old_name, std::string_view new_name) const;
};

}  // namespace velmoxia::profiles
