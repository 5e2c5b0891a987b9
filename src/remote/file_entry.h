// `SftpFileEntry`: one entry of a remote folder as the page shows it. SFTP listings fill it from the
// attributes READDIR gives (links are not followed), the FTP listing parser from a LIST line.
//
// JSON keys, in this order: name, path, is_dir, is_symlink, symlink_target, size, modified,
// permissions, owner, group. An absent optional field is written as null. `permissions` is the mode
// word as the server reports it, file-type bits included (a 755 folder from an SFTP server is
// 16877); FTP entries carry the nine rwx bits only, so readers take the kind from is_dir and
// is_symlink, never from the type bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/packet.h"
#include "util/json.h"

namespace velmoxia::sftp {

struct SftpFileEntry {
    std::string name;
    std::string path;
    bool is_dir = false;  // the entry itself is a folder; a link to a folder is not
    bool is_symlink = false;
    std::optional<std::string> symlink_target;  // as the server reports it, possibly relative
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // UNIX seconds
    std::uint32_t permissions = 0;
    std::optional<std::string> owner;  // "root" for id 0, else the id in decimal
    std::optional<std::string> group;

    [[nodiscard]] Json to_json() const&;
    // The same record, its texts moved out of the entry.
    [[nodiscard]] Json to_json() &&;

    friend bool operator==(const SftpFileEntry&, const SftpFileEntry&) = default;
};

[[nodiscard]] Json to_json(const std::vector<SftpFileEntry>& entries);
// The text to_json_text writes for to_json(entries), written straight from the entries.
void append_entries_json(std::string& out, const std::vector<SftpFileEntry>& entries);
[[nodiscard]] Json to_json(std::vector<SftpFileEntry>&& entries);  // texts moved out of the entries

// The same entries packed for the trip to the page, which unpacks them into those very records:
//   [folder, [text, ...], [name, path, flags, symlink_target, size, modified, permissions, owner,
//    group, name, ...]]
// nine values an entry. `path` is 0 where it is join_remote_path(folder, name) exactly, else the
// path; `flags` is 1 for is_dir plus 2 for is_symlink; `owner` and `group` are indexes into the
// texts (null where absent). Nothing is trimmed or rewritten: every path the records hold comes back.
void append_packed_entries(std::string& out, std::string_view folder, const std::vector<SftpFileEntry>& entries);
// The same for the entries `of` points to, in that order.
void append_packed_entries(std::string& out, std::string_view folder, const std::vector<const SftpFileEntry*>& of);

// "root" for 0, else the id in decimal.
[[nodiscard]] std::string account_id_text(std::uint32_t id);

// `folder` + `name`, with a "/" between them unless the folder already ends with one.
[[nodiscard]] std::string join_remote_path(std::string_view folder, std::string_view name);
// Whether `path` is exactly join_remote_path(folder, name), without making the joined text.
[[nodiscard]] bool is_joined_remote_path(std::string_view path, std::string_view folder, std::string_view name);

// The entry a READDIR name describes, listed in `folder`; no link target yet.
[[nodiscard]] SftpFileEntry entry_from_listing(std::string_view folder, const NameEntry& listed);
[[nodiscard]] SftpFileEntry entry_from_listing(std::string_view folder, NameEntry&& listed);  // name moved

// Folders first, then by the name's full Unicode lower-case form compared byte by byte (a prefix
// first); a stable sort, so names equal in lower case keep their order.
void sort_entries(std::vector<SftpFileEntry>& entries);
// The order sort_entries gives: order[k] is the index of the entry that goes to place k.
[[nodiscard]] std::vector<std::size_t> sorted_order(const std::vector<SftpFileEntry>& entries);
// The entries moved into `order` (as sorted_order gives it), in place.
void put_in_order(std::vector<SftpFileEntry>& entries, std::vector<std::size_t> order);

}  // namespace velmoxia::sftp
