#include "ssh/ppk.h"

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/text.h"

namespace velmoxia::ssh {
namespace {

constexpr std::string_view kMagic = "PuTTY-User-Key-File-";

Error malformed(std::string_view what) { return fail(fmt::format("malformed PuTTY key file ({})", what)); }

// The file as "Name: value" header lines and the Base64 line blocks that follow a "-Lines" header.
class PpkLines {
  public:
    explicit PpkLines(std::string_view text) : rest_(text) {}

    // The next line without its line ending; nothing at the end of the text.
    std::optional<std::string_view> next_line() {
        if (rest_.empty()) return std::nullopt;
        const auto end = rest_.find('\n');
        auto line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    // The value of the next line, which must be the header `name`.
    Result<std::string_view> header(std::string_view name) {
        const auto line = next_line();
        if (!line) return malformed(fmt::format("missing {}", name));
        const auto colon = line->find(": ");
        if (colon == std::string_view::npos || line->substr(0, colon) != name) {
            return malformed(fmt::format("expected {}", name));
        }
        return line->substr(colon + 2);
    }

    // The value of the next line when it is the header `name`; otherwise the line stays unread.
    std::optional<std::string_view> optional_header(std::string_view name) {
        const auto saved = rest_;
        auto value = header(name);
        if (value) return *value;
        rest_ = saved;
        return std::nullopt;
    }

    // A "<name>-Lines: N" header and the N lines of Base64 after it, decoded.
    Result<SecretBytes> block(std::string_view name) {
        auto count_text = header(fmt::format("{}-Lines", name));
        if (!count_text) return std::move(count_text).take_error();
        unsigned count = 0;
        const auto [end, error] =
            std::from_chars(count_text->data(), count_text->data() + count_text->size(), count);
        if (error != std::errc() || end != count_text->data() + count_text->size() || count > 4096) {
            return malformed(fmt::format("bad {}-Lines", name));
        }
        SecretBytes joined;
        for (unsigned i = 0; i < count; ++i) {
            const auto line = next_line();
            if (!line) return malformed(fmt::format("{} lines cut short", name));
            joined.append(*line);
        }
        auto decoded = base64_decode(joined.view());
        if (!decoded) return malformed(fmt::format("bad Base64 in {} lines", name));
        return SecretBytes(std::move(*decoded));
    }

  private:
    std::string_view rest_;
};

std::optional<std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
        out += static_cast<char>(value);
    }
    return out;
}

Result<std::uint32_t> parse_u32(std::string_view text, std::string_view name) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return malformed(fmt::format("bad {}", name));
    return value;
}

struct Argon2Settings {
    argon2_type type = Argon2_id;
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
    std::string salt;
};

// Cipher key, IV and MAC key of an encrypted file.
struct FileKeys {
    SecretBytes cipher_key;  // 32 bytes
    std::string iv;          // 16 bytes
    SecretBytes mac_key;
};

SecretBytes sha1_of(std::string_view a, std::string_view b) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string digest(SHA_DIGEST_LENGTH, '\0');
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1) {
        digest.assign(SHA_DIGEST_LENGTH, '\0');  // a MAC check against this fails, as it should
    }
    return SecretBytes(std::move(digest));
}

FileKeys version2_keys(std::string_view passphrase, bool encrypted) {
    FileKeys keys;
    if (encrypted) {
        const auto first = sha1_of(std::string_view("\0\0\0\0", 4), passphrase);
        const auto second = sha1_of(std::string_view("\0\0\0\1", 4), passphrase);
        keys.cipher_key.append(first.view());
        keys.cipher_key.append(second.view().substr(0, 32 - first.size()));
        keys.iv.assign(16, '\0');
    }
    keys.mac_key = sha1_of("putty-private-key-file-mac-key", encrypted ? passphrase : std::string_view());
    return keys;
}

Result<FileKeys> version3_keys(std::string_view passphrase, const Argon2Settings& argon) {
    std::string derived(80, '\0');
    const int rc = argon2_hash(argon.passes, argon.memory_kib, argon.parallelism, passphrase.data(),
                               passphrase.size(), argon.salt.data(), argon.salt.size(), derived.data(),
                               derived.size(), nullptr, 0, argon.type, ARGON2_VERSION_13);
    SecretBytes all(std::move(derived));
    if (rc != ARGON2_OK) return fail(fmt::format("key derivation failed ({})", argon2_error_message(rc)));
    FileKeys keys;
    keys.cipher_key.append(all.view().substr(0, 32));
    keys.iv = std::string(all.view().substr(32, 16));
    keys.mac_key.append(all.view().substr(48, 32));
    return keys;
}

Result<SecretBytes> aes256_cbc_decrypt(const FileKeys& keys, std::string_view data) {
    if (data.size() % 16 != 0) return malformed("private block is not a whole number of cipher blocks");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    std::string plain(data.size() + 16, '\0');
    int written = 0;
    int final_written = 0;
    const bool ok = ctx &&
                    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(keys.cipher_key.view().data()),
                                       reinterpret_cast<const unsigned char*>(keys.iv.data())) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                                      reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                                        &final_written) == 1;
    SecretBytes out(std::move(plain));
    if (!ok) return fail("decryption failed");
    SecretBytes exact;
    exact.append(out.view().substr(0, static_cast<std::size_t>(written + final_written)));
    return exact;
}

std::string mac_of(bool version3, std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(version3 ? EVP_sha256() : EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

Result<KeyParts> key_parts(std::string_view algorithm, std::string_view public_blob,
                           std::string_view private_blob) {
    WireReader pub(public_blob);
    WireReader priv(private_blob);
    const auto blob_type = pub.string();
    if (!blob_type || *blob_type != algorithm) return malformed("public key does not match the algorithm");

    if (algorithm == "ssh-rsa") {
        const auto e = pub.mpint();
        const auto n = pub.mpint();
        const auto d = priv.mpint();
        const auto p = priv.mpint();
        const auto q = priv.mpint();
        const auto iqmp = priv.mpint();
        if (!e || !n || !d || !p || !q || !iqmp) return malformed("RSA key fields");
        RsaKeyParts rsa;
        rsa.e = std::string(*e);
        rsa.n = std::string(*n);
        rsa.d.append(*d);
        rsa.p.append(*p);
        rsa.q.append(*q);
        rsa.iqmp.append(*iqmp);
        return KeyParts(std::move(rsa));
    }
    if (algorithm == "ssh-ed25519") {
        const auto public_key = pub.string();
        const auto secret = priv.string();
        if (!public_key || public_key->size() != 32 || !secret || secret->size() > 32) {
            return malformed("Ed25519 key fields");
        }
        Ed25519KeyParts ed;
        ed.public_key = std::string(*public_key);
        // PuTTY writes the private half as a little-endian number, so high zero bytes may be missing.
        ed.seed.append(*secret);
        ed.seed.append(std::string(32 - secret->size(), '\0'));
        return KeyParts(std::move(ed));
    }
    if (algorithm.starts_with("ecdsa-sha2-")) {
        const auto curve = pub.string();
        const auto point = pub.string();
        const auto scalar = priv.mpint();
        if (!curve || "ecdsa-sha2-" + std::string(*curve) != algorithm || !point || !scalar) {
            return malformed("ECDSA key fields");
        }
        EcdsaKeyParts ec;
        ec.curve = std::string(*curve);
        ec.public_point = std::string(*point);
        ec.scalar.append(*scalar);
        return KeyParts(std::move(ec));
    }
    return fail(fmt::format("unsupported key algorithm '{}'", bounded(algorithm)));
}

}  // namespace

bool looks_like_ppk(std::string_view text) { return text.starts_with(kMagic); }

Result<PpkKey> read_ppk(std::string_view text, std::optional<std::string_view> passphrase) {
    PpkLines lines(text);
    const auto first = lines.next_line();
    if (!first || !first->starts_with(kMagic)) return fail("not a PuTTY key file");
    const auto colon = first->find(": ");
    if (colon == std::string_view::npos) return malformed("first line");
    const auto version_text = first->substr(kMagic.size(), colon - kMagic.size());
    const std::string algorithm(first->substr(colon + 2));
    if (version_text != "2" && version_text != "3") {
        return fail(fmt::format("unsupported PuTTY key file version '{}'", bounded(version_text)));
    }
    const bool version3 = version_text == "3";

    auto encryption = lines.header("Encryption");
    if (!encryption) return std::move(encryption).take_error();
    const std::string encryption_name(*encryption);
    if (encryption_name != "none" && encryption_name != "aes256-cbc") {
        return fail(fmt::format("unsupported encryption '{}'", bounded(encryption_name)));
    }
    const bool encrypted = encryption_name == "aes256-cbc";
    auto comment = lines.header("Comment");
    if (!comment) return std::move(comment).take_error();
    const std::string comment_text(*comment);
    auto public_blob = lines.block("Public");
    if (!public_blob) return std::move(public_blob).take_error();

    Argon2Settings argon;
    if (version3 && encrypted) {
        auto derivation = lines.header("Key-Derivation");
        if (!derivation) return std::move(derivation).take_error();
        if (*derivation == "Argon2d") {
            argon.type = Argon2_d;
        } else if (*derivation == "Argon2i") {
            argon.type = Argon2_i;
        } else if (*derivation == "Argon2id") {
            argon.type = Argon2_id;
        } else {
            return fail(fmt::format("unsupported key derivation '{}'", bounded(*derivation)));
        }
        for (auto [name, field] :
             {std::pair{"Argon2-Memory", &argon.memory_kib}, std::pair{"Argon2-Passes", &argon.passes},
              std::pair{"Argon2-Parallelism", &argon.parallelism}}) {
            auto value_text = lines.header(name);
            if (!value_text) return std::move(value_text).take_error();
            auto value = parse_u32(*value_text, name);
            if (!value) return std::move(value).take_error();
            *field = *value;
        }
        auto salt_text = lines.header("Argon2-Salt");
        if (!salt_text) return std::move(salt_text).take_error();
        auto salt = hex_decode(*salt_text);
        if (!salt) return malformed("bad Argon2-Salt");
        argon.salt = std::move(*salt);
    }
    auto stored_private = lines.block("Private");
    if (!stored_private) return std::move(stored_private).take_error();
    auto mac_text = lines.header("Private-MAC");
    if (!mac_text) return std::move(mac_text).take_error();
    const auto stored_mac = hex_decode(*mac_text);
    if (!stored_mac) return malformed("bad Private-MAC");

    if (encrypted && (!passphrase || passphrase->empty()))
        return fail("the key is encrypted and needs a passphrase");
    const std::string_view secret = encrypted ? *passphrase : std::string_view();

    FileKeys keys;
    if (version3) {
        if (encrypted) {
            auto derived = version3_keys(secret, argon);
            if (!derived) return std::move(derived).take_error();
            keys = std::move(*derived);
        }
        // An unencrypted version 3 file is MACed with an empty key.
    } else {
        keys = version2_keys(secret, encrypted);
    }

    SecretBytes private_blob;
    if (encrypted) {
        auto plain = aes256_cbc_decrypt(keys, stored_private->view());
        if (!plain) return std::move(plain).take_error();
        private_blob = std::move(*plain);
    } else {
        private_blob = std::move(*stored_private);
    }

    WireWriter mac_input;
    mac_input.string(algorithm);
    mac_input.string(encryption_name);
    mac_input.string(comment_text);
    mac_input.string(public_blob->view());
    mac_input.string(private_blob.view());
    const std::string mac = mac_of(version3, keys.mac_key.view(), mac_input.bytes());
    if (mac.size() != stored_mac->size() || CRYPTO_memcmp(mac.data(), stored_mac->data(), mac.size()) != 0) {
        return fail(encrypted ? "wrong passphrase or damaged key" : "damaged key file (MAC mismatch)");
    }

    auto parts = key_parts(algorithm, public_blob->view(), private_blob.view());
    if (!parts) return std::move(parts).take_error();
    return PpkKey{comment_text, std::move(*parts)};
}

}  // namespace velmoxia::ssh
