/*
 * Encodes and decodes SSH binary fields and Base64 text. The writer turns each field into
 * big-endian bytes and appends them to one SecretBytes, which moves to a fresh buffer when it
 * outgrows the old one. The reader walks a borrowed view whose front moves past each field, so the
 * strings it returns point into the caller's bytes and live only as long as they do. Both Base64
 * directions share one alphabet, from which the decode table is built at compile time.
 */
#include "ssh/wire.h"

#include <openssl/crypto.h>

#include <array>

namespace velmoxia::ssh {

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Wiped first because the string's own move assignment may free the old buffer without
        // clearing it.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() noexcept {
    // OPENSSL_cleanse, unlike a plain memset before a free, is not optimised away.
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

void SecretBytes::append(std::string_view more) {
    // With room to spare the string does not reallocate, so no uncleared old buffer is left
    // behind.
    if (bytes_.size() + more.size() <= bytes_.capacity()) {
        bytes_.append(more);
        return;
    }
    std::string grown;
    // Twice the need: 20 bytes plus 10 reserve 60, and the next few appends stay in place.
    grown.reserve((bytes_.size() + more.size()) * 2);
    grown.append(bytes_);
    grown.append(more);
    // Only after both copies, since `more` may be a view into the old text.
    wipe();
    bytes_ = std::move(grown);
}

void WireWriter::u32(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out_.append(std::string_view(bytes, 4));
}

void WireWriter::string(std::string_view bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    out_.append(bytes);
}

void WireWriter::mpint(std::string_view magnitude) {
    while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
    // A set top bit would read as a negative number, so the magnitude 80 goes out as length 2,
    // then 00 80.
    const bool top_bit = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0;
    u32(static_cast<std::uint32_t>(magnitude.size() + (top_bit ? 1 : 0)));
    // The length is given because a view built from the literal alone would stop at the zero and
    // be empty.
    if (top_bit) out_.append(std::string_view("\0", 1));
    out_.append(magnitude);
}

void WireWriter::raw(std::string_view bytes) { out_.append(bytes); }

std::optional<std::uint32_t> WireReader::u32() {
    if (rest_.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)]);
    rest_.remove_prefix(4);
    return value;
}

std::optional<std::string_view> WireReader::string() {
    // A failed read puts back the length prefix too, leaving the position as it was.
    const auto saved = rest_;
    const auto length = u32();
    if (!length || rest_.size() < *length) {
        rest_ = saved;
        return std::nullopt;
    }
    const auto bytes = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    return bytes;
}

std::optional<std::string_view> WireReader::mpint() {
    auto bytes = string();
    if (!bytes) return std::nullopt;
    // Tested before zeros are dropped: 00 80 is 128, while a bare 80 is negative.
    if (!bytes->empty() && (static_cast<unsigned char>(bytes->front()) & 0x80) != 0) return std::nullopt;
    while (!bytes->empty() && bytes->front() == '\0') bytes->remove_prefix(1);
    return bytes;
}

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> decode_table() {
    std::array<signed char, 256> table{};
    for (auto& entry : table) entry = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}

constexpr auto kDecode = decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        const auto c = static_cast<unsigned char>(bytes[i + 2]);
        // The bytes 77, 97, 110 ("Man") give the indexes 19, 22, 5, 46, so "TWFu".
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 0x03) << 4) | (b >> 4)];
        out += kAlphabet[((b & 0x0f) << 2) | (c >> 6)];
        out += kAlphabet[c & 0x3f];
    }
    const std::size_t left = bytes.size() - i;
    // One byte fills two characters, the second ending in four zero bits: "M" gives "TQ==".
    if (left == 1) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        out += kAlphabet[a >> 2];
        out += kAlphabet[(a & 0x03) << 4];
        if (pad) out += "==";
    } else if (left == 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 0x03) << 4) | (b >> 4)];
        out += kAlphabet[(b & 0x0f) << 2];
        if (pad) out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    bool padding = false;
    for (const char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
        if (ch == '=') {
            padding = true;
            continue;
        }
        const int value = kDecode[static_cast<unsigned char>(ch)];
        if (value < 0 || padding) return std::nullopt;
        // At most 12 bits are pending after this step, so older ones still in the accumulator no
        // longer matter. "TQ" yields one byte and leaves four zero bits.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xff);
        }
    }
    // Left-over bits beyond a byte boundary must be zero padding of at most one character's worth.
    if (bits >= 6 || (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace velmoxia::ssh
