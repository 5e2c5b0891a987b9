/*
 * Turns a request's JSON body into typed values by walking the command's declared specs in order.
 * Each value found is converted by its declared type, then checked as a path where the spec asks
 * for it, and the first refusal ends the reading. Values are stored at the same index as their
 * spec, and the accessors rely on that to find a value by its key. Optional arguments that were
 * not given hold an empty variant, which the has and opt_ accessors report as absent.
 */
#include <fmt/format.h>

#include <limits>
#include <utility>

#include "commands/command.h"
#include "util/path_limits.h"

namespace velmoxia {
namespace {

// A secret field's value is described by its kind only: a typed secret must never come back in an
// error or reach a log.
std::string describe(const Json& v, bool secret) {
    return secret ? std::string(describe_json_kind(v)) : describe_json_value(v);
}

std::string invalid_type(const Json& v, bool secret, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v, secret), expected);
}

// A number of the right kind but outside the range is an "invalid value"; anything else, such as
// 1.5 or the text "22", is an "invalid type". The bound is inclusive: for u16, 65535 passes and
// 65536 is refused.
Result<ArgValue> read_unsigned(const Json& v, const ArgSpec& spec, std::uint64_t max, std::string_view name) {
    // Values parsed from text keep non-negative integers unsigned; values built in code may not.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        const auto n = v.get<std::uint64_t>();
        if (n > max)
            return fail(fmt::format("invalid value: {}, expected {}", describe(v, spec.secret), name));
        // All three widths are stored as 64 bits, so one accessor serves them and the narrower
        // range is enforced only here.
        return ArgValue{n};
    }
    if (v.is_number_integer()) {  // negative
        return fail(fmt::format("invalid value: {}, expected {}", describe(v, spec.secret), name));
    }
    return fail(invalid_type(v, spec.secret, name));
}

Result<ArgValue> convert(const Json& v, const ArgSpec& spec) {
    switch (spec.type) {
        case ArgType::String:
            if (!v.is_string()) return fail(invalid_type(v, spec.secret, "a string"));
            return ArgValue{v.get<std::string>()};
        case ArgType::Bool:
            if (!v.is_boolean()) return fail(invalid_type(v, spec.secret, "a boolean"));
            return ArgValue{v.get<bool>()};
        case ArgType::U16:
            return read_unsigned(v, spec, std::numeric_limits<std::uint16_t>::max(), "u16");
        case ArgType::U32:
            return read_unsigned(v, spec, std::numeric_limits<std::uint32_t>::max(), "u32");
        case ArgType::U64:
            return read_unsigned(v, spec, std::numeric_limits<std::uint64_t>::max(), "u64");
        case ArgType::StringList: {
            if (!v.is_array()) return fail(invalid_type(v, spec.secret, "a sequence"));
            std::vector<std::string> items;
            items.reserve(v.size());
            for (const auto& item : v) {
                // One wrong item refuses the whole list, and the reason describes that item rather
                // than the list.
                if (!item.is_string()) return fail(invalid_type(item, spec.secret, "a string"));
                items.push_back(item.get<std::string>());
            }
            return ArgValue{std::move(items)};
        }
        case ArgType::Record: {
            // The reader is called without a null check, so a spec of type Record must carry one.
            auto record = spec.record(v);
            if (!record) return std::move(record).take_error();
            return ArgValue{std::move(record).value()};
        }
    }
    return fail("unsupported argument type");
}

// Why a path argument's value may not be used, or nothing.
std::optional<std::string> refuse_path(const ArgValue& value, PathKind kind) {
    if (kind == PathKind::None) return std::nullopt;
    const std::size_t limit = kind == PathKind::Local ? kLocalPathLimit : kRemotePathLimit;
    // Only text and lists of text are checked; a path kind on an argument of another type has no
    // effect.
    if (const auto* text = std::get_if<std::string>(&value)) return path_refusal(*text, limit);
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
        for (const auto& item : *list) {
            if (auto refused = path_refusal(item, limit)) return refused;
        }
    }
    return std::nullopt;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace

Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs,
                       const std::optional<Json>& body) {
    std::vector<ArgValue> values;
    values.reserve(specs.size());
    for (const ArgSpec& spec : specs) {
        if (!body) {
            return fail(invalid_args(
                spec.key, command,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            command, spec.key)));
        }
        const Json* found = nullptr;
        // A JSON body that is not an object holds no keys: required arguments are then reported
        // missing and optional ones count as absent.
        if (body->is_object()) {
            auto it = body->find(spec.key);
            if (it != body->end()) found = &*it;
        }
        // Null means absent only for an optional argument. For a required one it goes on to
        // convert, so a required string given null fails as a wrong type, not as a missing key.
        if (found == nullptr || (!spec.required && found->is_null())) {
            if (spec.required) {
                return fail(invalid_args(
                    spec.key, command, fmt::format("command {} missing required key {}", command, spec.key)));
            }
            // The placeholder keeps values in step with specs; skipping it would shift each later
            // argument onto the wrong key.
            values.emplace_back(std::monostate{});
            continue;
        }
        auto value = convert(*found, spec);
        if (!value) return fail(invalid_args(spec.key, command, value.error()));
        // The refusal goes out in its own words, without the "invalid args" wrapping that
        // conversion errors get.
        if (auto refused = refuse_path(*value, spec.path)) return fail(std::move(*refused));
        values.push_back(std::move(value).value());
    }
    return Args(specs, std::move(values));
}

// The specs are kept as a view, not copied, so the declared array must outlive this object.
Args::Args(std::span<const ArgSpec> specs, std::vector<ArgValue> values)
    : specs_(specs), values_(std::move(values)) {}

const ArgValue& Args::at(std::string_view key) const {
    for (std::size_t i = 0; i < specs_.size(); ++i) {
        if (specs_[i].key == key) return values_.at(i);
    }
    // Static because a reference is returned: a local would be gone by the time the caller reads
    // it.
    static const ArgValue kAbsent{};
    return kAbsent;
}

bool Args::has(std::string_view key) const { return !std::holds_alternative<std::monostate>(at(key)); }

// std::get throws std::bad_variant_access when the argument is absent or of another kind, so this
// form suits required arguments. The reference points into this object and lasts no longer than
// it.
const std::string& Args::string(std::string_view key) const { return std::get<std::string>(at(key)); }

// The opt_ accessors never throw for an absent value; they answer nothing for it, and likewise for
// a value of another kind, and otherwise return a copy.
std::optional<std::string> Args::opt_string(std::string_view key) const {
    if (const auto* s = std::get_if<std::string>(&at(key))) return *s;
    return std::nullopt;
}

bool Args::boolean(std::string_view key) const { return std::get<bool>(at(key)); }

std::optional<bool> Args::opt_boolean(std::string_view key) const {
    if (const auto* b = std::get_if<bool>(&at(key))) return *b;
    return std::nullopt;
}

std::uint64_t Args::number(std::string_view key) const { return std::get<std::uint64_t>(at(key)); }

std::optional<std::uint64_t> Args::opt_number(std::string_view key) const {
    if (const auto* n = std::get_if<std::uint64_t>(&at(key))) return *n;
    return std::nullopt;
}

const std::vector<std::string>& Args::strings(std::string_view key) const {
    return std::get<std::vector<std::string>>(at(key));
}

std::optional<std::vector<std::string>> Args::opt_strings(std::string_view key) const {
    if (const auto* v = std::get_if<std::vector<std::string>>(&at(key))) return *v;
    return std::nullopt;
}

const Json& Args::record(std::string_view key) const { return std::get<Json>(at(key)); }

}  // namespace velmoxia
