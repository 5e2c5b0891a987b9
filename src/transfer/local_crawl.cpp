/*
 * Expands the selected local paths into three lists, files to send, folders to create and items
 * left out, with a server path beside every local one. crawl_local_paths classifies each selected
 * path and hands real folders to Walk::walk, which recurses depth first. Both append to the same
 * Walk::result, whose sizes also feed the progress counts. Cancellation is polled between items
 * and turns the whole scan into an error, while an item that cannot be examined is passed over.
 * to_json renders a finished result.
 */
#include "transfer/local_crawl.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/log.h"
#include "local/fs.h"
#include "local/paths.h"
#include "remote/ignore_patterns.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

constexpr std::string_view kLog = "app_lib::transfer::crawl";

// A path in the quoted form diagnostics use: "\"/a/b\"", quotes, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::string text_of(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// Steps back one component when the path ends in a separator or a dot: "/a/b/" has an empty
// filename, so the parent "/a/b" supplies "b". For "/" the parent is "/" again and has no filename
// either, so the fallback is the answer.
std::string last_component(const std::filesystem::path& path, std::string_view fallback) {
    std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") name = path.parent_path().filename();
    const std::string text = utf8_lossy(name.native());
    return text.empty() || text == "/" ? std::string(fallback) : text;
}

// The state of one scan, shared by all levels of the recursion. The references must outlive it,
// and crawl_local_paths fills the fields by position, so their order matters.
struct Walk {
    const Emitter& events;
    const CrawlCancel& cancel;
    CrawlPacer pacer;
    const std::vector<std::string>& patterns;
    LocalCrawlResult result;

    // Called after the new record is stored, so the counts include it. Ignored items are not
    // counted, which is why add_ignored does not call this.
    void paced() { pacer.record(result.files.size(), result.directories.size()); }

    void add_file(std::string local, std::string remote, std::string name, std::uint64_t size) {
        result.files.push_back({std::move(local), std::move(remote), std::move(name), size});
        paced();
    }
    void add_dir(std::string local, std::string remote, std::string name) {
        result.directories.push_back({std::move(local), std::move(remote), std::move(name)});
        paced();
    }
    void add_ignored(std::string local, std::string remote, std::string name, bool is_dir, std::string rule) {
        result.ignored.push_back({std::move(local), std::move(remote), std::move(name), is_dir, std::move(rule)});
    }

    // `relative` is the folder's path below the selected folder ("" for the selected folder).
    Result<void> walk(const std::filesystem::path& dir, const std::string& relative, const std::string& remote_root) {
        if (cancel.cancelled()) return fail(std::string(kUploadCrawlCancelled));
        auto entries = read_dir_entries(dir);
        if (!entries) {
            // An unreadable folder is logged and counts as success, so its siblings are still
            // scanned. The caller has already listed the folder itself, and it stays in the result
            // without contents.
            log::warn(kLog, "Failed to read directory {}: {}", debug_quoted(text_of(dir)), entries.error());
            return {};
        }
        for (const auto& entry : *entries) {
            if (cancel.cancelled()) return fail(std::string(kUploadCrawlCancelled));
            // The path is joined from the name as listed, not from its utf8_lossy text, so that
            // the stat calls and the recursion reach the item on disk even if the conversion
            // changes the name. The converted text serves the records and the pattern match.
            const std::filesystem::path item = dir / entry.name;
            auto own = stat_not_following(item);
            if (!own) continue;
            const std::string name = utf8_lossy(entry.name);
            const std::string rel = relative.empty() ? name : relative + "/" + name;
            const std::string remote = remote_root + "/" + rel;
            const bool is_dir = S_ISDIR(own->st_mode);
            // Patterns are tried before the item's type is considered. An ignored folder is
            // recorded once and never entered, so nothing below it appears in any list. Since
            // is_dir comes from the unfollowed stat, a link to a folder caught here is recorded
            // with is_dir false.
            if (auto rule = get_matching_ignore_pattern(name, rel, patterns)) {
                add_ignored(text_of(item), remote, name, is_dir, std::move(*rule));
                continue;
            }
            if (is_dir) {
                // Listed before the descent, so a parent precedes its subfolders and the list can
                // be worked through front to back when making them.
                add_dir(text_of(item), remote, name);
                if (auto walked = walk(item, rel, remote_root); !walked) return walked;
            } else if (S_ISREG(own->st_mode)) {
                add_file(text_of(item), remote, name, static_cast<std::uint64_t>(own->st_size));
            } else if (S_ISLNK(own->st_mode)) {
                // Only the followed stat tells a folder link from a file link. Not entering folder
                // links also keeps a link to a parent folder from making the recursion endless.
                // FIFOs, sockets and devices match no branch and are left out of all three lists.
                auto target = stat_following(item);
                if (target && S_ISDIR(target->st_mode)) {
                    add_ignored(text_of(item), remote, name, true, std::string(kLinkedFolderRule));
                } else {
                    add_file(text_of(item), remote, name,
                             target ? static_cast<std::uint64_t>(target->st_size) : 0);
                }
            }
        }
        return {};
    }
};

Json task_json(const LocalCrawlTask& t) {
    Json j = Json::object();
    j["local_path"] = t.local_path;
    j["remote_path"] = t.remote_path;
    j["file_name"] = t.file_name;
    j["size"] = t.size;
    return j;
}

}  // namespace

std::string remote_path_for_selected(std::string_view target, std::string_view name) {
    std::string_view base = target;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) about "/" + std::string.
    std::string out;
    // The base is empty in two cases that must differ: a target of slashes only, such as "//",
    // still gives "/name", while an empty target gives a bare "name".
    if (!base.empty()) {
        out.reserve(base.size() + 1 + name.size());
        out.append(base);
        out += '/';
    } else if (!target.empty()) {
        out += '/';
    }
    out.append(name);
    return out;
}

Json to_json(const LocalCrawlResult& result) {
    Json files = Json::array();
    for (const auto& t : result.files) files.push_back(task_json(t));
    Json directories = Json::array();
    for (const auto& d : result.directories) {
        Json j = Json::object();
        j["local_path"] = d.local_path;
        j["remote_path"] = d.remote_path;
        j["dir_name"] = d.dir_name;
        directories.push_back(std::move(j));
    }
    Json ignored = Json::array();
    for (const auto& i : result.ignored) {
        Json j = Json::object();
        j["local_path"] = i.local_path;
        j["remote_path"] = i.remote_path;
        j["item_name"] = i.item_name;
        j["is_dir"] = i.is_dir;
        // Holds either the pattern that matched or the fixed kLinkedFolderRule text.
        j["matched_pattern"] = i.matched_pattern;
        ignored.push_back(std::move(j));
    }
    Json out = Json::object();
    out["files"] = std::move(files);
    out["directories"] = std::move(directories);
    out["ignored"] = std::move(ignored);
    return out;
}

Result<LocalCrawlResult> crawl_local_paths(const Emitter& events, const CrawlCancel& cancel,
                                           const std::vector<std::string>& paths,
                                           const std::string& target_remote_dir,
                                           const std::vector<std::string>& patterns) {
    Walk w{events, cancel, CrawlPacer(events, "upload"), patterns, {}};
    w.pacer.send(0, 0);
    for (const auto& entry : paths) {
        // Checked here as well as in walk, because a selection of plain files never enters walk.
        if (cancel.cancelled()) return fail(std::string(kUploadCrawlCancelled));
        const auto native = normalize_to_native_path(entry);
        auto followed = stat_following(native.path);
        if (!followed) continue;
        auto own = stat_not_following(native.path);
        const bool is_link = own && S_ISLNK(own->st_mode);
        // Must come before the plain folder branch: the followed stat reports a folder for a link
        // to one too, and that branch would walk into it.
        if (S_ISDIR(followed->st_mode) && is_link) {
            const std::string name = last_component(native.path, "folder");
            w.add_ignored(native.text, remote_path_for_selected(target_remote_dir, name), name, true,
                          std::string(kLinkedFolderRule));
        } else if (S_ISREG(followed->st_mode)) {
            const std::string name = last_component(native.path, "file");
            const std::string remote = remote_path_for_selected(target_remote_dir, name);
            // A selected item has no path above it within the scan, so its name serves as the
            // relative path too. Below a selected folder the relative path leaves that folder's
            // name out: with "photos" selected, "photos/a/b.jpg" is matched as "a/b.jpg".
            if (auto rule = get_matching_ignore_pattern(name, name, patterns)) {
                w.add_ignored(native.text, remote, name, false, std::move(*rule));
            } else {
                w.add_file(native.text, remote, name, static_cast<std::uint64_t>(followed->st_size));
            }
        } else if (S_ISDIR(followed->st_mode)) {
            const std::string name = last_component(native.path, "folder");
            const std::string remote = remote_path_for_selected(target_remote_dir, name);
            if (auto rule = get_matching_ignore_pattern(name, name, patterns)) {
                w.add_ignored(native.text, remote, name, true, std::move(*rule));
                continue;
            }
            w.add_dir(native.text, remote, name);
            // The server path just computed becomes the root for everything below, so
            // "/srv/photos" and "a/b.jpg" give "/srv/photos/a/b.jpg". The only error walk returns
            // is cancellation.
            if (auto walked = w.walk(native.path, "", remote); !walked) return std::move(walked).take_error();
        }
    }
    // Sends the closing counts directly, whatever was last reported through record.
    w.pacer.send(w.result.files.size(), w.result.directories.size());
    // A cancellation during the last item still fails the scan, and the collected lists are
    // dropped.
    if (cancel.cancelled()) return fail(std::string(kUploadCrawlCancelled));
    // The result is a member of a local, which a plain return would copy, so it is moved
    // explicitly.
    return std::move(w.result);
}

}  // namespace velmoxia::sftp
