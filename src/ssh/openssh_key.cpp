#include "ssh/openssh_key.h"

#include <openssl/rand.h>

#include <cstdint>

namespace velmoxia::ssh {
namespace {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void write_public_fields(WireWriter& out, const KeyParts& parts) {
    std::visit(Overload{
                   [&](const RsaKeyParts& rsa) {
                       out.mpint(rsa.e);
                       out.mpint(rsa.n);
                   },
                   [&](const Ed25519KeyParts& ed) { out.string(ed.public_key); },
                   [&](const EcdsaKeyParts& ec) {
                       out.string(ec.curve);
                       out.string(ec.public_point);
                   },
               },
               parts);
}

// The key's part of the private section, in OpenSSH's order for each type.
void write_private_fields(WireWriter& out, const KeyParts& parts) {
    std::visit(Overload{
                   [&](const RsaKeyParts& rsa) {
                       out.mpint(rsa.n);
                       out.mpint(rsa.e);
                       out.mpint(rsa.d.view());
                       out.mpint(rsa.iqmp.view());
                       out.mpint(rsa.p.view());
                       out.mpint(rsa.q.view());
                   },
                   [&](const Ed25519KeyParts& ed) {
                       out.string(ed.public_key);
                       // OpenSSH keeps the seed followed by the public key.
                       SecretBytes both;
                       both.append(ed.seed.view());
                       both.append(ed.public_key);
                       out.string(both.view());
                   },
                   [&](const EcdsaKeyParts& ec) {
                       out.string(ec.curve);
                       out.string(ec.public_point);
                       out.mpint(ec.scalar.view());
                   },
               },
               parts);
}

}  // namespace

std::string key_type_name(const KeyParts& parts) {
    return std::visit(Overload{
                          [](const RsaKeyParts&) { return std::string("ssh-rsa"); },
                          [](const Ed25519KeyParts&) { return std::string("ssh-ed25519"); },
                          [](const EcdsaKeyParts& ec) { return "ecdsa-sha2-" + ec.curve; },
                      },
                      parts);
}

std::string public_key_blob(const KeyParts& parts) {
    WireWriter out;
    out.string(key_type_name(parts));
    write_public_fields(out, parts);
    return std::string(out.bytes());
}

SecretBytes openssh_private_key_text(const KeyParts& parts, std::string_view comment) {
    // The check word only guards against a wrong decryption key; random like OpenSSH's.
    std::uint32_t check = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) check = 0x5eed1e55;

    WireWriter secret;
    secret.u32(check);
    secret.u32(check);
    secret.string(key_type_name(parts));
    write_private_fields(secret, parts);
    secret.string(comment);
    // Padded to the cipher block size ("none" counts as 8) with 1, 2, 3, ...
    for (char pad = 1; secret.bytes().size() % 8 != 0; ++pad) secret.raw(std::string_view(&pad, 1));

    WireWriter container;
    container.raw(std::string_view("openssh-key-v1\0", 15));
    container.string("none");  // cipher
    container.string("none");  // key derivation
    container.string("");      // key derivation options
    container.u32(1);          // number of keys
    container.string(public_key_blob(parts));
    container.string(secret.bytes());

    const SecretBytes body(base64_encode(container.bytes()));
    SecretBytes text;
    text.append("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    for (std::size_t at = 0; at < body.size(); at += 70) {
        text.append(body.view().substr(at, 70));
        text.append("\n");
    }
    text.append("-----END OPENSSH PRIVATE KEY-----\n");
    return text;
}

}  // namespace velmoxia::ssh
