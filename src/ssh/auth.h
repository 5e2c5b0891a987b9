// User authentication on a connected session, and the private-key path rules.
//
// Exactly one method, the one the connect settings name: a password, a private-key file, or the SSH
// agent (refused: no agent is ever used). Progress and failure lines go out on "ssh:connect_log";
// the first failure ends the connect with one text. Secrets never reach a log line, an event or an
// error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "ssh/connect_config.h"
#include "ssh/session_io.h"
#include "util/result.h"

namespace velmoxia::ssh {

// "password", "private key" or "SSH agent", as in "Authenticating as '{}' ({})...".
[[nodiscard]] std::string_view auth_label(SshAuthMethod::Kind kind);

// The signature hashes an RSA key may sign with, and their attempt labels.
enum class RsaHash { Sha512, Sha256, Sha1 };
[[nodiscard]] std::string_view rsa_hash_label(RsaHash hash);  // "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"

// The order in which an RSA key is tried: the server's best hash when known, then SHA-512, SHA-256
// and SHA-1, each once.
[[nodiscard]] std::vector<RsaHash> rsa_hash_candidates(std::optional<RsaHash> server_best);

// Turns the key path the user typed or picked into the file to load: white space, then double
// quotes, then apostrophes trimmed at both ends; "~" and "~/" (or "~\") expanded with `home` (kept as
// typed when the home is unknown); a ".pub" path (any letter case) replaced by its private twin when
// that exists, announced with "Selected key had .pub extension; using matching private key '{}'".
// Fails with "No private key path provided" or the .pub-without-twin text.
Result<std::filesystem::path> resolve_private_key_path(std::string_view path, const AppHandle& app,
                                                       const std::optional<std::filesystem::path>& home);
// The same with the user's home directory.
Result<std::filesystem::path> resolve_private_key_path(std::string_view path, const AppHandle& app);

// Runs on the I/O thread after the host key was accepted. `config.username` is sent untrimmed.
Result<void> authenticate(IoLoop& loop, const AppHandle& app, const SshConnectConfig& config);

}  // namespace velmoxia::ssh
