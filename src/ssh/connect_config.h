// The settings of "ssh_connect": what to connect to and how to log in.
//
// The reader accepts the object form the page sends and the positional array form, and refuses
// anything else with the reasons the page shows after "invalid args `config` for command
// `ssh_connect`: ". The password and the passphrase are secrets: a refused value inside `auth` is
// described by its kind only, never echoed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velmoxia::ssh {

struct SshAuthMethod {
    enum class Kind { Password, KeyFile, Agent };
    Kind kind = Kind::Agent;
    std::string password;                   // Password
    std::string path;                       // KeyFile
    std::optional<std::string> passphrase;  // KeyFile; null and absent both mean none
};

struct SshConnectConfig {
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    SshAuthMethod auth;
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::string term;
};

[[nodiscard]] std::string default_term();  // "xterm-256color"

Result<SshConnectConfig> parse_connect_config(const Json& value);

// The record in its object form with every default filled in (secrets included: never log it).
[[nodiscard]] Json to_json(const SshConnectConfig& config);

// Argument reader for the command table: parse, then answer the normalised object form.
Result<Json> read_connect_config(const Json& value);

}  // namespace velmoxia::ssh
