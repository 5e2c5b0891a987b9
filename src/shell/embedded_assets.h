// The page's files compiled into the program, and their decoder.
//
// `embedded_assets()` is generated at build time by tools/asset_packer.cpp from the page's build
// output: every file as a Brotli stream (quality 11, 22-bit window), linked in with .incbin.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/asset_table.h"
#include "util/result.h"

namespace velmoxia::shell {

[[nodiscard]] const AssetTable& embedded_assets();

// The whole file, decoded in memory. Fails when the stream is corrupt or its length is not the
// recorded one.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_asset(const AssetEntry& entry);

}  // namespace velmoxia::shell
