// The private-key reader and the key facts the connect flow needs (algorithm name, fingerprint).
//
// Formats read: the OpenSSH private-key format (plain or passphrase-protected), PEM PKCS#1 RSA keys
// (also AES-128-CBC encrypted ones), PKCS#8 keys plain and encrypted, PEM SEC1 EC keys, and PuTTY
// .ppk files of versions 2 and 3. OpenSSH keys go to libssh as they are; every other format is read
// here (PEM through OpenSSL, PuTTY by our own reader) and handed to libssh as an unencrypted
// OpenSSH key made in memory. That way libssh always gets a key it can sign with: it imports an
// OpenSSL-made PKCS#8 Ed25519 key, but then fails to sign with it.
//
// Nothing here prompts for a passphrase, and no error text carries key material or the passphrase.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/libssh_handles.h"
#include "util/result.h"

namespace velmoxia::ssh {

struct LoadedKey {
    KeyHandle key;          // the private key, ready for libssh
    std::string algorithm;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    bool is_rsa = false;
};

// Reads a private key file; `passphrase` unlocks an encrypted one. The error is the reader's own
// cause ("No such file or directory (os error 2)", "the key is encrypted and needs a passphrase",
// "wrong passphrase or damaged key", "the file holds a public key, not a private key", ...).
Result<LoadedKey> load_private_key(const std::filesystem::path& path,
                                   std::optional<std::string_view> passphrase);

// The same from the file's content.
Result<LoadedKey> load_private_key_text(std::string_view text, std::optional<std::string_view> passphrase);

// The key's SSH algorithm name; a certificate answers the name of the key inside it.
[[nodiscard]] std::string key_algorithm_name(ssh_key key);

// "SHA256:" and the unpadded Base64 of the SHA-256 digest of the public key blob, as OpenSSH shows it.
Result<std::string> sha256_fingerprint(ssh_key key);

}  // namespace velmoxia::ssh
