// The asset table compiled into the program, checked against the page build it was made from.
#include "shell/embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "shell/config.h"

namespace velmoxia::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// RFC 7932, 9.1: the window size the stream header declares.
int declared_window_bits(std::span<const std::uint8_t> stream) {
    // No header to read: -1 can never equal a real window size, so the comparison in the test
    // fails.
    if (stream.empty()) return -1;
    // The header is read from the low bits up, with the second byte above the first; for a
    // one-byte stream the upper byte counts as 0.
    const unsigned bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
    if ((bits & 1) == 0) return 16;
    const unsigned n = (bits >> 1) & 7;
    // Three bits of 1 to 7 stand for 18 to 24. A first byte of 0x0B has its lowest bit set and n =
    // 5, which gives 22, the size the test below expects.
    if (n != 0) return 17 + static_cast<int>(n);
    const unsigned m = (bits >> 4) & 7;
    // Reached when n is 0: the next three bits choose the small windows, so 0x21 has m = 2 and
    // gives 10.
    return m == 0 ? 17 : 8 + static_cast<int>(m);
}

TEST(EmbeddedAssets, everyEntryDecodesToTheFileOfThePageBuild) {
    const fs::path dist = VELMOXIA_UI_DIST;
    std::map<std::string, fs::path> built;
    // Builds the keys the table should have: a file assets/a.js below the build folder becomes
    // "/assets/a.js", with forward slashes on any platform.
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (item.is_regular_file())
            built["/" + fs::relative(item.path(), dist).generic_string()] = item.path();
    }
    const auto& table = embedded_assets();
    // Catches a built file that is absent from the table, which the loop over the entries could
    // not notice.
    ASSERT_EQ(table.entries().size(), built.size());
    for (const auto& entry : table.entries()) {
        SCOPED_TRACE(std::string(entry.key));
        auto decoded = decode_asset(entry);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        // Must come before the lookup with [] below, which would insert an empty path for an
        // unknown key.
        ASSERT_TRUE(built.contains(std::string(entry.key)));
        EXPECT_EQ(text_of(*decoded), read_file(built[std::string(entry.key)]));
        EXPECT_EQ(declared_window_bits(entry.stored), 22);
    }
}

TEST(EmbeddedAssets, identicalFilesShareOneStoredCopy) {
    std::map<std::string, const std::uint8_t*> stored_by_content;
    std::set<const std::uint8_t*> blobs;
    for (const auto& entry : embedded_assets().entries()) {
        auto decoded = decode_asset(entry);
        ASSERT_TRUE(decoded.ok());
        // The first entry with some content records its address; later entries with equal content
        // leave the map unchanged and must point to that same address.
        auto [it, fresh] = stored_by_content.try_emplace(text_of(*decoded), entry.stored.data());
        EXPECT_EQ(it->second, entry.stored.data()) << entry.key;
        blobs.insert(entry.stored.data());
    }
    // The opposite direction: fewer addresses than contents would mean that two different files
    // share one blob.
    EXPECT_EQ(blobs.size(), stored_by_content.size());
}

TEST(EmbeddedAssets, theRootServesTheEntryDocumentAsHtml) {
    // The last address names no built file and still gets the entry document, so the page's own
    // routes can be loaded directly.
    for (const char* uri :
         {"app://localhost/", "app://localhost", "app://localhost/index", "app://localhost/nope"}) {
        auto served = serve_asset(embedded_assets(), uri, decode_asset);
        ASSERT_TRUE(served.ok()) << uri;
        EXPECT_EQ(served->key, "/index.html") << uri;
        EXPECT_EQ(served->content_type, "text/html") << uri;
        EXPECT_NE(text_of(served->bytes).find("<div id=\"app\"></div>"), std::string::npos);
    }
}

TEST(EmbeddedAssets, scriptsStylesAndIconsCarryTheirTypes) {
    std::map<std::string, int> by_type;
    for (const auto& entry : embedded_assets().entries()) {
        auto served = serve_asset(embedded_assets(), std::string("app://localhost") + std::string(entry.key),
                                  decode_asset);
        ASSERT_TRUE(served.ok());
        // Guards against the fallback to /index.html, which would also count as a successful
        // answer.
        EXPECT_EQ(served->key, entry.key);
        ++by_type[std::string(served->content_type)];
    }
    // A type that never occurred reads as 0 from the map, so its check fails without a separate
    // lookup.
    EXPECT_GE(by_type["text/javascript"], 2);  // the entry and the bridge
    EXPECT_GE(by_type["text/css"], 1);
    EXPECT_EQ(by_type["image/png"], 2);
}

TEST(EmbeddedAssets, theWindowIconsDecodeToRawRgba) {
    auto small = decode_icon(embedded_assets(), kDefaultIconKey, 32);
    ASSERT_TRUE(small.ok()) << small.error();
    // Four bytes per pixel: 32 × 32 × 4 = 4096, and 128 × 128 × 4 = 65536 for the large icon.
    EXPECT_EQ(small->pixels.size(), 4096u);
    auto large = decode_icon(embedded_assets(), kMainIconKey, 128);
    ASSERT_TRUE(large.ok()) << large.error();
    EXPECT_EQ(large->pixels.size(), 65536u);
    // Transparent corners, an opaque middle: the pixels are the picture, not a blank buffer.
    EXPECT_EQ(large->pixels[3], 0);
    // Row 64, column 64: (64 × 128 + 64) × 4 + 3 = 33027, the alpha byte of that pixel.
    EXPECT_EQ(large->pixels[(64 * 128 + 64) * 4 + 3], 255);

    auto wrong_size = decode_icon(embedded_assets(), kDefaultIconKey, 128);
    ASSERT_FALSE(wrong_size.ok());
    EXPECT_EQ(wrong_size.error(), "the icon /icons/32x32.png is not a 128×128 RGB image");
    EXPECT_FALSE(decode_icon(embedded_assets(), "/icons/none.png", 32).ok());
}

TEST(EmbeddedAssets, aCorruptStreamIsAnErrorNotACrash) {
    const auto* index = embedded_assets().find("/index.html");
    ASSERT_NE(index, nullptr);
    // A copy of the entry, so that shortening its view of the stored bytes leaves the table itself
    // unchanged.
    AssetEntry cut = *index;
    cut.stored = cut.stored.first(cut.stored.size() / 2);
    EXPECT_FALSE(decode_asset(cut).ok());
    AssetEntry wrong_size = *index;
    // Here the stream is whole, but the entry claims one byte less than it decodes to, so the
    // decoder has to compare the sizes.
    wrong_size.size -= 1;
    auto decoded = decode_asset(wrong_size);
    ASSERT_FALSE(decoded.ok());
}

}  // namespace
}  // namespace velmoxia::shell
