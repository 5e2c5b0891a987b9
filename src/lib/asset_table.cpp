/*
 * Turns a request URI into a decoded file with a content type. serve_asset drives the path: the
 * URI becomes a key, resolve_asset probes the index with it and with its fallbacks, the caller's
 * decoder expands the entry found, and the key and decoded bytes together decide the type. The
 * index holds pointers into the caller's entries, so a result of find or resolve_asset is usable
 * only while those entries live. A ServedAsset owns its key and bytes and does not depend on them.
 */
#include "lib/asset_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "base/log.h"
#include "util/text.h"

namespace velmoxia {

namespace {

constexpr std::string_view kLogTarget = "app_lib::shell";
constexpr std::string_view kEntryKey = "/index.html";

// The length test must come first: with a shorter text, the start of the compared range would lie
// before the text itself.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) {
                          // The casts matter because keys can hold UTF-8 bytes above 0x7F, and
                          // std::tolower is undefined for a negative char.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// The size test guards memcmp, so a file too short for the magic at that offset simply does not
// match.
bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t offset = 0) {
    return bytes.size() >= offset + magic.size() &&
           std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

// Binary kinds that the first bytes give away. Text is never decided here: the extension does that.
std::string_view sniff(std::span<const std::uint8_t> bytes) {
    using namespace std::string_view_literals;
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_bytes(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts_with_bytes(bytes, "GIF87a"sv) || starts_with_bytes(bytes, "GIF89a"sv)) return "image/gif";
    // RIFF is a container shared with formats such as WAV, so the form name after the 4-byte tag
    // and 4-byte length is tested too; a match needs at least 12 bytes.
    if (starts_with_bytes(bytes, "RIFF"sv) && starts_with_bytes(bytes, "WEBP"sv, 8)) return "image/webp";
    // The sv suffix keeps the NUL bytes and the full length of 4. A plain C string would end at
    // the first NUL and become an empty magic, which matches every file.
    if (starts_with_bytes(bytes, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
    if (starts_with_bytes(bytes, "wOF2"sv)) return "font/woff2";
    if (starts_with_bytes(bytes, "wOFF"sv)) return "font/woff";
    if (starts_with_bytes(bytes, "\0asm"sv)) return "application/wasm";
    return {};
}

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array kExtensionTypes{
    ExtensionType{".html", "text/html"},
    ExtensionType{".js", "text/javascript"},
    ExtensionType{".mjs", "text/javascript"},
    ExtensionType{".css", "text/css"},
    ExtensionType{".json", "application/json"},
    ExtensionType{".svg", "image/svg+xml"},
    ExtensionType{".ico", "image/vnd.microsoft.icon"},
    ExtensionType{".txt", "text/plain"},
    ExtensionType{".png", "image/png"},
};

std::string_view type_from_extension(std::string_view key) {
    for (const auto& [extension, type] : kExtensionTypes) {
        if (ends_with_ci(key, extension)) return type;
    }
    return {};
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {
    by_key_.reserve(entries.size());
    // Only pointers are sorted, so entries() still gives the caller's order.
    for (const auto& entry : entries) by_key_.push_back(&entry);
    std::sort(by_key_.begin(), by_key_.end(),
              [](const AssetEntry* a, const AssetEntry* b) { return a->key < b->key; });
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    // lower_bound needs the same byte order as the sort in the constructor. It returns the first
    // key not below the wanted one, so equality is tested next: with "/a.js" and "/c.js", a search
    // for "/b.js" lands on "/c.js" and is refused.
    auto it = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                               [](const AssetEntry* entry, std::string_view k) { return entry->key < k; });
    if (it == by_key_.end() || (*it)->key != key) return nullptr;
    return *it;
}

std::string asset_key_for_uri(std::string_view uri) {
    std::string_view path = uri.substr(0, uri.find_first_of("?#"));
    if (auto scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
        auto path_start = path.find('/', scheme_end + 3);
        path = path_start == std::string_view::npos ? std::string_view{} : path.substr(path_start);
    }
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    std::string key = utf8_lossy(path);
    key.insert(key.begin(), '/');
    return key;
}

Result<const AssetEntry*> resolve_asset(const AssetTable& table, std::string_view uri) {
    const std::string key = asset_key_for_uri(uri);
    if (const auto* entry = table.find(key)) return entry;

    log::debug(kLogTarget, "Asset `{}` not found; fallback to {}.html", key, key);
    if (const auto* entry = table.find(std::string(key).append(".html"))) return entry;

    log::debug(kLogTarget, "Asset `{}` not found; fallback to {}/index.html", key, key);
    if (const auto* entry = table.find(std::string(key).append("/index.html"))) return entry;

    log::debug(kLogTarget, "Asset `{}` not found; fallback to index.html", key);
    // A missing script or image also ends here and gets the start page, so success does not mean
    // the requested file exists; the entry's key tells which one answered.
    if (const auto* entry = table.find(kEntryKey)) return entry;

    return fail(fmt::format("Asset `{}` not found", key));
}

std::string_view asset_content_type(std::string_view key, std::span<const std::uint8_t> bytes) {
    if (ends_with_ci(key, ".svg")) return "image/svg+xml";
    // Bytes go before the extension, so a PNG stored as "/a.txt" is typed image/png.
    if (auto sniffed = sniff(bytes); !sniffed.empty()) return sniffed;
    if (auto by_extension = type_from_extension(key); !by_extension.empty()) return by_extension;
    return "text/html";
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view uri, const AssetDecoder& decode) {
    auto entry = resolve_asset(table, uri);
    if (!entry) return std::move(entry).take_error();
    auto bytes = decode(**entry);
    if (!bytes) return fail(fmt::format("Asset `{}` cannot be decoded: {}", (*entry)->key, bytes.error()));
    ServedAsset served;
    served.key = std::string((*entry)->key);
    // The type is read from the decoded bytes before the next line moves them away.
    served.content_type = asset_content_type(served.key, *bytes);
    served.bytes = std::move(bytes).value();
    return served;
}

}  // namespace velmoxia
