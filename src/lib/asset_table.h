// The page's files as the program carries them, and how a request of the web view is answered from
// them.
//
// An `AssetTable` maps the path of every built file of the page ("/index.html", "/assets/...") to its
// stored bytes: one Brotli stream per file, compiled into the program by the shell. The table here
// knows nothing of Brotli or of how the bytes got into the binary; `serve_asset` takes the decoder,
// so this part stays free of the window's libraries and is tested with small tables of its own.
//
// Answering a request: cut the URI at the first '?' or '#', drop the origin, drop one leading '/',
// read an empty path as "index.html", put the path under "/" (invalid UTF-8 replaced) and look it up;
// when absent try the key followed by ".html", then by "/index.html", then "/index.html" itself,
// logging each miss at debug level. The content type comes from the bytes when they reveal a binary
// kind, otherwise (and always for ".svg") from the extension, and "text/html" when neither tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmoxia {

struct AssetEntry {
    std::string_view key;                  // "/index.html": leading '/', '/' between folders, case-sensitive
    std::span<const std::uint8_t> stored;  // the file as one Brotli stream
    std::size_t size = 0;                  // length of the file once decoded
};

// A read-only index over entries that live as long as the table (in the program: static data).
class AssetTable {
  public:
    // Keys must be unique; the entries may come in any order.
    explicit AssetTable(std::span<const AssetEntry> entries);

    // The entry stored under exactly this key, or nullptr.
    [[nodiscard]] const AssetEntry* find(std::string_view key) const;
    [[nodiscard]] std::span<const AssetEntry> entries() const { return entries_; }

  private:
    std::span<const AssetEntry> entries_;
    std::vector<const AssetEntry*> by_key_;  // sorted by key
};

// The table key a request URI asks for, before any fallback: "app://localhost/a.js?v=1" -> "/a.js",
// "app://localhost/" and "" -> "/index.html".
[[nodiscard]] std::string asset_key_for_uri(std::string_view uri);

// The entry that answers the URI after the fallbacks. Fails with "Asset `{key}` not found" only when
// even "/index.html" is missing.
[[nodiscard]] Result<const AssetEntry*> resolve_asset(const AssetTable& table, std::string_view uri);

// The content type of a file with this key and these (decoded) bytes.
[[nodiscard]] std::string_view asset_content_type(std::string_view key, std::span<const std::uint8_t> bytes);

using AssetDecoder = std::function<Result<std::vector<std::uint8_t>>(const AssetEntry& entry)>;

struct ServedAsset {
    std::string key;  // the entry that answered
    std::string_view content_type;
    std::vector<std::uint8_t> bytes;  // decoded in full
};

// One request of the web view: resolve, decode, type. Documents are sent as stored: nothing is
// written into them and no policy is added.
[[nodiscard]] Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view uri,
                                              const AssetDecoder& decode);

}  // namespace velmoxia
