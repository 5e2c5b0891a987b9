/*
 * Turns a JSON value into a filled-in SshConnectConfig, or into the text of the first reason to
 * refuse it, and turns a config back into JSON. The object and array forms both go through
 * read_field, which passes `auth` on to read_auth; there the tag picks the variant and
 * read_variant_value checks its content. Errors travel up as Result and each caller returns them
 * unchanged. read_connect_config chains the parser and to_json, so its answer has one shape
 * whichever form came in.
 */
#include "ssh/connect_config.h"

#include <fmt/format.h>

#include <limits>

#include "util/json_fields.h"

namespace velmoxia::ssh {
namespace {

constexpr std::string_view kVariants = "one of `Password`, `KeyFile`, `Agent`";

// With `secret` set, the text is built from the value's kind instead of the value itself. Pass
// true wherever the refused value may hold a password or passphrase.
Error invalid_type(const Json& v, std::string_view expected, bool secret = false) {
    return fail(fmt::format("invalid type: {}, expected {}",
                            secret ? std::string(describe_json_kind(v)) : describe_json_value(v), expected));
}

Error missing_field(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

Error invalid_length(std::size_t n, std::string_view expected) {
    return fail(fmt::format("invalid length {}, expected {}", n, expected));
}

using json_fields::read_string;
using json_fields::read_unsigned;

// The names must match exactly, case included. The caller supplies the expectation for a
// non-string tag because the object and array forms of `auth` word it differently.
Result<SshAuthMethod::Kind> read_variant(const Json& v, std::string_view expected_for_non_string) {
    if (!v.is_string()) return invalid_type(v, expected_for_non_string);
    const auto& name = v.get_ref<const std::string&>();
    if (name == "Password") return SshAuthMethod::Kind::Password;
    if (name == "KeyFile") return SshAuthMethod::Kind::KeyFile;
    if (name == "Agent") return SshAuthMethod::Kind::Agent;
    return fail(fmt::format("unknown variant `{}`, expected {}", name, kVariants));
}

// `value` is null when the variant's content is absent.
Result<SshAuthMethod> read_variant_value(SshAuthMethod::Kind kind, const Json* value) {
    SshAuthMethod auth;
    auth.kind = kind;
    switch (kind) {
        case SshAuthMethod::Kind::Password:
            // An absent value and a JSON null are refused differently: the null pointer gives
            // "missing field", while a JSON null gets past this check and fails the string test
            // below.
            if (value == nullptr) return missing_field("value");
            if (!value->is_string()) return invalid_type(*value, "a string", true);
            auth.password = value->get<std::string>();
            return auth;
        case SshAuthMethod::Kind::KeyFile: {
            if (value == nullptr) return missing_field("value");
            if (!value->is_object())
                return invalid_type(*value, "struct variant SshAuthMethod::KeyFile", true);
            // Keys in ascending order, as the reader meets them: passphrase before path.
            if (auto it = value->find("passphrase"); it != value->end() && !it->is_null()) {
                // Reached only for a passphrase that is present and not null; in the other cases
                // `auth.passphrase` stays unset. Because this comes before the path, an object
                // with the passphrase 5 and no path is refused for the passphrase.
                if (!it->is_string()) return invalid_type(*it, "a string", true);
                auth.passphrase = it->get<std::string>();
            }
            auto path = value->find("path");
            if (path == value->end()) return missing_field("path");
            if (!path->is_string()) return invalid_type(*path, "a string");
            auth.path = path->get<std::string>();
            return auth;
        }
        case SshAuthMethod::Kind::Agent:
            // Agent carries no content, so an absent value and a JSON null are both accepted.
            if (value != nullptr && !value->is_null()) {
                return invalid_type(*value, "unit variant SshAuthMethod::Agent", true);
            }
            return auth;
    }
    // Reached only if `kind` holds none of the enumerators; it gives every path a return value.
    return auth;
}

Result<SshAuthMethod> read_auth(const Json& v) {
    if (v.is_object()) {
        auto type = v.find("type");
        if (type == v.end()) return missing_field("type");
        auto kind = read_variant(*type, "string or map");
        if (!kind) return std::move(kind).take_error();
        auto value = v.find("value");
        // The pointer refers into `v`, which outlives the call; null stands for an absent key, not
        // for a JSON null.
        return read_variant_value(*kind, value == v.end() ? nullptr : &*value);
    }
    if (v.is_array()) {
        // The array form is exactly tag and content, so even Agent needs its second element:
        // ["Agent", null] is read, ["Agent"] is refused with length 1.
        if (v.size() < 2) return invalid_length(v.size(), "adjacently tagged enum SshAuthMethod");
        if (v.size() > 2) return invalid_length(v.size(), "fewer elements in array");
        auto kind = read_variant(v[0], "variant identifier");
        if (!kind) return std::move(kind).take_error();
        return read_variant_value(*kind, &v[1]);
    }
    return invalid_type(v, "adjacently tagged enum SshAuthMethod");
}

// Reads one field into `config`; `key` is its object key.
Result<void> read_field(std::string_view key, const Json& v, SshConnectConfig& config) {
    // A key that matches no branch leaves `config` untouched and counts as success, so a key added
    // to the tables in parse_connect_config needs a branch here too.
    if (key == "host" || key == "username" || key == "term") {
        auto s = read_string(v);
        if (!s) return std::move(s).take_error();
        (key == "host"       ? config.host
         : key == "username" ? config.username
                             : config.term) = std::move(s).value();
    } else if (key == "port") {
        auto port = read_unsigned<std::uint16_t>(v, "u16");
        if (!port) return std::move(port).take_error();
        config.port = *port;
    } else if (key == "cols" || key == "rows") {
        auto n = read_unsigned<std::uint32_t>(v, "u32");
        if (!n) return std::move(n).take_error();
        (key == "cols" ? config.cols : config.rows) = *n;
    } else if (key == "auth") {
        auto auth = read_auth(v);
        if (!auth) return std::move(auth).take_error();
        config.auth = std::move(auth).value();
    }
    return {};
}

}  // namespace

std::string default_term() { return "xterm-256color"; }

Result<SshConnectConfig> parse_connect_config(const Json& value) {
    SshConnectConfig config;
    // The struct leaves `term` empty, unlike `port`, `cols` and `rows`, so its default has to be
    // set before any field is read.
    config.term = default_term();
    if (value.is_object()) {
        // The fields in ascending order of their keys; the first refused value decides the reason.
        static constexpr std::string_view kSorted[] = {"auth", "cols", "host",    "port",
                                                       "rows", "term", "username"};
        // Looking up the known keys, instead of walking the object, means that unknown keys are
        // ignored.
        for (std::string_view key : kSorted) {
            auto it = value.find(key);
            if (it == value.end()) continue;
            if (auto r = read_field(key, *it, config); !r) return std::move(r).take_error();
        }
        // Runs after all present values were read, so a refused `port` is reported ahead of a
        // missing `host`. Several missing fields are reported in the order of this list, not in
        // key order.
        for (std::string_view key : {"host", "username", "auth"}) {
            if (!value.contains(key)) return missing_field(key);
        }
        return config;
    }
    if (value.is_array()) {
        static constexpr std::string_view kPositions[] = {"host", "port", "username", "auth",
                                                          "cols", "rows", "term"};
        const std::size_t n = value.size();
        // Checked before any element is read; it also keeps `i` within kPositions in the loop
        // below.
        if (n > 7) return invalid_length(n, "fewer elements in array");
        for (std::size_t i = 0; i < n; ++i) {
            if (auto r = read_field(kPositions[i], value[i], config); !r) return std::move(r).take_error();
        }
        // Position of the first required element the array does not reach (host, username, auth).
        for (std::size_t required : {0U, 2U, 3U}) {
            // The number reported is the position of the missing element, not the array's size.
            // One element passes position 0 and stops at 2 (username), giving "invalid length 2";
            // three elements stop at 3 (auth).
            if (n <= required) return invalid_length(required, "struct SshConnectConfig with 7 elements");
        }
        return config;
    }
    return invalid_type(value, "struct SshConnectConfig");
}

Json to_json(const SshConnectConfig& config) {
    Json auth = Json::object();
    switch (config.auth.kind) {
        case SshAuthMethod::Kind::Password:
            auth["type"] = "Password";
            auth["value"] = config.auth.password;
            break;
        case SshAuthMethod::Kind::KeyFile:
            auth["type"] = "KeyFile";
            // A missing passphrase is written as null, which the reader takes as none, so this
            // output can be parsed again with the same meaning.
            auth["value"] =
                Json{{"path", config.auth.path},
                     {"passphrase", config.auth.passphrase ? Json(*config.auth.passphrase) : Json(nullptr)}};
            break;
        case SshAuthMethod::Kind::Agent:
            auth["type"] = "Agent";
            break;
    }
    return Json{{"host", config.host}, {"port", config.port}, {"username", config.username}, {"auth", auth},
                {"cols", config.cols}, {"rows", config.rows}, {"term", config.term}};
}

Result<Json> read_connect_config(const Json& value) {
    auto config = parse_connect_config(value);
    if (!config) return std::move(config).take_error();
    return to_json(*config);
}

}  // namespace velmoxia::ssh
