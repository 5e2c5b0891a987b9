// One saved connection, `SavedConnectionProfile`, and its JSON form.
//
// Written, it is always an object with the twelve keys in declaration order (absent optional values
// as null). Read, it is either such an object, keys in any order, unknown keys ignored and a known key
// given twice refused, or the positional form: an array of the twelve values in declaration order, of
// which `id`, `host` and `username` are required and later values may be left off. Missing optional
// keys take the defaults noted below. Refusals are one sentence in the JSON reader's style
// ("missing field `host`", "duplicate field `id`", "invalid value: integer `70000`, expected u16").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmoxia::profiles {

[[nodiscard]] std::string default_protocol();   // "sftp"
[[nodiscard]] std::string default_auth_type();  // "Password"

struct SavedConnectionProfile {
    std::string id;                                  // required
    std::string name;                                // ""
    std::optional<std::string> group;                // null: ungrouped
    std::string protocol = default_protocol();       // "sftp", "ftp" or "ftps"; stored as given
    std::string host;                                // required
    std::uint16_t port = 22;
    std::string username;                            // required
    std::string auth_type = default_auth_type();     // "Password" or "KeyFile"
    std::optional<std::string> key_path;
    bool has_saved_secret = false;
    std::optional<std::string> default_remote_path;
    std::uint64_t created_at = 0;                    // UNIX seconds; 0 is stamped on save

    bool operator==(const SavedConnectionProfile&) const = default;
};

// Reads one profile. `key_order`, when given, lists the object's keys as they stood in the text,
// repeats included (a parsed Json keeps only one of each); without it repeats cannot be seen.
Result<SavedConnectionProfile> parse_profile(const Json& value,
                                             const std::vector<std::string>* key_order = nullptr);

// The object form, twelve keys in order.
[[nodiscard]] Json to_json(const SavedConnectionProfile& profile);

// Argument reader for the command table: parse, then answer the object form with defaults filled in.
Result<Json> read_profile_argument(const Json& value);

}  // namespace velmoxia::profiles
