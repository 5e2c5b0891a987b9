/*
 * Keeps the list of saved connections in one JSON file and changes it by reading the whole list,
 * editing it in memory and writing it all back. The `ProfileStore` methods take `profile_lock()`,
 * find the path, load through `load_profiles_from_path` and, for changes, finish with
 * `write_list`. A load error ends an operation before the write, so an unreadable list is not
 * replaced by a new one. `save_profile` and `delete_profile` also keep the credential store in
 * step with the list.
 */
#include "profiles/profiles_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/log.h"
#include "profiles/data_file.h"
#include "util/fs.h"
#include "util/text.h"

namespace velmoxia::profiles {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "app_lib::profiles";

// nlohmann's parse errors begin with "[json.exception.parse_error.101] "; the rest is the reason.
std::string parse_error_text(const std::string& what) {
    // The search finds the first "] ", and the 2 skips both characters: "[json.exception.x] bad"
    // gives "bad". Text without the prefix or the closing bracket is returned whole.
    if (what.starts_with("[json.exception.")) {
        if (const auto end = what.find("] "); end != std::string::npos) return what.substr(end + 2);
    }
    return what;
}

bool is_blank(std::string_view text) { return unicode_trim(text).empty(); }

// Takes no lock itself: the callers already hold `profile_lock()`.
Result<std::vector<SavedConnectionProfile>> read_list(const fs::path& path) {
    return load_profiles_from_path(path);
}

Result<void> write_list(const fs::path& path, const std::vector<SavedConnectionProfile>& profiles) {
    return atomic_write_file(path, profiles_file_text(profiles));
}

}  // namespace

// The local static is built on first use, which C++ makes thread-safe. The mutex is not recursive,
// so an operation that holds it must not call another `ProfileStore` method; that is why they
// share `read_list` and `write_list` instead.
std::mutex& profile_lock() {
    static std::mutex kLock;
    return kLock;
}

Result<std::vector<SavedConnectionProfile>> parse_profiles_text(std::string_view text) {
    // The keys of each profile object as they stand in the text, repeats included: a parsed value
    // keeps one of each, and a repeated field must be refused. Depth 0 is the list, 1 a profile, 2
    // the profile's keys. A repeated key is dropped while parsing, so the first value stays.
    std::map<std::size_t, std::vector<std::string>> key_orders;
    // Index of the list element being parsed. It moves on when an element at depth 1 is complete,
    // be it a scalar, object or array, so it matches the index used on `value` below.
    std::size_t element = 0;
    auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        if (depth == 1 && (event == E::value || event == E::object_end || event == E::array_end)) {
            ++element;
        } else if (depth == 2 && event == E::key && parsed.is_string()) {
            auto& keys = key_orders[element];
            const auto& key = parsed.get_ref<const std::string&>();
            // For `[{"id":"a","id":"b"}]` the recorded keys are `id`, `id` while the parsed object
            // keeps "a". `parse_object` then meets the second `id` and refuses it. The key is
            // recorded before the callback returns false, or the repeat would be lost.
            const bool repeated = std::find(keys.begin(), keys.end(), key) != keys.end();
            keys.push_back(key);
            return !repeated;
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), on_event);
    } catch (const Json::exception& e) {
        return fail(parse_error_text(e.what()));
    }
    if (!value.is_array()) {
        return fail(fmt::format("invalid type: {}, expected a sequence", describe_json_value(value)));
    }
    std::vector<SavedConnectionProfile> profiles;
    profiles.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto keys = key_orders.find(i);
        // An element without recorded keys, such as `{}` or a positional array, passes null, and
        // `parse_profile` then works from the value alone.
        auto profile = parse_profile(value[i], keys == key_orders.end() ? nullptr : &keys->second);
        if (!profile) return std::move(profile).take_error();
        profiles.push_back(std::move(profile).value());
    }
    return profiles;
}

Result<std::vector<SavedConnectionProfile>> load_profiles_from_path(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::vector<SavedConnectionProfile>();

    auto content = read_file_if_exists(path);
    if (!content) return fail(fmt::format("Failed to read profiles file: {}", content.error()));
    // The file can vanish between the `stat` and the read; that too counts as an empty list.
    if (!content->has_value()) return std::vector<SavedConnectionProfile>();
    const std::string& text = **content;
    if (!decode_utf8_strict(text)) {
        return fail("Failed to read profiles file: stream did not contain valid UTF-8");
    }
    // Blank text is not valid JSON, so it has to be caught before the parser would report it as
    // corrupt.
    if (is_blank(text)) return std::vector<SavedConnectionProfile>();

    auto parsed = parse_profiles_text(text);
    if (parsed) return parsed;

    fs::path backup = path;
    // Replaces ".json" by ".json.bak", so "saved_connections.json" becomes
    // "saved_connections.json.bak" in the same folder.
    backup.replace_extension("json.bak");
    log::error(kLog, "Failed to parse profiles file '{}': {}. Backing up corrupt file to '{}'",
               display_path(path), parsed.error(), display_path(backup));
    // The result is dropped so that the caller gets the parse error, whether or not the copy was
    // made. The original file is left alone.
    static_cast<void>(write_private_file(backup, text));
    return fail(fmt::format("Corrupt profiles file '{}': {}", display_path(path), parsed.error()));
}

std::string profiles_file_text(const std::vector<SavedConnectionProfile>& profiles) {
    Json list = Json::array();
    for (const auto& profile : profiles) list.push_back(to_json(profile));
    return to_pretty_json_text(list);
}

Result<std::vector<SavedConnectionProfile>> ProfileStore::load_profiles() const {
    std::lock_guard guard(profile_lock());
    auto path = get_app_data_file(app, kProfilesFileName);
    if (!path) return std::move(path).take_error();
    return read_list(*path);
}

Result<SavedConnectionProfile> ProfileStore::save_profile(SavedConnectionProfile profile,
                                                          const std::optional<std::string>& secret) const {
    std::lock_guard guard(profile_lock());
    auto path = get_app_data_file(app, kProfilesFileName);
    if (!path) return std::move(path).take_error();
    auto list = read_list(*path);
    // The list is loaded before the credential store is touched, so a corrupt file fails the save
    // with the stored secret unchanged.
    if (!list) return std::move(list).take_error();

    if (secret) {
        if (!is_blank(*secret)) {
            auto stored = keychain.set_secret(profile.id, *secret);
            // Returns before the write, so the list does not change when the store reports an
            // error.
            if (!stored) return std::move(stored).take_error();
            // A store that keeps nothing leaves the mark as the page sent it.
            if (*stored) profile.has_saved_secret = true;
        } else {
            profile.has_saved_secret = false;
            static_cast<void>(keychain.delete_secret(profile.id));
        }
    }
    // Set before the profile is copied into the list, so the file and the returned profile carry
    // the same time.
    if (profile.created_at == 0) profile.created_at = clock ? unix_seconds(clock()) : unix_seconds_now();

    auto& profiles = *list;
    // A match is overwritten whole and keeps its place in the list; a new id goes to the end.
    auto same = std::find_if(profiles.begin(), profiles.end(),
                             [&](const SavedConnectionProfile& p) { return p.id == profile.id; });
    if (same != profiles.end()) {
        *same = profile;
    } else {
        profiles.push_back(profile);
    }
    if (auto written = write_list(*path, profiles); !written) return std::move(written).take_error();
    return profile;
}

Result<void> ProfileStore::delete_profile(std::string_view id) const {
    std::lock_guard guard(profile_lock());
    // The outcome is ignored, so a failure in the credential store does not keep the profile in
    // the list.
    static_cast<void>(keychain.delete_secret(id));
    auto path = get_app_data_file(app, kProfilesFileName);
    if (!path) return std::move(path).take_error();
    auto list = read_list(*path);
    if (!list) return std::move(list).take_error();
    std::erase_if(*list, [&](const SavedConnectionProfile& p) { return p.id == id; });
    return write_list(*path, *list);
}

Result<SavedConnectionProfile> ProfileStore::rename_profile(std::string_view id,
                                                            std::string_view new_name) const {
    std::lock_guard guard(profile_lock());
    auto path = get_app_data_file(app, kProfilesFileName);
    if (!path) return std::move(path).take_error();
    auto list = read_list(*path);
    if (!list) return std::move(list).take_error();
    auto it = std::find_if(list->begin(), list->end(), [&](const SavedConnectionProfile& p) { return p.id == id; });
    if (it == list->end()) return fail(fmt::format("Profile not found: {}", id));
    it->name = unicode_trim(new_name);
    // Copied for the caller, who receives it if the write succeeds; until then the new name exists
    // just in memory.
    SavedConnectionProfile changed = *it;
    if (auto written = write_list(*path, *list); !written) return std::move(written).take_error();
    return changed;
}

Result<std::uint64_t> ProfileStore::rename_group(std::string_view old_name, std::string_view new_name) const {
    std::lock_guard guard(profile_lock());
    auto path = get_app_data_file(app, kProfilesFileName);
    if (!path) return std::move(path).take_error();
    auto list = read_list(*path);
    if (!list) return std::move(list).take_error();
    // Only the new name is trimmed. Renaming "Lab" to " Work " stores "Work", and renaming it to
    // blanks leaves those profiles without a group.
    const std::string trimmed = unicode_trim(new_name);
    const std::optional<std::string> target =
        trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    std::uint64_t count = 0;
    for (auto& profile : *list) {
        // A profile with no group is not matched, even when `old_name` is empty.
        if (profile.group && *profile.group == old_name) {
            profile.group = target;
            ++count;
        }
    }
    if (auto written = write_list(*path, *list); !written) return std::move(written).take_error();
    return count;
}

}  // namespace velmoxia::profiles
