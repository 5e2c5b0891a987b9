// Private keys given as their numbers, and their OpenSSH private-key container.
//
// The key readers for formats libssh cannot use as they are (PuTTY files, PEM keys read through
// OpenSSL) turn the key into these parts and then into the unencrypted "openssh-key-v1" container,
// which libssh imports and signs with. Every part of a private key is secret and kept in
// SecretBytes.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "ssh/wire.h"

namespace velmoxia::ssh {

// Unsigned big-endian magnitudes.
struct RsaKeyParts {
    std::string n, e;
    SecretBytes d, p, q, iqmp;  // iqmp = q^-1 mod p
};

struct Ed25519KeyParts {
    std::string public_key;  // 32 bytes
    SecretBytes seed;        // 32 bytes: the private half as RFC 8032 defines it
};

struct EcdsaKeyParts {
    std::string curve;         // "nistp256", "nistp384" or "nistp521"
    std::string public_point;  // uncompressed SEC1 point (0x04 || x || y)
    SecretBytes scalar;        // unsigned big-endian
};

using KeyParts = std::variant<RsaKeyParts, Ed25519KeyParts, EcdsaKeyParts>;

// "ssh-rsa", "ssh-ed25519" or "ecdsa-sha2-<curve>".
[[nodiscard]] std::string key_type_name(const KeyParts& parts);

// The public key in SSH wire format (what fingerprints are taken of).
[[nodiscard]] std::string public_key_blob(const KeyParts& parts);

// The key as "-----BEGIN OPENSSH PRIVATE KEY-----" text, unencrypted, with `comment`.
[[nodiscard]] SecretBytes openssh_private_key_text(const KeyParts& parts, std::string_view comment);

}  // namespace velmoxia::ssh
