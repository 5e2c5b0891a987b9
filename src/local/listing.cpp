/*
 * Builds the records that describe local entries and turns them into JSON. list_local_dir settles
 * which folder to read, fetches its names in one job, describes them all in another and sorts the
 * result; get_paths_metadata skips the listing and describes the given paths one at a time. Names
 * stay raw bytes for as long as the file system is asked and become UTF-8 only in the records. The
 * jobs work on the coroutine's locals by reference, so these must stay alive until each co_await
 * returns.
 */
#include "local/listing.h"

#include <fmt/format.h>

#include <algorithm>

#include "local/blocking.h"
#include "local/fs.h"
#include "local/paths.h"
#include "util/text.h"

namespace velmoxia::sftp {

Json to_json(const LocalFileEntry& entry) {
    Json out = Json::object();
    out["name"] = entry.name;
    out["path"] = entry.path;
    out["is_dir"] = entry.is_dir;
    out["is_symlink"] = entry.is_symlink;
    // The key is present for every entry, with null when there is no target.
    out["symlink_target"] = entry.symlink_target ? Json(*entry.symlink_target) : Json(nullptr);
    out["size"] = entry.size;
    out["modified"] = entry.modified;
    return out;
}

Json to_json(const std::vector<LocalFileEntry>& entries) {
    Json out = Json::array();
    for (const auto& entry : entries) out.push_back(to_json(entry));
    return out;
}

Json to_json(const LocalListing& listing) {
    return Json::array({listing.shown_path, to_json(listing.entries)});
}

// The lower-case key is worked out once per entry instead of in each comparison. Files "b", "A",
// "a" and a folder "z" come out as "z", "A", "a", "b"; the stable sort keeps "A" ahead of "a"
// because it came first.
void sort_local_entries(std::vector<LocalFileEntry>& entries) {
    struct Keyed {
        std::string key;
        LocalFileEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (auto& entry : entries) {
        // The name has to be read before the entry is moved away on the next line.
        std::string key = unicode_lower(entry.name);
        keyed.push_back({std::move(key), std::move(entry)});
    }
    // std::string compares as unsigned bytes, so this is the UTF-8 byte order, a prefix first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // When just one of the two is a folder, that one goes first and the names are not looked
        // at.
        if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
        return a.key < b.key;
    });
    entries.clear();
    for (auto& k : keyed) entries.push_back(std::move(k.entry));
}

asio::awaitable<Result<LocalListing>> list_local_dir(std::optional<std::string> dir_path) {
    // Trimming only decides whether the text is blank. The untrimmed text is passed on, since a
    // name may really begin or end with blanks.
    const std::string requested =
        dir_path && !unicode_trim(*dir_path).empty() ? *dir_path : get_default_local_path();
    NativePath target = normalize_to_native_path(requested);

    if (!path_exists(target.path)) {
        NativePath fallback = normalize_to_native_path(get_default_local_path());
        // The colon is looked for in the request because normalising may have removed it: with
        // "/mnt/c" present, "C:\gone" becomes "/mnt/c/gone", and when that is missing the default
        // folder is listed.
        if (path_exists(fallback.path) && !same_components(fallback.path, target.path) &&
            requested.find(':') != std::string::npos) {
            target = std::move(fallback);
        }
    }

    std::string shown;
    std::filesystem::path folder;
    auto canonical = co_await blocking_call([&] { return canonical_path(target.path); });
    if (canonical) {
        shown = clean_local_path(*canonical);
        folder = std::move(canonical.value());
    } else if (path_exists(target.path)) {
        // The path is there but could not be resolved, so it is listed and shown as normalised.
        shown = clean_local_path(target.path);
        folder = target.path;
    } else {
        co_return fail(fmt::format("Invalid local directory '{}'", bounded(target.text)));
    }

    auto names = co_await blocking_call([&] { return read_dir_entries(folder); });
    if (!names)
        co_return fail(fmt::format("Failed to read local directory '{}': {}", bounded(shown), names.error()));

    // One trip to the blocking pool for every entry's stat: a hop per entry cost about 50 us each,
    // a second for a folder of 20,000.
    auto entries = co_await blocking_call([&] {
        std::vector<LocalFileEntry> found;
        found.reserve(names->size());
        for (const DirEntryName& raw : *names) {
            LocalFileEntry entry;
            entry.name = utf8_lossy(raw.name);
            // Built from the raw name: with replaced bytes the path would no longer find the
            // entry.
            const std::filesystem::path entry_path = folder / raw.name;
            entry.path = clean_local_path(entry_path);

            // An entry that can't be described, perhaps removed since the names were read, still
            // gets a record, with size and time left at 0.
            auto meta = stat_not_following(entry_path);
            EntryKind kind = raw.kind;
            // The kind the directory recorded wins; stat decides only when there was none. If both
            // are missing, neither flag is set.
            if (kind == EntryKind::Unknown && meta) {
                kind = S_ISDIR(meta->st_mode)   ? EntryKind::Directory
                       : S_ISLNK(meta->st_mode) ? EntryKind::Symlink
                                                : EntryKind::Other;
            }
            entry.is_dir = kind == EntryKind::Directory;
            entry.is_symlink = kind == EntryKind::Symlink;
            if (meta) {
                entry.size = static_cast<std::uint64_t>(meta->st_size);
                entry.modified = modified_seconds(*meta);
            }
            if (entry.is_symlink) {
                // A link that can't be read stays a link without a target text.
                if (auto link = read_link(entry_path)) entry.symlink_target = path_text(*link);
            }
            found.push_back(std::move(entry));
        }
        return found;
    });
    if (!entries)
        co_return fail(fmt::format("Failed to read local directory '{}': {}", bounded(shown), entries.error()));
    sort_local_entries(*entries);
    co_return LocalListing{std::move(shown), std::move(*entries)};
}

asio::awaitable<std::vector<LocalFileEntry>> get_paths_metadata(std::vector<std::string> paths) {
    std::vector<LocalFileEntry> records;
    for (const std::string& text : paths) {
        const NativePath target = normalize_to_native_path(text);
        auto meta = co_await blocking_call([&] { return stat_following(target.path); });
        if (!meta) continue;
        LocalFileEntry entry;
        const auto name = last_component(target.path);
        // A path such as "/" has no last name, so the text as sent stands in for it.
        entry.name = name ? utf8_lossy(*name) : text;
        entry.path = target.text;
        // stat followed any link, so `is_symlink` keeps its false here.
        entry.is_dir = S_ISDIR(meta->st_mode);
        // Folders count as 0 here, whereas a listing carries the size the file system gives for
        // the folder itself.
        entry.size = entry.is_dir ? 0 : static_cast<std::uint64_t>(meta->st_size);
        entry.modified = modified_seconds(*meta);
        records.push_back(std::move(entry));
    }
    co_return records;
}

}  // namespace velmoxia::sftp
