// Readers for the fields of a JSON record (a command's argument record, a stored profile), with the
// error texts every argument reader gives: "invalid type: <value>, expected <what>" and, for a
// number out of range or below zero, "invalid value: <value>, expected <what>".
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velmoxia::json_fields {

[[nodiscard]] inline Error invalid_type(const Json& v, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected));
}

[[nodiscard]] inline Result<std::string> read_string(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

// null is no value; anything else must be a string.
[[nodiscard]] inline Result<std::optional<std::string>> read_optional_string(const Json& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return invalid_type(v, "a string");
    return std::optional<std::string>(v.get<std::string>());
}

// A whole number from 0 to T's largest; `name` is how the texts call the type ("u16", "u32").
template <class T>
[[nodiscard]] Result<T> read_unsigned(const Json& v, std::string_view name) {
    const bool non_negative = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    if (non_negative) {
        const auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) {
            return fail(fmt::format("invalid value: {}, expected {}", describe_json_value(v), name));
        }
        return static_cast<T>(n);
    }
    if (v.is_number_integer())
        return fail(fmt::format("invalid value: {}, expected {}", describe_json_value(v), name));
    return invalid_type(v, name);
}

}  // namespace velmoxia::json_fields
