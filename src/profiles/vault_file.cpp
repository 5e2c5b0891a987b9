/*
 * Loads, saves and deletes the vault text as opaque bytes, under the same lock as the profile
 * list. Loading checks the encoding but not the structure. Saving first passes the old file
 * through `keep_unreadable_vault`, which uses `is_vault_document` to decide whether a copy is
 * wanted, and then replaces it.
 */
#include "profiles/vault_file.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "base/log.h"
#include "profiles/data_file.h"
#include "profiles/profiles_file.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/text.h"

namespace velmoxia::profiles {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "app_lib::profiles";

bool stat_ok(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A key holding null counts as missing.
bool has_value(const Json& document, const char* key) {
    auto it = document.find(key);
    return it != document.end() && !it->is_null();
}

// Keeps a non-empty file the page could not open before it is replaced.
void keep_unreadable_vault(const fs::path& path) {
    auto current = read_file_if_exists(path);
    // A file that is absent, unreadable or empty offers no bytes to keep.
    if (!current || !current->has_value() || (*current)->empty()) return;
    if (is_vault_document(**current)) return;
    const fs::path backup = path.parent_path() / std::string(kVaultBackupFileName);
    if (auto kept = write_private_file(backup, **current); !kept) {
        log::warn(kLog, "Could not keep the unreadable vault file as '{}': {}", display_path(backup),
                  kept.error());
        return;
    }
    log::warn(kLog, "The vault file '{}' could not be opened as a vault; kept it as '{}'", display_path(path),
              display_path(backup));
}

}  // namespace

// Checks presence, not types or contents: `{"version":1,"salt":"x","check":null}` is refused for
// its null, while a number as `salt` would pass. The tests run in this order because the key
// lookups need a parsed object.
bool is_vault_document(std::string_view text) {
    if (!decode_utf8_strict(text)) return false;
    auto document = parse_json(text);
    return document && document->is_object() && has_value(*document, "version") &&
           has_value(*document, "salt") && has_value(*document, "check");
}

Result<std::optional<std::string>> load_vault_file(const AppHandle& app) {
    std::lock_guard guard(profile_lock());
    auto path = get_app_data_file(app, kVaultFileName);
    if (!path) return std::move(path).take_error();
    if (!stat_ok(*path)) return std::optional<std::string>();
    auto content = read_file_if_exists(*path);
    if (!content) return fail(fmt::format("Failed to read vault file: {}", content.error()));
    if (content->has_value() && !decode_utf8_strict(**content)) {
        return fail("Failed to read vault file: stream did not contain valid UTF-8");
    }
    // An empty file yields an empty string, which callers can tell from the empty optional of an
    // absent file.
    return std::move(content).value();
}

Result<void> save_vault_file(const AppHandle& app, std::string_view content) {
    std::lock_guard guard(profile_lock());
    auto path = get_app_data_file(app, kVaultFileName);
    if (!path) return std::move(path).take_error();
    // Has to run before the write, while the old bytes are still there. The lock covers both
    // steps, so no other operation using it can change the file in between.
    keep_unreadable_vault(*path);
    return atomic_write_file(*path, content);
}

// An absent file counts as success, and a backup copy is left in place.
Result<void> delete_vault_file(const AppHandle& app) {
    std::lock_guard guard(profile_lock());
    auto path = get_app_data_file(app, kVaultFileName);
    if (!path) return std::move(path).take_error();
    if (stat_ok(*path)) static_cast<void>(::unlink(path->c_str()));
    return {};
}

}  // namespace velmoxia::profiles
