/*
 * Turns entries of a remote folder into JSON, builds them from SFTP listings, and puts them in
 * display order. An entry starts in entry_from_listing, which settles its path through
 * join_remote_path; sort_entries then works out an order and moves the entries into it. Output
 * takes three forms: a Json tree, the text of the same records, and a packed array without keys.
 * The field order is spelled out separately in each of these writers, so a field added or moved
 * has to be changed in all three. The writers that take a string append to it and keep what it
 * already holds.
 */
#include "remote/file_entry.h"

#include <algorithm>
#include <numeric>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "util/text.h"

namespace velmoxia::sftp {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
// Moves the text only: the optional still holds a value afterwards, but its string is left
// moved-from.
Json optional_text(std::optional<std::string>&& value) {
    return value ? Json(std::move(*value)) : Json(nullptr);
}

// Matches the emplace_back calls in entry_json. A number too small would still give the right
// record, at the price of regrowing the container.
constexpr std::size_t kEntryFields = 10;

// The record in key order, built straight into its object: the keys are new, so nothing is looked
// up, and the room for all of them is taken once.
template <class Entry>
Json entry_json(Entry&& entry) {
    using Fields = Json::object_t::Container;
    Json out = Json::object();
    // Appending to the underlying container skips the object's own insertion, so nothing here
    // would stop a key from being added twice.
    auto& fields = static_cast<Fields&>(*out.get_ptr<Json::object_t*>());
    fields.reserve(kEntryFields);
    // The entry is forwarded several times, which works because each forward takes a different
    // member. Flags and numbers are read from members that no move touches.
    fields.emplace_back("name", std::forward<Entry>(entry).name);
    fields.emplace_back("path", std::forward<Entry>(entry).path);
    fields.emplace_back("is_dir", entry.is_dir);
    fields.emplace_back("is_symlink", entry.is_symlink);
    fields.emplace_back("symlink_target", optional_text(std::forward<Entry>(entry).symlink_target));
    fields.emplace_back("size", entry.size);
    fields.emplace_back("modified", entry.modified);
    fields.emplace_back("permissions", entry.permissions);
    fields.emplace_back("owner", optional_text(std::forward<Entry>(entry).owner));
    fields.emplace_back("group", optional_text(std::forward<Entry>(entry).group));
    return out;
}

template <class Entries>
Json entries_json(Entries&& entries) {
    Json out = Json::array();
    auto& items = *out.get_ptr<Json::array_t*>();
    items.reserve(entries.size());
    for (auto& entry : entries) {
        // `Entries&&` is an rvalue reference only when the caller passed std::move(entries). The
        // loop variable is an lvalue in both cases, so the move has to be written out.
        if constexpr (std::is_rvalue_reference_v<Entries&&>) {
            items.push_back(entry_json(std::move(entry)));
        } else {
            items.push_back(entry_json(entry));
        }
    }
    return out;
}

}  // namespace

Json SftpFileEntry::to_json() const& { return entry_json(*this); }
Json SftpFileEntry::to_json() && { return entry_json(std::move(*this)); }

Json to_json(const std::vector<SftpFileEntry>& entries) { return entries_json(entries); }
Json to_json(std::vector<SftpFileEntry>&& entries) { return entries_json(std::move(entries)); }

namespace {

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out.append("null");
    }
}

}  // namespace

void append_entries_json(std::string& out, const std::vector<SftpFileEntry>& entries) {
    // An estimate: 2 for the outer brackets, 200 an entry for keys, punctuation and numbers, and
    // the raw length of each text. Escaping can make a text longer than counted; the string then
    // simply grows.
    std::size_t room = 2;
    for (const auto& entry : entries) {
        room += entry.name.size() + entry.path.size() + 200;
        if (entry.symlink_target) room += entry.symlink_target->size();
        if (entry.owner) room += entry.owner->size();
        if (entry.group) room += entry.group->size();
    }
    // reserve takes a total capacity, so the text already in `out` has to be counted in.
    out.reserve(out.size() + room);
    out.push_back('[');
    bool first = true;
    for (const auto& entry : entries) {
        out.append(first ? "{\"name\":" : ",{\"name\":");
        first = false;
        append_json_string(out, entry.name);
        out.append(",\"path\":");
        append_json_string(out, entry.path);
        out.append(entry.is_dir ? ",\"is_dir\":true" : ",\"is_dir\":false");
        out.append(entry.is_symlink ? ",\"is_symlink\":true" : ",\"is_symlink\":false");
        out.append(",\"symlink_target\":");
        append_optional_text(out, entry.symlink_target);
        out.append(",\"size\":");
        append_json_number(out, entry.size);
        out.append(",\"modified\":");
        append_json_number(out, entry.modified);
        out.append(",\"permissions\":");
        append_json_number(out, std::uint64_t{entry.permissions});
        out.append(",\"owner\":");
        append_optional_text(out, entry.owner);
        out.append(",\"group\":");
        append_optional_text(out, entry.group);
        out.push_back('}');
    }
    out.push_back(']');
}

void append_packed_entries(std::string& out, std::string_view folder, const std::vector<SftpFileEntry>& entries) {
    std::vector<const SftpFileEntry*> of;
    of.reserve(entries.size());
    // The pointers refer into `entries` and are used up before this call returns; both overloads
    // end in the same writer.
    for (const auto& entry : entries) of.push_back(&entry);
    append_packed_entries(out, folder, of);
}

void append_packed_entries(std::string& out, std::string_view folder, const std::vector<const SftpFileEntry*>& of) {
    // Owners and groups repeat down a folder: each distinct text is written once.
    std::vector<std::string_view> texts;
    // Keys and texts are views into the entries' own owner and group strings, so the entries must
    // not change until the texts are written below.
    std::unordered_map<std::string_view, std::size_t> index_of;
    // Offers the next free index with each text and keeps the old one if the text is known. For
    // the owner and group pairs root/root, 1000/root and absent/1000, the texts become [root,
    // 1000] and the pairs (0, 0), (1, 0) and (null, 1).
    const auto text_index = [&](const std::optional<std::string>& text) -> std::optional<std::size_t> {
        if (!text) return std::nullopt;
        const auto [at, added] = index_of.try_emplace(*text, texts.size());
        if (added) texts.push_back(*text);
        return at->second;
    };
    // Filled in a first pass, because the list of texts is written ahead of the entries that refer
    // to it.
    std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> accounts;
    accounts.reserve(of.size());
    std::size_t room = folder.size() + 16;
    for (const auto* each : of) {
        const auto& entry = *each;
        // A statement of its own: as two arguments of one call, the lookups could run in either
        // order and the numbering would vary with it.
        const auto owner = text_index(entry.owner);
        accounts.emplace_back(owner, text_index(entry.group));
        // Paths are not counted, since one that equals the join costs a single character.
        room += entry.name.size() + 80;
        if (entry.symlink_target) room += entry.symlink_target->size();
    }
    out.reserve(out.size() + room);
    const auto append_index = [&out](std::optional<std::size_t> index) {
        if (index) {
            append_json_number(out, std::uint64_t{*index});
        } else {
            out.append("null");
        }
    };

    out.push_back('[');
    append_json_string(out, folder);
    out.append(",[");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) out.push_back(',');
        append_json_string(out, texts[i]);
    }
    out.append("],[");
    // The values of all entries run on in one flat array with no bracket around an entry, so a
    // reader counts them off by nines. One value more or less here would shift everything after
    // it.
    for (std::size_t i = 0; i < of.size(); ++i) {
        const auto& entry = *of[i];
        if (i != 0) out.push_back(',');
        append_json_string(out, entry.name);
        out.push_back(',');
        // The bare 0 cannot be confused with a path, which is written as a quoted string. In
        // folder "/srv", name "a" with path "/srv/a" gives 0.
        if (is_joined_remote_path(entry.path, folder, entry.name)) {
            out.push_back('0');
        } else {
            append_json_string(out, entry.path);
        }
        out.push_back(',');
        // A single digit from 0 to 3: a link that is not a folder gives '0' + 0 + 2, the character
        // '2'.
        out.push_back(static_cast<char>('0' + (entry.is_dir ? 1 : 0) + (entry.is_symlink ? 2 : 0)));
        out.push_back(',');
        append_optional_text(out, entry.symlink_target);
        out.push_back(',');
        append_json_number(out, entry.size);
        out.push_back(',');
        append_json_number(out, entry.modified);
        out.push_back(',');
        append_json_number(out, std::uint64_t{entry.permissions});
        out.push_back(',');
        append_index(accounts[i].first);
        out.push_back(',');
        append_index(accounts[i].second);
    }
    out.append("]]");
}

std::string account_id_text(std::uint32_t id) { return id == 0 ? std::string("root") : std::to_string(id); }

namespace {

// Whether the join puts a "/" after the folder.
bool separator_after(std::string_view folder) { return folder.empty() || folder.back() != '/'; }

}  // namespace

// An empty folder counts as lacking its slash, so "" and "etc" give "/etc", just as "/" and "etc"
// do.
std::string join_remote_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (separator_after(folder)) out.push_back('/');
    out.append(name);
    return out;
}

bool is_joined_remote_path(std::string_view path, std::string_view folder, std::string_view name) {
    const std::size_t separator = separator_after(folder) ? 1 : 0;
    // The length test comes first: it makes folder, slash and name cover the path without gap or
    // overlap, and keeps the index folder.size() in range when a slash is expected. For "/srv" and
    // "a" it asks for 4 + 1 + 1 = 6, the size of "/srv/a".
    return path.size() == folder.size() + separator + name.size() && path.starts_with(folder) &&
           (separator == 0 || path[folder.size()] == '/') && path.ends_with(name);
}

namespace {

SftpFileEntry entry_from_attrs(std::string_view folder, std::string name, const Attributes& attrs) {
    SftpFileEntry entry;
    // Has to come before the next line, which moves `name` away.
    entry.path = join_remote_path(folder, name);
    entry.name = std::move(name);
    entry.is_dir = attrs.is_dir();
    entry.is_symlink = attrs.is_symlink();
    // A number the server left out becomes 0 and can no longer be told from a real 0, while a
    // missing uid or gid leaves owner or group absent.
    entry.size = attrs.size.value_or(0);
    entry.modified = attrs.mtime.value_or(0);
    entry.permissions = attrs.permissions.value_or(0);
    if (attrs.uid) entry.owner = account_id_text(*attrs.uid);
    if (attrs.gid) entry.group = account_id_text(*attrs.gid);
    return entry;
}

}  // namespace

SftpFileEntry entry_from_listing(std::string_view folder, const NameEntry& listed) {
    return entry_from_attrs(folder, listed.filename, listed.attrs);
}

SftpFileEntry entry_from_listing(std::string_view folder, NameEntry&& listed) {
    return entry_from_attrs(folder, std::move(listed.filename), listed.attrs);
}

std::vector<std::size_t> sorted_order(const std::vector<SftpFileEntry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    // Lower-case forms are made once for each entry, not in every comparison, and stay at the
    // entry's original index while only `order` is sorted.
    for (const auto& entry : entries) keys.push_back(unicode_lower(entry.name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // When the kinds differ, `a` goes first exactly if it is the folder.
        if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
        return keys[a] < keys[b];
    });
    return order;
}

void sort_entries(std::vector<SftpFileEntry>& entries) { put_in_order(entries, sorted_order(entries)); }

// `order` must be a permutation of the entries' indexes; a repeated index could keep the inner
// loop from getting back to `start`. It is taken by value because it is overwritten to mark filled
// places. With entries [c, a, b] and order [1, 2, 0], c is held, a moves to place 0, b to place 1,
// and c lands in place 2.
void put_in_order(std::vector<SftpFileEntry>& entries, std::vector<std::size_t> order) {
    // Into that order in place, one cycle of the permutation at a time (no second copy of a large
    // folder): position `at` takes the entry from order[at].
    for (std::size_t start = 0; start < order.size(); ++start) {
        // Either the entry belongs here already, or an earlier cycle filled this place and marked
        // it.
        if (order[start] == start) continue;
        SftpFileEntry held = std::move(entries[start]);
        std::size_t at = start;
        while (order[at] != start) {
            const std::size_t from = order[at];
            entries[at] = std::move(entries[from]);
            order[at] = at;
            at = from;
        }
        entries[at] = std::move(held);
        order[at] = at;
    }
}

}  // namespace velmoxia::sftp
