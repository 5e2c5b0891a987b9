/*
 * Expands packed listings into one record per entry and joins the parts sent ahead with the final
 * answer. Parts and answer go through the same expansion into one array, in order of arrival; a
 * five-element answer then corrects link targets and sets the final order by index into that
 * array. A wrong outer shape comes back as an error, while an index past the end makes at() throw.
 */
#include "support/packed_listing.h"

#include <fmt/format.h>

namespace velmoxia::testing {

namespace {

// Entries lie end to end in one flat array, so entry k starts at 9 * k: 18 values are two entries,
// and 20 are refused.
constexpr std::size_t kValuesPerEntry = 9;

// Owners and groups are indexes into a text table that the entries share; a null index stays null.
Json text_at(const Json& texts, const Json& index) {
    if (index.is_null()) return nullptr;
    return texts.at(index.get<std::size_t>());
}

Result<Json> unpack_entries(const Json& packed) {
    if (!packed.is_array() || (packed.size() != 3 && packed.size() != 5) || !packed[0].is_string() ||
        !packed[1].is_array() || !packed[2].is_array() || packed[2].size() % kValuesPerEntry != 0) {
        return fail(fmt::format("not a packed listing: {}", packed.dump()));
    }
    const std::string folder = packed[0].get<std::string>();
    // Exactly one slash goes between folder and name: "/srv" becomes "/srv/", while "/" stays as
    // it is.
    const std::string base = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    const Json& texts = packed[1];
    const Json& values = packed[2];
    Json entries = Json::array();
    for (std::size_t at = 0; at < values.size(); at += kValuesPerEntry) {
        const auto flags = values[at + 2].get<int>();
        Json entry = Json::object();
        entry["name"] = values[at];
        // A 0 stands for the usual path, folder plus name; any other value is taken as the path
        // itself.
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
    return entries;
}

// Bad text gives a discarded value instead of an exception; that is not an array, so
// unpack_entries() turns it into an error.
Json parsed(std::string_view text) { return Json::parse(text, nullptr, /*allow_exceptions=*/false); }

}  // namespace

Result<Json> unpack_listing_text(std::string_view text, const std::vector<std::string>& parts) {
    Json all = Json::array();
    for (const auto& part : parts) {
        auto entries = unpack_entries(parsed(part));
        if (!entries) return entries;
        for (auto& entry : *entries) all.push_back(std::move(entry));
    }
    const Json packed = parsed(text);
    auto rest = unpack_entries(packed);
    if (!rest) return rest;
    for (auto& entry : *rest) all.push_back(std::move(entry));
    if (packed.size() == 3) {
        if (!parts.empty()) return fail("parts went ahead of an answer that does not complete them");
        return Json::array({packed[0], std::move(all)});
    }
    const Json& targets = packed[4];
    // Targets are a flat run of index and target pairs. Indexes count through the parts first:
    // after one part of 3 entries, the answer's own first entry is number 3.
    for (std::size_t i = 0; i + 1 < targets.size(); i += 2) all.at(targets[i].get<std::size_t>())["symlink_target"] = targets[i + 1];
    Json entries = Json::array();
    for (const auto& at : packed[3]) entries.push_back(all.at(at.get<std::size_t>()));
    if (entries.size() != all.size()) return fail("the order does not name every entry");
    return Json::array({packed[0], std::move(entries)});
}

}  // namespace velmoxia::testing
