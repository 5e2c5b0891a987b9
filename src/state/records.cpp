/*
 * Converts folder pairing and external edit records to JSON objects and back. Writing puts down
 * every field, with null for an absent optional; reading goes through small typed readers, each of
 * which looks up one key, checks its type and only then fills its target. The two directions
 * depend on each other: a key left out on writing, or spelled differently on one side, makes the
 * whole record unreadable. A new field therefore has to be added to both functions of its record.
 */
#include "state/records.h"

namespace velmoxia {
namespace {

// Absence is written as an explicit null because read_optional_text refuses an object without the
// key.
Json optional_to_json(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_to_json(const std::optional<std::uint64_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Small readers that answer false instead of throwing on a missing key or a wrong type.
bool read_text(const Json& json, const char* key, std::string& out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_u64(const Json& json, const char* key, std::uint64_t& out) {
    auto it = json.find(key);
    // Only a number stored as unsigned passes, so -1 and 1.5 are refused rather than converted.
    if (it == json.end() || !it->is_number_unsigned()) return false;
    out = it->get<std::uint64_t>();
    return true;
}

bool read_bool(const Json& json, const char* key, bool& out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

bool read_optional_text(const Json& json, const char* key, std::optional<std::string>& out) {
    auto it = json.find(key);
    // A missing key and a null differ here: the first fails the read, the second succeeds and
    // empties `out`.
    if (it == json.end()) return false;
    if (it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool read_optional_u64(const Json& json, const char* key, std::optional<std::uint64_t>& out) {
    auto it = json.find(key);
    if (it == json.end()) return false;
    if (it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_number_unsigned()) return false;
    out = it->get<std::uint64_t>();
    return true;
}

bool read_text_list(const Json& json, const char* key, std::vector<std::string>& out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_array()) return false;
    // Items gather in a local list, so a bad one leaves `out` untouched: ["a", 3] fails at 3
    // without delivering "a". An empty array succeeds with an empty list.
    std::vector<std::string> items;
    items.reserve(it->size());
    for (const auto& item : *it) {
        if (!item.is_string()) return false;
        items.push_back(item.get<std::string>());
    }
    out = std::move(items);
    return true;
}

}  // namespace

Json DirWatcherPairing::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["session_id"] = session_id;
    out["local_dir"] = local_dir;
    out["remote_dir"] = remote_dir;
    out["enabled"] = enabled;
    out["ignore_patterns"] = ignore_patterns;
    out["last_sync_time"] = optional_to_json(last_sync_time);
    out["last_synced_file"] = optional_to_json(last_synced_file);
    out["status"] = status;
    out["error"] = optional_to_json(error);
    out["files_uploaded"] = files_uploaded;
    return out;
}

std::optional<DirWatcherPairing> DirWatcherPairing::from_json(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    DirWatcherPairing p;
    // The chain stops at the first reader that fails, leaving later fields at their defaults; the
    // half-filled record is then dropped, never returned. Only presence and type are checked:
    // extra keys are ignored, and any text passes as `status`.
    bool ok = read_text(json, "id", p.id) && read_text(json, "session_id", p.session_id) &&
              read_text(json, "local_dir", p.local_dir) && read_text(json, "remote_dir", p.remote_dir) &&
              read_bool(json, "enabled", p.enabled) &&
              read_text_list(json, "ignore_patterns", p.ignore_patterns) &&
              read_optional_u64(json, "last_sync_time", p.last_sync_time) &&
              read_optional_text(json, "last_synced_file", p.last_synced_file) &&
              read_text(json, "status", p.status) && read_optional_text(json, "error", p.error) &&
              read_u64(json, "files_uploaded", p.files_uploaded);
    if (!ok) return std::nullopt;
    return p;
}

Json ExternalEditInfo::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["session_id"] = session_id;
    out["remote_path"] = remote_path;
    out["local_path"] = local_path;
    out["filename"] = filename;
    out["last_synced_at"] = last_synced_at;
    out["status"] = status;
    out["error"] = optional_to_json(error);
    return out;
}

std::optional<ExternalEditInfo> ExternalEditInfo::from_json(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    ExternalEditInfo e;
    // Unlike a pairing's `last_sync_time`, `last_synced_at` is a plain number here, so null in it
    // refuses the record; `error` alone may be null.
    bool ok = read_text(json, "id", e.id) && read_text(json, "session_id", e.session_id) &&
              read_text(json, "remote_path", e.remote_path) && read_text(json, "local_path", e.local_path) &&
              read_text(json, "filename", e.filename) && read_u64(json, "last_synced_at", e.last_synced_at) &&
              read_text(json, "status", e.status) && read_optional_text(json, "error", e.error);
    if (!ok) return std::nullopt;
    return e;
}

}  // namespace velmoxia
