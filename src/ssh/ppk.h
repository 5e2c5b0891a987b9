// PuTTY private-key files (".ppk"), versions 2 and 3, read by our own code (libssh has no reader).
//
// Version 2: unencrypted or AES-256-CBC with a key made by SHA-1 from the passphrase, HMAC-SHA-1
// over the file's fields. Version 3: unencrypted or AES-256-CBC with key, IV and MAC key made by
// Argon2 (d, i or id) from the passphrase and the file's salt, HMAC-SHA-256. The MAC is checked
// before anything of the key is used, so a wrong passphrase is told apart from a broken file.
// Algorithms: ssh-rsa, ssh-ed25519, ecdsa-sha2-nistp256/384/521.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ssh/openssh_key.h"
#include "util/result.h"

namespace velmoxia::ssh {

struct PpkKey {
    std::string comment;
    KeyParts parts;
};

// True when `text` starts like a PuTTY key file ("PuTTY-User-Key-File-").
[[nodiscard]] bool looks_like_ppk(std::string_view text);

// Reads the file's text. The passphrase is used only when the file is encrypted. Errors are short
// lower-case causes ("the key is encrypted and needs a passphrase", "wrong passphrase or damaged
// key", "damaged key file (MAC mismatch)", ...) for the caller's sentence.
Result<PpkKey> read_ppk(std::string_view text, std::optional<std::string_view> passphrase);

}  // namespace velmoxia::ssh
