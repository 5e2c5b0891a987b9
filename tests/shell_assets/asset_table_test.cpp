/*
 * Checks the way from a URI to a served asset: the URI is cut down to a key, the key is looked up
 * with a chain of fallbacks, and the entry found is decoded and given a content type. The tests
 * share one table over kEntries, apart from the one that needs a table without an entry document.
 * Decoding is passed in as a function, so a test can copy the bytes or make the step fail.
 */
#include "lib/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"

namespace velmoxia {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// The span points into the text's own memory, so the text has to outlive it. The literals used
// here have static storage.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Stored bytes are the file itself here; the "decoder" copies them. The real table stores Brotli
// streams and is checked by the shell's own test program.
Result<std::vector<std::uint8_t>> copy_out(const AssetEntry& entry) {
    return std::vector<std::uint8_t>(entry.stored.begin(), entry.stored.end());
}

constexpr std::string_view kIndex = "<!doctype html><title>entry</title>";
// The sv suffix takes the length from the literal. A view made from a plain pointer would end at
// the first zero byte and lose the IHDR part.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv;
// Starts with a zero byte, so without the sv suffix this view would be empty.
constexpr std::string_view kIco = "\0\0\x01\0\x01\0\x20\x20"sv;

// The size equals the stored length here because nothing is compressed.
AssetEntry entry(std::string_view key, std::string_view content) {
    return AssetEntry{key, bytes_of(content), content.size()};
}

// Deliberately out of order: the table sorts its own index.
const std::vector<AssetEntry> kEntries = {
    entry("/robots.txt", "User-Agent: *\nDisallow:\n"),
    entry("/index.html", kIndex),
    entry("/assets/entry-AbC1_-x9.js", "export const x = 1;\n"),
    entry("/assets/entry-AbC1_-x9.css", "body{margin:0}"),
    entry("/builds/latest.json", R"({"id":"b1"})"),
    entry("/icons/32x32.png", kPng),
    entry("/favicon.ico", kIco),
    entry("/icons/terminal-icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"),
    entry("/about.html", "<p>about</p>"),
    entry("/docs/index.html", "<p>docs</p>"),
    entry("/docs/guide/index.html", "<p>guide</p>"),
    entry("/bin/blob.dat", "\x01\x02\x03"),
    entry("/Upper.JS", "export {}"),
};

// Built on the first call, when the tests already run and kEntries has been initialised.
const AssetTable& table() {
    static const AssetTable t{kEntries};
    return t;
}

// Uses EXPECT because the ASSERT macros return without a value and so need a void function. A
// failure yields an empty key, which no caller expects, so the comparison there fails too.
std::string served_key(std::string_view uri) {
    auto served = serve_asset(table(), uri, copy_out);
    EXPECT_TRUE(served.ok()) << uri;
    return served.ok() ? served->key : std::string{};
}

TEST(AssetTable, findsExactKeysOnlyCaseSensitively) {
    // ASSERT, since the next line dereferences the result of the same lookup.
    ASSERT_NE(table().find("/index.html"), nullptr);
    EXPECT_EQ(table().find("/index.html")->size, kIndex.size());
    EXPECT_EQ(table().find("/INDEX.html"), nullptr);
    EXPECT_EQ(table().find("index.html"), nullptr);
    EXPECT_EQ(table().find(""), nullptr);
    EXPECT_EQ(table().find("/zzz"), nullptr);
    EXPECT_EQ(table().entries().size(), kEntries.size());
}

TEST(AssetKeyForUri, cutsQueryFragmentAndOriginAndDefaultsToTheEntryDocument) {
    struct Case {
        std::string_view uri;
        std::string_view key;
    };
    // No table is involved, so "/index" stays as it is: the fallbacks belong to a later step. The
    // key ends at a query or fragment mark, "/a.js#x?y" at the "#". Of "//double" both slashes
    // stay, because only the origin is cut. The two bytes that are not valid UTF-8 become one
    // replacement character each, three bytes long.
    const Case cases[] = {
        {"app://localhost/", "/index.html"},
        {"app://localhost", "/index.html"},
        {"", "/index.html"},
        {"/", "/index.html"},
        {"app://localhost/index", "/index"},
        {"app://localhost/builds/latest.json?1712345678901", "/builds/latest.json"},
        {"app://localhost/a.js#x?y", "/a.js"},
        {"app://localhost/?v=1", "/index.html"},
        {"app://localhost/#x", "/index.html"},
        {"/assets/x.css", "/assets/x.css"},
        {"app://localhost//double", "//double"},
        {"app://localhost/bad\xFF\xFEname", "/bad\xEF\xBF\xBD\xEF\xBF\xBDname"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_key_for_uri(c.uri), c.key) << c.uri;
}

TEST(ResolveAsset, appliesTheFallbacksInOrder) {
    struct Case {
        std::string_view uri;
        std::string_view key;
    };
    // The tries are the key itself, the key with ".html", the key with "/index.html", and last the
    // entry document. "/docs" has no "/docs.html" in the table, so its third try finds
    // "/docs/index.html".
    const Case cases[] = {
        {"app://localhost/", "/index.html"},
        {"", "/index.html"},
        {"app://localhost/index", "/index.html"},      // ".html" retry
        {"app://localhost/about", "/about.html"},      // ".html" retry
        {"app://localhost/docs", "/docs/index.html"},  // "/index.html" retry
        {"app://localhost/docs/guide", "/docs/guide/index.html"},
        {"app://localhost/nope", "/index.html"},  // every retry misses: the entry document
        {"app://localhost/assets/missing-12345678.js", "/index.html"},
        {"app://localhost/robots.txt?v=1", "/robots.txt"},
        {"app://localhost/robots.txt#x", "/robots.txt"},
        {"app://localhost/builds/latest.json?1712345678901", "/builds/latest.json"},
        {"app://localhost/upper.js", "/index.html"},  // keys are case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(served_key(c.uri), c.key) << c.uri;
}

TEST(ResolveAsset, failsOnlyWhenTheEntryDocumentItselfIsMissing) {
    // An exact hit never needs the entry document, so robots.txt still resolves. For "/nope" the
    // last fallback misses as well, and the error names the key first asked for, not the last one
    // tried.
    const std::vector<AssetEntry> entries = {entry("/robots.txt", "x")};
    const AssetTable no_entry{entries};
    EXPECT_TRUE(resolve_asset(no_entry, "app://localhost/robots.txt").ok());
    auto missing = resolve_asset(no_entry, "app://localhost/nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Asset `/nope` not found");
}

// A directory that lives as long as the object. Random numbers in the name keep runs at the same
// time apart. The destructor uses the error_code form of remove_all, so a file that cannot be
// removed does not throw out of a destructor.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ =
            fs::temp_directory_path() / ("velmoxia-assets-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(ResolveAsset, logsEachMissAtDebugLevel) {
    // Declared first and so destroyed last, after the stream and this test's hold on the facility
    // are gone.
    TempDir dir;
    auto facility = std::make_shared<log::Facility>(dir.path(), nullptr);
    ASSERT_TRUE(facility->start().ok());
    log::install(facility);
    EXPECT_EQ(served_key("app://localhost/nope?v=2"), "/index.html");
    EXPECT_EQ(served_key("app://localhost/index.html"), "/index.html");  // a hit logs nothing
    // Takes the facility out before the file is read, so that later tests do not log into a
    // directory that no longer exists.
    log::install(nullptr);

    std::ifstream in(facility->file_path());
    std::vector<std::string> lines;
    // Compares from the module tag on and leaves the text before it unchecked. A line without the
    // tag makes find return npos, and substr then throws, which fails the test.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("][app_lib")));
    // One miss gives three lines, one per fallback tried. They name the key, so the query "?v=2"
    // does not show up.
    const std::vector<std::string> expected = {
        "][app_lib::shell][DEBUG] Asset `/nope` not found; fallback to /nope.html",
        "][app_lib::shell][DEBUG] Asset `/nope` not found; fallback to /nope/index.html",
        "][app_lib::shell][DEBUG] Asset `/nope` not found; fallback to index.html",
    };
    EXPECT_EQ(lines, expected);
}

TEST(AssetContentType, followsTheBytesThenTheExtension) {
    struct Case {
        std::string_view uri;
        std::string_view type;
    };
    // The type belongs to the entry that is served, not to the URI: "/about" has no extension, but
    // resolves to "/about.html". "/Upper.JS" shows that the extension is matched without regard to
    // case, unlike the key.
    const Case cases[] = {
        {"app://localhost/", "text/html"},
        {"app://localhost/about", "text/html"},
        {"app://localhost/assets/entry-AbC1_-x9.js", "text/javascript"},
        {"app://localhost/Upper.JS", "text/javascript"},
        {"app://localhost/assets/entry-AbC1_-x9.css", "text/css"},
        {"app://localhost/builds/latest.json", "application/json"},
        {"app://localhost/icons/32x32.png", "image/png"},
        {"app://localhost/favicon.ico", "image/vnd.microsoft.icon"},
        {"app://localhost/icons/terminal-icon.svg", "image/svg+xml"},
        {"app://localhost/robots.txt", "text/plain"},
        {"app://localhost/bin/blob.dat", "text/html"},  // neither bytes nor extension tell
        // A missing script is answered with the entry document, typed as what it is.
        {"app://localhost/assets/missing-12345678.js", "text/html"},
    };
    for (const auto& c : cases) {
        auto served = serve_asset(table(), c.uri, copy_out);
        ASSERT_TRUE(served.ok()) << c.uri;
        EXPECT_EQ(served->content_type, c.type) << c.uri;
    }
}

TEST(AssetContentType, bytesWinOverAWrongExtensionExceptForSvg) {
    EXPECT_EQ(asset_content_type("/logo.json", bytes_of(kPng)), "image/png");
    EXPECT_EQ(asset_content_type("/image.bin", bytes_of("\xFF\xD8\xFF\xE0"sv)), "image/jpeg");
    EXPECT_EQ(asset_content_type("/font.bin", bytes_of("wOF2\0\1\0\0"sv)), "font/woff2");
    // An .svg name decides before the bytes are looked at, so even PNG bytes keep the SVG type. In
    // the two cases below there are no bytes to look at: the extension decides, and without one
    // the type is text/html.
    EXPECT_EQ(asset_content_type("/odd.svg", bytes_of(kPng)), "image/svg+xml");
    EXPECT_EQ(asset_content_type("/empty.js", {}), "text/javascript");
    EXPECT_EQ(asset_content_type("/empty", {}), "text/html");
}

TEST(ServeAsset, sendsDocumentsAsStoredAndReportsDecoderFailures) {
    auto served = serve_asset(table(), "app://localhost/", copy_out);
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), kIndex);

    // The asset is found and the failure comes from the decoder alone. The message puts the key in
    // front and keeps the decoder's own text at the end.
    auto broken =
        serve_asset(table(), "app://localhost/robots.txt",
                    [](const AssetEntry&) -> Result<std::vector<std::uint8_t>> { return fail("corrupt"); });
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "Asset `/robots.txt` cannot be decoded: corrupt");
}

}  // namespace
}  // namespace velmoxia
