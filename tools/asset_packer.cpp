// velmoxia_asset_packer <page build folder> <output folder>
//
// Compresses every file of the page's build with Brotli (quality 11, 22-bit window) and writes what
// links them into the program:
//   <output>/blobs/<n>.br             one stream per distinct file content (identical files share one)
//   <output>/embedded_assets.S        an .incbin of each blob in its own .pushsection/.popsection
//   <output>/embedded_assets_table.cpp the AssetTable over them: key, blob, decoded size
// The compiler does not track .incbin inputs, so both generated sources carry a hash of every key
// and blob: any change of content changes the sources and the build recompiles them.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

struct Blob {
    std::string compressed;
    std::size_t size = 0;
};

struct File {
    std::string key;
    std::size_t blob = 0;
};

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

bool write_file(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out.flush());
}

BrotliEncoderMode mode_for(std::string_view key) {
    for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"}) {
        if (key.ends_with(ext)) return BROTLI_MODE_TEXT;
    }
    if (key.ends_with(".woff2")) return BROTLI_MODE_FONT;
    return BROTLI_MODE_GENERIC;
}

std::optional<std::string> compress(std::string_view data, BrotliEncoderMode mode) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(kQuality, kWindowBits, mode, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(out_size);
    return out;
}

// FNV-1a, 64 bits: enough to tell one build's content from another's.
struct Fnv {
    std::uint64_t value = 0xcbf29ce484222325ULL;
    void add(std::string_view bytes) {
        for (unsigned char c : bytes) value = (value ^ c) * 0x100000001b3ULL;
        add_separator();
    }
    void add_separator() { value = (value ^ 0xff) * 0x100000001b3ULL; }
    [[nodiscard]] std::string hex() const {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
        return buf;
    }
};

// A C++ string literal for any bytes: printable ASCII as is, everything else as three-digit octal.
std::string cpp_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string assembler_path(const fs::path& path) {
    std::string out;
    for (char c : path.string()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <page build folder> <output folder>\n", argv[0]);
        return 2;
    }
    const fs::path dist = fs::absolute(argv[1]);
    const fs::path out_dir = fs::absolute(argv[2]);
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        std::fprintf(stderr, "asset packer: %s is not a folder\n", dist.c_str());
        return 1;
    }

    std::vector<std::pair<std::string, fs::path>> sources;
    for (auto it = fs::recursive_directory_iterator(dist, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string key = "/" + fs::relative(it->path(), dist).generic_string();
        sources.emplace_back(std::move(key), it->path());
    }
    if (ec) {
        std::fprintf(stderr, "asset packer: cannot list %s: %s\n", dist.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(sources.begin(), sources.end());
    if (std::none_of(sources.begin(), sources.end(),
                     [](const auto& s) { return s.first == "/index.html"; })) {
        std::fprintf(stderr, "asset packer: %s has no index.html\n", dist.c_str());
        return 1;
    }

    std::vector<Blob> blobs;
    std::vector<File> files;
    std::map<std::string, std::size_t> blob_of_content;
    Fnv hash;
    std::size_t total = 0;
    for (const auto& [key, path] : sources) {
        auto data = read_file(path);
        if (!data) {
            std::fprintf(stderr, "asset packer: cannot read %s\n", path.c_str());
            return 1;
        }
        total += data->size();
        auto [it, fresh] = blob_of_content.try_emplace(*data, blobs.size());
        if (fresh) {
            auto compressed = compress(*data, mode_for(key));
            if (!compressed) {
                std::fprintf(stderr, "asset packer: cannot compress %s\n", path.c_str());
                return 1;
            }
            blobs.push_back(Blob{std::move(*compressed), data->size()});
        }
        files.push_back(File{key, it->second});
        hash.add(key);
        hash.add(std::to_string(it->second));
    }
    for (const auto& blob : blobs) hash.add(blob.compressed);

    const fs::path blob_dir = out_dir / "blobs";
    fs::create_directories(blob_dir, ec);
    if (ec) {
        std::fprintf(stderr, "asset packer: cannot create %s: %s\n", blob_dir.c_str(), ec.message().c_str());
        return 1;
    }
    std::size_t stored = 0;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        stored += blobs[i].compressed.size();
        if (!write_file(blob_dir / (std::to_string(i) + ".br"), blobs[i].compressed)) {
            std::fprintf(stderr, "asset packer: cannot write blob %zu\n", i);
            return 1;
        }
    }

    std::ostringstream s;
    s << "/* Generated by velmoxia_asset_packer. Content " << hash.hex() << ". Do not edit. */\n"
      << "    .section .note.GNU-stack,\"\",@progbits\n";
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const std::string name = "velmoxia_asset_blob_" + std::to_string(i);
        s << "    .pushsection .rodata.velmoxia_assets." << i << ",\"a\",@progbits\n"
          << "    .balign 16\n"
          << "    .globl " << name << "\n"
          << "    .hidden " << name << "\n"
          << "    .type " << name << ", @object\n"
          << name << ":\n"
          << "    .incbin \"" << assembler_path(blob_dir / (std::to_string(i) + ".br")) << "\"\n"
          << "    .size " << name << ", . - " << name << "\n"
          << "    .popsection\n";
    }

    std::ostringstream t;
    t << "// Generated by velmoxia_asset_packer. Content " << hash.hex() << ". Do not edit.\n"
      << "// " << files.size() << " files, " << total << " bytes, stored in " << blobs.size() << " blobs of "
      << stored << " bytes.\n"
      << "#include <cstdint>\n\n#include \"shell/embedded_assets.h\"\n\n"
      << "extern \"C\" {\n";
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        t << "extern const std::uint8_t velmoxia_asset_blob_" << i << "[];\n";
    }
    t << "}\n\nnamespace velmoxia::shell {\nnamespace {\n\n"
      << "const AssetEntry kEntries[] = {\n";
    for (const auto& file : files) {
        const auto& blob = blobs[file.blob];
        t << "    {" << cpp_literal(file.key) << ", {velmoxia_asset_blob_" << file.blob << ", "
          << blob.compressed.size() << "}, " << blob.size << "},\n";
    }
    t << "};\n\n}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "    static const AssetTable table{kEntries};\n"
      << "    return table;\n"
      << "}\n\n}  // namespace velmoxia::shell\n";

    if (!write_file(out_dir / "embedded_assets.S", s.str()) ||
        !write_file(out_dir / "embedded_assets_table.cpp", t.str())) {
        std::fprintf(stderr, "asset packer: cannot write the generated sources in %s\n", out_dir.c_str());
        return 1;
    }
    std::printf("asset packer: %zu files, %zu bytes stored in %zu bytes\n", files.size(), total, stored);
    return 0;
}
