/*
 * Expands selected remote paths into a flat list of files to fetch. scan_remote_paths lets the
 * backend answer first and otherwise runs crawl_remote_paths, which tells folders from files by
 * trying to list each path. Folders go through the recursive Walk, which gathers tasks and counts
 * in one object, and to_json turns the finished list into the answer. A cancellation ends the
 * crawl with an error, while an unreadable folder is logged and passed over.
 */
#include "transfer/remote_crawl.h"

#include <fmt/format.h>

#include "base/log.h"
#include "remote/ignore_patterns.h"
#include "transfer/local_crawl.h"

namespace velmoxia::sftp {
namespace {

constexpr std::string_view kLog = "app_lib::transfer::crawl";

// A path of slashes alone becomes empty. The result points into the argument's memory, so a caller
// that keeps it has to copy it.
std::string_view without_trailing_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::string after_last_slash(std::string_view path, std::string_view fallback) {
    const auto at = path.rfind('/');
    const std::string_view name = at == std::string_view::npos ? path : path.substr(at + 1);
    return name.empty() ? std::string(fallback) : std::string(name);
}

// State of one crawl, shared by every level of the recursion. cancel and patterns refer to
// parameters of crawl_remote_paths, so a Walk must not outlive that coroutine.
struct Walk {
    CrawlPacer pacer;
    const CrawlCancel& cancel;
    std::shared_ptr<remote::RemoteFs> fs;
    const std::vector<std::string>& patterns;
    std::vector<RemoteCrawlTask> files;
    std::uint64_t folders = 0;

    void paced() { pacer.record(files.size(), folders); }

    // Walks `dir` below the selected folder `root`, whose target path is `local_base`.
    asio::awaitable<Result<void>> walk(std::string dir, std::string root, std::string local_base) {
        if (cancel.cancelled()) co_return fail(std::string(kDownloadCrawlCancelled));
        auto listing = co_await fs->list_dir(dir);
        // An unreadable folder returns success, so the files already found and the remaining
        // folders are kept.
        if (!listing) {
            log::warn(kLog, "Failed to read remote directory '{}': {}", dir, listing.error());
            co_return Result<void>{};
        }
        for (auto& entry : listing->entries) {
            if (cancel.cancelled()) co_return fail(std::string(kDownloadCrawlCancelled));
            const std::string& name = entry.name;
            if (name == "." || name == "..") continue;
            const std::string child = dir == "/" ? "/" + name : std::string(without_trailing_slashes(dir)) + "/" + name;
            // Tested before the ignore patterns, so a refused name is listed even where a pattern
            // would match it. Its target path stays empty.
            if (!is_plain_name(name)) {
                log::warn(kLog, "{}", refused_name_text(name));
                files.push_back({child, "", name, entry.size, refused_name_text(name)});
                continue;
            }
            // With root "/srv/photos", the child "/srv/photos/trip/a.jpg" becomes "trip/a.jpg".
            // The patterns see this relative path, and a local_base of "/tmp/photos" makes it
            // "/tmp/photos/trip/a.jpg".
            std::string_view rel = child;
            if (rel.starts_with(root)) rel.remove_prefix(root.size());
            while (rel.starts_with('/')) rel.remove_prefix(1);
            // An ignored folder is passed over before the recursion, so everything below it is
            // left out too.
            if (get_matching_ignore_pattern(name, rel, patterns)) continue;
            if (entry.is_dir) {
                ++folders;
                paced();
                auto walked = co_await walk(child, root, local_base);
                // The error here is a cancellation; handing it up through each level stops the
                // whole walk.
                if (!walked) co_return walked;
                continue;
            }
            files.push_back({child, local_base + "/" + std::string(rel), name, entry.size, {}});
            paced();
        }
        co_return Result<void>{};
    }
};

}  // namespace

std::string refused_name_text(std::string_view name) {
    return fmt::format("Refused remote name '{}': a name must be one path component", name);
}

std::string target_path_for_selected(std::string_view target, std::string_view name) {
    return remote_path_for_selected(target, name);
}

Json to_json(const RemoteCrawlTask& task) {
    Json j = Json::object();
    j["remote_path"] = task.remote_path;
    j["local_path"] = task.local_path;
    j["file_name"] = task.file_name;
    j["size"] = task.size;
    if (task.error) j["error"] = *task.error;
    return j;
}

Json to_json(const std::vector<RemoteCrawlTask>& tasks) {
    Json out = Json::array();
    for (const auto& task : tasks) out.push_back(to_json(task));
    return out;
}

asio::awaitable<Result<std::vector<RemoteCrawlTask>>> crawl_remote_paths(
    Emitter events, CrawlCancel cancel, std::shared_ptr<remote::RemoteFs> fs, std::vector<std::string> paths,
    std::string target, std::vector<std::string> patterns) {
    Walk w{CrawlPacer(events, "download"), cancel, std::move(fs), patterns, {}, 0};
    w.pacer.send(0, 0);
    for (const auto& entry : paths) {
        if (cancel.cancelled()) co_return fail(std::string(kDownloadCrawlCancelled));
        const std::string selected(without_trailing_slashes(entry));
        // An empty entry and one made only of slashes are both empty by now and are skipped.
        if (selected.empty()) continue;
        // This listing just tells a folder from a file; walk asks for its own. The patterns are
        // not tested against a selected folder itself, only against what lies below it.
        auto listing = co_await w.fs->list_dir(selected);
        if (listing) {
            ++w.folders;
            const std::string name = after_last_slash(selected, "folder");
            if (!is_plain_name(name)) {
                w.files.push_back({selected, "", name, 0, refused_name_text(name)});
                continue;
            }
            auto walked = co_await w.walk(selected, selected, target_path_for_selected(target, name));
            if (!walked) co_return std::move(walked).take_error();
            continue;
        }
        const std::string name = after_last_slash(selected, "file");
        if (!is_plain_name(name)) {
            w.files.push_back({selected, "", name, 0, refused_name_text(name)});
            continue;
        }
        if (get_matching_ignore_pattern(name, name, patterns)) continue;
        // A failed stat does not drop the file; it is listed with size 0.
        auto attrs = co_await w.fs->stat(selected);
        w.files.push_back({selected, target_path_for_selected(target, name), name,
                           attrs ? attrs->size.value_or(0) : 0, {}});
        w.paced();
    }
    // Sent directly and not through paced, so the last event carries the final counts.
    w.pacer.send(w.files.size(), w.folders);
    // Catches a cancellation that came after the last test in the loop; the gathered list is then
    // given up.
    if (cancel.cancelled()) co_return fail(std::string(kDownloadCrawlCancelled));
    co_return std::move(w.files);
}

asio::awaitable<Result<Json>> scan_remote_paths(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                               std::shared_ptr<remote::RemoteFs> fs, remote::DownloadScan request) {
    const CrawlCancel cancel(state);  // noted before anything runs: a later cancel-all stops the walk
    auto own = fs->scan_for_download(app, state, request);
    // An answer from the backend ends the scan here. The request's fields are moved out only after
    // this await, because scan_for_download is given the request first.
    if (auto answer = co_await std::move(own)) co_return std::move(*answer);
    auto walking = crawl_remote_paths(app->events, cancel, std::move(fs), std::move(request.paths),
                                      std::move(request.target_local_dir), std::move(request.ignore_patterns));
    auto tasks = co_await std::move(walking);
    if (!tasks) co_return std::move(tasks).take_error();
    co_return to_json(*tasks);
}

}  // namespace velmoxia::sftp
