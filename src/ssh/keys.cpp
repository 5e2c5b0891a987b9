#include "ssh/keys.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

#include "ssh/openssh_key.h"
#include "ssh/ppk.h"
#include "ssh/wire.h"
#include "util/fs.h"
#include "util/text.h"

namespace velmoxia::ssh {
namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";

Result<LoadedKey> finish(KeyHandle key) {
    LoadedKey loaded;
    loaded.algorithm = key_algorithm_name(key.get());
    const auto type = ssh_key_type(key.get());
    loaded.is_rsa = type == SSH_KEYTYPE_RSA || type == SSH_KEYTYPE_RSA_CERT01;
    loaded.key = std::move(key);
    return loaded;
}

Result<LoadedKey> import_openssh_text(const SecretBytes& text, std::optional<std::string_view> passphrase) {
    ssh_key raw = nullptr;
    const SecretBytes secret(passphrase ? std::string(*passphrase) : std::string());
    const int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase ? secret.c_str() : nullptr, nullptr,
                                                 nullptr, &raw);
    KeyHandle key(raw);
    if (rc != SSH_OK || !key) return fail("");
    return finish(std::move(key));
}

// The cipher named in an OpenSSH container ("none" for a plain key), or nothing when the text is not
// a readable container.
std::optional<std::string> openssh_cipher(std::string_view text) {
    const auto begin = text.find(kOpensshBegin);
    const auto end = text.find(kOpensshEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return std::nullopt;
    const auto body = text.substr(begin + kOpensshBegin.size(), end - begin - kOpensshBegin.size());
    const auto decoded = base64_decode(body);
    if (!decoded) return std::nullopt;
    const SecretBytes container(std::move(*decoded));
    constexpr std::string_view kMagic("openssh-key-v1\0", 15);
    if (!container.view().starts_with(kMagic)) return std::nullopt;
    WireReader reader(container.view().substr(kMagic.size()));
    const auto cipher = reader.string();
    if (!cipher) return std::nullopt;
    return std::string(*cipher);
}

Result<LoadedKey> load_openssh(std::string_view text, std::optional<std::string_view> passphrase) {
    const auto cipher = openssh_cipher(text);
    if (!cipher) return fail("damaged OpenSSH private key");
    const bool encrypted = *cipher != "none";
    if (encrypted && !passphrase) return fail("the key is encrypted and needs a passphrase");
    auto loaded = import_openssh_text(SecretBytes(std::string(text)), encrypted ? passphrase : std::nullopt);
    if (!loaded) {
        return fail(encrypted ? "wrong passphrase or damaged key"
                              : "unsupported or damaged OpenSSH private key");
    }
    return loaded;
}

// ---- PEM through OpenSSL ------------------------------------------------------------------------

struct PassphraseSource {
    std::optional<std::string_view> passphrase;
};

// OpenSSL asks here for the passphrase of an encrypted PEM key; with none, it is told to give up
// (never to ask on the terminal).
int pem_passphrase(char* buffer, int size, int /*rwflag*/, void* user) {
    const auto* source = static_cast<const PassphraseSource*>(user);
    if (!source->passphrase || size <= 0) return -1;
    const auto length = std::min<std::size_t>(source->passphrase->size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, source->passphrase->data(), length);
    return static_cast<int>(length);
}

SecretBytes bignum_param(EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1 || value == nullptr) return SecretBytes();
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(value)), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_clear_free(value);
    return SecretBytes(std::move(bytes));
}

Result<KeyParts> parts_of(EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA: {
            RsaKeyParts rsa;
            rsa.n = std::string(bignum_param(key, OSSL_PKEY_PARAM_RSA_N).view());
            rsa.e = std::string(bignum_param(key, OSSL_PKEY_PARAM_RSA_E).view());
            rsa.d = bignum_param(key, OSSL_PKEY_PARAM_RSA_D);
            rsa.p = bignum_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
            rsa.q = bignum_param(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
            rsa.iqmp = bignum_param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
            if (rsa.n.empty() || rsa.d.empty() || rsa.p.empty() || rsa.q.empty() || rsa.iqmp.empty()) {
                return fail("incomplete RSA private key");
            }
            return KeyParts(std::move(rsa));
        }
        case EVP_PKEY_ED25519: {
            Ed25519KeyParts ed;
            std::size_t length = 32;
            std::string seed(32, '\0');
            std::string public_key(32, '\0');
            const bool ok = EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(seed.data()),
                                                         &length) == 1 &&
                            length == 32 &&
                            EVP_PKEY_get_raw_public_key(
                                key, reinterpret_cast<unsigned char*>(public_key.data()), &length) == 1 &&
                            length == 32;
            ed.seed = SecretBytes(std::move(seed));
            if (!ok) return fail("unreadable Ed25519 private key");
            ed.public_key = std::move(public_key);
            return KeyParts(std::move(ed));
        }
        case EVP_PKEY_EC: {
            char group[64] = {};
            std::size_t group_length = 0;
            if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                               &group_length) != 1) {
                return fail("EC key without a named curve");
            }
            EcdsaKeyParts ec;
            const std::string_view name(group, group_length);
            if (name == "prime256v1" || name == "P-256") {
                ec.curve = "nistp256";
            } else if (name == "secp384r1" || name == "P-384") {
                ec.curve = "nistp384";
            } else if (name == "secp521r1" || name == "P-521") {
                ec.curve = "nistp521";
            } else {
                return fail(fmt::format("unsupported EC curve '{}'", bounded(name)));
            }
            // SSH wants the uncompressed point, whatever form the file kept it in.
            EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                           OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
            std::size_t point_length = 0;
            if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &point_length) !=
                1) {
                return fail("EC key without a public point");
            }
            ec.public_point.assign(point_length, '\0');
            EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY,
                                            reinterpret_cast<unsigned char*>(ec.public_point.data()),
                                            point_length, &point_length);
            ec.public_point.resize(point_length);
            ec.scalar = bignum_param(key, OSSL_PKEY_PARAM_PRIV_KEY);
            if (ec.scalar.empty()) return fail("EC key without its private part");
            return KeyParts(std::move(ec));
        }
        default:
            return fail("unsupported private key type");
    }
}

bool pem_is_encrypted(std::string_view text) {
    return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
           text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

Result<LoadedKey> load_pem(std::string_view text, std::optional<std::string_view> passphrase) {
    const bool encrypted = pem_is_encrypted(text);
    if (encrypted && !passphrase) return fail("the key is encrypted and needs a passphrase");

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                  BIO_free);
    if (!bio) return fail("out of memory");
    PassphraseSource source{passphrase};
    ERR_clear_error();
    EvpPkeyHandle key(PEM_read_bio_PrivateKey(bio.get(), nullptr, pem_passphrase, &source));
    if (!key) {
        const unsigned long code = ERR_peek_last_error();
        ERR_clear_error();
        if (encrypted) return fail("wrong passphrase or damaged key");
        const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        return fail(reason != nullptr ? fmt::format("unreadable PEM private key ({})", reason)
                                      : std::string("unreadable PEM private key"));
    }
    auto parts = parts_of(key.get());
    if (!parts) return std::move(parts).take_error();
    auto loaded = import_openssh_text(openssh_private_key_text(*parts, ""), std::nullopt);
    if (!loaded) return fail("libssh could not use the key");
    return loaded;
}

Result<LoadedKey> load_ppk(std::string_view text, std::optional<std::string_view> passphrase) {
    auto ppk = read_ppk(text, passphrase);
    if (!ppk) return std::move(ppk).take_error();
    auto loaded = import_openssh_text(openssh_private_key_text(ppk->parts, ppk->comment), std::nullopt);
    if (!loaded) return fail("libssh could not use the key");
    return loaded;
}

bool looks_like_public_key(std::string_view text) {
    for (const std::string_view prefix : {"ssh-", "ecdsa-sha2-", "sk-", "---- BEGIN SSH2 PUBLIC KEY ----",
                                          "-----BEGIN PUBLIC KEY-----", "-----BEGIN RSA PUBLIC KEY-----"}) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

Result<LoadedKey> load_private_key_text(std::string_view text, std::optional<std::string_view> passphrase) {
    if (passphrase && passphrase->empty()) passphrase.reset();
    std::string_view trimmed = text;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t' ||
                                trimmed.front() == '\r' || trimmed.front() == '\n')) {
        trimmed.remove_prefix(1);
    }
    if (looks_like_ppk(trimmed)) return load_ppk(trimmed, passphrase);
    if (trimmed.find(kOpensshBegin) != std::string_view::npos) return load_openssh(trimmed, passphrase);
    if (trimmed.find("-----BEGIN ") != std::string_view::npos &&
        trimmed.find("PRIVATE KEY-----") != std::string_view::npos) {
        return load_pem(trimmed, passphrase);
    }
    if (looks_like_public_key(trimmed)) return fail("the file holds a public key, not a private key");
    return fail("unrecognised private key format");
}

Result<LoadedKey> load_private_key(const std::filesystem::path& path,
                                   std::optional<std::string_view> passphrase) {
    auto content = read_file_if_exists(path);
    if (!content) return std::move(content).take_error();
    if (!*content) return fail(os_error_text(ENOENT));
    const SecretBytes text(std::move(**content));
    return load_private_key_text(text.view(), passphrase);
}

std::string key_algorithm_name(ssh_key key) {
    switch (const auto type = ssh_key_type(key)) {
        case SSH_KEYTYPE_RSA_CERT01:
            return "ssh-rsa";
        case SSH_KEYTYPE_ED25519_CERT01:
            return "ssh-ed25519";
        case SSH_KEYTYPE_ECDSA_P256_CERT01:
            return "ecdsa-sha2-nistp256";
        case SSH_KEYTYPE_ECDSA_P384_CERT01:
            return "ecdsa-sha2-nistp384";
        case SSH_KEYTYPE_ECDSA_P521_CERT01:
            return "ecdsa-sha2-nistp521";
        default: {
            const char* name = ssh_key_type_to_char(type);
            return name != nullptr ? name : "unknown";
        }
    }
}

Result<std::string> sha256_fingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    std::size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK || hash == nullptr) {
        return fail("could not hash the public key");
    }
    std::string digest(reinterpret_cast<const char*>(hash), length);
    ssh_clean_pubkey_hash(&hash);
    return "SHA256:" + base64_encode(digest, false);
}

}  // namespace velmoxia::ssh
