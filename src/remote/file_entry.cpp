#include "remote/file_entry.h"

#include <algorithm>
#include <numeric>

#include "util/text.h"

namespace velmoxia::sftp {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json SftpFileEntry::to_json() const {
    Json out = Json::object();
    out["name"] = name;
    out["path"] = path;
    out["is_dir"] = is_dir;
    out["is_symlink"] = is_symlink;
    out["symlink_target"] = optional_text(symlink_target);
    out["size"] = size;
    out["modified"] = modified;
    out["permissions"] = permissions;
    out["owner"] = optional_text(owner);
    out["group"] = optional_text(group);
    return out;
}

Json to_json(const std::vector<SftpFileEntry>& entries) {
    Json out = Json::array();
    for (const auto& entry : entries) out.push_back(entry.to_json());
    return out;
}

std::string account_id_text(std::uint32_t id) { return id == 0 ? std::string("root") : std::to_string(id); }

std::string join_remote_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

SftpFileEntry entry_from_listing(std::string_view folder, const NameEntry& listed) {
    const Attributes& attrs = listed.attrs;
    SftpFileEntry entry;
    entry.name = listed.filename;
    entry.path = join_remote_path(folder, listed.filename);
    entry.is_dir = attrs.is_dir();
    entry.is_symlink = attrs.is_symlink();
    entry.size = attrs.size.value_or(0);
    entry.modified = attrs.mtime.value_or(0);
    entry.permissions = attrs.permissions.value_or(0);
    if (attrs.uid) entry.owner = account_id_text(*attrs.uid);
    if (attrs.gid) entry.group = account_id_text(*attrs.gid);
    return entry;
}

void sort_entries(std::vector<SftpFileEntry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(unicode_lower(entry.name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
        return keys[a] < keys[b];
    });
    std::vector<SftpFileEntry> sorted;
    sorted.reserve(entries.size());
    for (std::size_t index : order) sorted.push_back(std::move(entries[index]));
    entries = std::move(sorted);
}

}  // namespace velmoxia::sftp
