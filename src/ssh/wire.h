// The SSH binary encoding (RFC 4251 section 5) and Base64 (RFC 4648), as the key readers need them.
//
// Buffers that may hold private key material are `SecretBytes`: wiped before their memory is freed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmoxia::ssh {

// Bytes that are wiped when dropped or overwritten. Move-only.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    [[nodiscard]] std::string_view view() const { return bytes_; }
    [[nodiscard]] const char* c_str() const { return bytes_.c_str(); }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    // Appending may move the text; the old storage is wiped first.
    void append(std::string_view more);

  private:
    void wipe() noexcept;
    std::string bytes_;
};

// Writes the SSH encoding into a secret buffer.
class WireWriter {
  public:
    void u32(std::uint32_t value);
    void string(std::string_view bytes);
    // An unsigned big-endian magnitude as an mpint: leading zero bytes dropped, one 0x00 added when
    // the top bit is set; zero is the empty string.
    void mpint(std::string_view magnitude);
    void raw(std::string_view bytes);

    [[nodiscard]] std::string_view bytes() const { return out_.view(); }
    [[nodiscard]] SecretBytes take() && { return std::move(out_); }

  private:
    SecretBytes out_;
};

// Reads the SSH encoding from borrowed bytes; every read answers nothing once the input is short.
class WireReader {
  public:
    explicit WireReader(std::string_view bytes) : rest_(bytes) {}

    [[nodiscard]] std::optional<std::uint32_t> u32();
    [[nodiscard]] std::optional<std::string_view> string();
    // The magnitude of a non-negative mpint, without its sign byte; nothing for a negative one.
    [[nodiscard]] std::optional<std::string_view> mpint();
    [[nodiscard]] std::string_view rest() const { return rest_; }

  private:
    std::string_view rest_;
};

// Standard alphabet; with or without "=" padding.
[[nodiscard]] std::string base64_encode(std::string_view bytes, bool pad = true);
// Standard alphabet; white space is skipped, padding is optional; nothing for any other character.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velmoxia::ssh
