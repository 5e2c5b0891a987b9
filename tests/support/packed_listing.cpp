#include "support/packed_listing.h"

#include <fmt/format.h>

namespace velmoxia::testing {

namespace {

constexpr std::size_t kValuesPerEntry = 9;

Json text_at(const Json& texts, const Json& index) {
    if (index.is_null()) return nullptr;
    return texts.at(index.get<std::size_t>());
}

}  // namespace

Result<Json> unpack_listing(const Json& packed) {
    if (!packed.is_array() || packed.size() != 3 || !packed[0].is_string() || !packed[1].is_array() ||
        !packed[2].is_array() || packed[2].size() % kValuesPerEntry != 0) {
        return fail(fmt::format("not a packed listing: {}", packed.dump()));
    }
    const std::string folder = packed[0].get<std::string>();
    const std::string base = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    const Json& texts = packed[1];
    const Json& values = packed[2];
    Json entries = Json::array();
    for (std::size_t at = 0; at < values.size(); at += kValuesPerEntry) {
        const auto flags = values[at + 2].get<int>();
        Json entry = Json::object();
        entry["name"] = values[at];
        entry["path"] = values[at + 1] == 0 ? Json(base + values[at].get<std::string>()) : values[at + 1];
        entry["is_dir"] = (flags & 1) != 0;
        entry["is_symlink"] = (flags & 2) != 0;
        entry["symlink_target"] = values[at + 3];
        entry["size"] = values[at + 4];
        entry["modified"] = values[at + 5];
        entry["permissions"] = values[at + 6];
        entry["owner"] = text_at(texts, values[at + 7]);
        entry["group"] = text_at(texts, values[at + 8]);
        entries.push_back(std::move(entry));
    }
    return Json::array({folder, std::move(entries)});
}

Result<Json> unpack_listing_text(std::string_view text) {
    Json packed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (packed.is_discarded()) return fail(fmt::format("a packed answer that is not JSON: {}", text));
    return unpack_listing(packed);
}

}  // namespace velmoxia::testing
