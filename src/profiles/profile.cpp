/*
 * Turns JSON into a `SavedConnectionProfile` and back. `parse_profile` picks a reader by the
 * value's shape, and both readers hand single values to `read_field`, so the object and positional
 * forms share the same type checks. A field's index in `kFields` ties the tables and the switch
 * together: it selects the member, and it tells `is_required` what may be left out. Reading stops
 * at the first refusal and returns its text. `read_profile_argument` runs both directions in turn
 * to give a partial profile its full form.
 */
#include "profiles/profile.h"

#include <fmt/format.h>

#include <array>

#include "util/json_fields.h"

namespace velmoxia::profiles {
namespace {

constexpr std::string_view kStruct = "struct SavedConnectionProfile";
// A new field needs this count, `kFields`, a case in `read_field` and a line in `to_json` changed
// together. Add it at the end: inserting it earlier shifts the positional form and the indexes in
// `is_required`. A name missing from `kFields` still compiles and leaves an empty entry.
constexpr std::size_t kFieldCount = 12;

// The fields in declaration order; the positional form follows it too.
constexpr std::array<std::string_view, kFieldCount> kFields = {
    "id",        "name",     "group",            "protocol",            "host",      "port",
    "username",  "auth_type", "key_path",        "has_saved_secret",    "default_remote_path",
    "created_at"};

using json_fields::invalid_type;
using json_fields::read_optional_string;
using json_fields::read_string;
using json_fields::read_unsigned;

// Field `index` (into kFields) of `profile` from `v`.
Result<void> read_field(std::size_t index, const Json& v, SavedConnectionProfile& profile) {
    auto take_string = [&](std::string& into) -> Result<void> {
        auto s = read_string(v);
        // The member is assigned after a successful read, so a refused value leaves it as it was.
        if (!s) return std::move(s).take_error();
        into = std::move(s).value();
        return {};
    };
    auto take_optional = [&](std::optional<std::string>& into) -> Result<void> {
        auto s = read_optional_string(v);
        if (!s) return std::move(s).take_error();
        into = std::move(s).value();
        return {};
    };
    switch (index) {
        case 0: return take_string(profile.id);
        case 1: return take_string(profile.name);
        case 2: return take_optional(profile.group);
        case 3: return take_string(profile.protocol);
        case 4: return take_string(profile.host);
        case 5: {
            // The type name goes into the refusal text, as in "expected u16"; keep it in step with
            // the template argument.
            auto port = read_unsigned<std::uint16_t>(v, "u16");
            if (!port) return std::move(port).take_error();
            profile.port = *port;
            return {};
        }
        case 6: return take_string(profile.username);
        case 7: return take_string(profile.auth_type);
        case 8: return take_optional(profile.key_path);
        case 9:
            if (!v.is_boolean()) return invalid_type(v, "a boolean");
            profile.has_saved_secret = v.get<bool>();
            return {};
        case 10: return take_optional(profile.default_remote_path);
        case 11: {
            auto at = read_unsigned<std::uint64_t>(v, "u64");
            if (!at) return std::move(at).take_error();
            profile.created_at = *at;
            return {};
        }
        default: return {};
    }
}

std::optional<std::size_t> field_index(std::string_view key) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i] == key) return i;
    }
    return std::nullopt;
}

// The indexes stand for `id`, `host` and `username` in `kFields`.
constexpr bool is_required(std::size_t index) { return index == 0 || index == 4 || index == 6; }

// Walks the keys in the order given, so the first bad key in that order decides the error; absent
// required fields are looked for after that. `key_order` may be null, but a known key it lists
// must exist in `value`, or `at` throws.
Result<SavedConnectionProfile> parse_object(const Json& value, const std::vector<std::string>* key_order) {
    std::vector<std::string> keys;
    if (key_order == nullptr) {
        for (const auto& item : value.items()) keys.push_back(item.key());
        key_order = &keys;
    }
    // The member initialisers supply the defaults, so a field that is not read keeps its own, such
    // as port 22.
    SavedConnectionProfile profile;
    std::array<bool, kFieldCount> seen{};
    for (const auto& key : *key_order) {
        const auto index = field_index(key);
        if (!index) continue;  // unknown keys are skipped
        // Tested before the value is read, so a repeat is refused even when its value is well
        // formed.
        if (seen[*index]) return fail(fmt::format("duplicate field `{}`", key));
        seen[*index] = true;
        auto read = read_field(*index, value.at(key), profile);
        if (!read) return std::move(read).take_error();
    }
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (is_required(i) && !seen[i]) return fail(fmt::format("missing field `{}`", kFields[i]));
    }
    return profile;
}

// Position decides the field. Seven values are the shortest array accepted, since `username` has
// index 6. With five, `port` keeps 22 and the loop then fails at index 6 with "invalid length 6";
// thirteen are refused before anything is read.
Result<SavedConnectionProfile> parse_array(const Json& value) {
    if (value.size() > kFieldCount) {
        return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    SavedConnectionProfile profile;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (i >= value.size()) {
            if (is_required(i)) {
                return fail(fmt::format("invalid length {}, expected {} with {} elements", i, kStruct,
                                        kFieldCount));
            }
            continue;
        }
        auto read = read_field(i, value[i], profile);
        if (!read) return std::move(read).take_error();
    }
    return profile;
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string default_protocol() { return "sftp"; }
std::string default_auth_type() { return "Password"; }

Result<SavedConnectionProfile> parse_profile(const Json& value, const std::vector<std::string>* key_order) {
    if (value.is_object()) return parse_object(value, key_order);
    if (value.is_array()) return parse_array(value);
    return invalid_type(value, kStruct);
}

Json to_json(const SavedConnectionProfile& p) {
    Json out = Json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["group"] = optional_json(p.group);
    out["protocol"] = p.protocol;
    out["host"] = p.host;
    out["port"] = p.port;
    out["username"] = p.username;
    out["auth_type"] = p.auth_type;
    out["key_path"] = optional_json(p.key_path);
    out["has_saved_secret"] = p.has_saved_secret;
    out["default_remote_path"] = optional_json(p.default_remote_path);
    out["created_at"] = p.created_at;
    return out;
}

// For example, an object with just `id`, `host` and `username` comes back with protocol "sftp",
// port 22 and a null `group`.
Result<Json> read_profile_argument(const Json& value) {
    auto profile = parse_profile(value);
    if (!profile) return std::move(profile).take_error();
    return to_json(*profile);
}

}  // namespace velmoxia::profiles
