#include "shell/embedded_assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace velmoxia::shell {

Result<std::vector<std::uint8_t>> decode_asset(const AssetEntry& entry) {
    // One byte more than recorded, so that a stream longer than its record is caught, not cut.
    std::vector<std::uint8_t> out(entry.size + 1);
    std::size_t decoded = out.size();
    const auto status =
        BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &decoded, out.data());
    if (status != BROTLI_DECODER_RESULT_SUCCESS) {
        return fail(fmt::format("the Brotli stream of {} is corrupt", entry.key));
    }
    if (decoded != entry.size) {
        return fail(fmt::format("{} decoded to {} bytes instead of {}", entry.key, decoded, entry.size));
    }
    out.resize(decoded);
    return out;
}

}  // namespace velmoxia::shell
