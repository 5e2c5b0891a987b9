/*
 * Expands the selected remote paths into a flat list of files to fetch, inside one job run on the
 * session. CWD decides the route of each selection: if it succeeds, Scan::walk lists the tree
 * below it, otherwise one task is added directly. Both routes fill the same Scan, whose counts
 * feed the pacer and so the progress events. The cancel flag is read between selections, folders
 * and listed lines; a cancelled scan still sends its last event, then answers an error instead of
 * the partial list.
 */
#include "transfer/ftp_crawl.h"

#include <fmt/format.h>

#include <chrono>

#include "ftp/command.h"
#include "ftp/list_parser.h"
#include "base/log.h"
#include "remote/ignore_patterns.h"

namespace velmoxia::transfer {
namespace {

constexpr std::string_view kLogTarget = "app_lib::transfer::ftp_crawl";
constexpr std::uint64_t kPaceCount = 19;              // more new items than this since the last event
constexpr std::chrono::milliseconds kPaceTime{35};    // or this long since it

using Clock = std::chrono::steady_clock;

// Holds the app handle by reference, so it must not outlive the shared_ptr captured by the job.
class CrawlPacer {
  public:
    explicit CrawlPacer(const AppHandle& app) : app_(app), last_time_(Clock::now()) {}

    void emit(std::uint64_t files, std::uint64_t folders) {
        Json payload = Json::object();
        payload["scan_type"] = "download";
        payload["files"] = files;
        payload["directories"] = folders;
        static_cast<void>(app_.events.emit("sftp:crawl:progress", payload));
        last_total_ = files + folders;
        last_time_ = Clock::now();
    }
    void test(std::uint64_t files, std::uint64_t folders) {
        const std::uint64_t total = files + folders;
        // After an event at 40 items, 59 is not enough (19 > 19 is false) but 60 sends the next.
        // The counts only grow during a scan, so the unsigned subtraction cannot wrap.
        if (total - last_total_ > kPaceCount || Clock::now() - last_time_ >= kPaceTime) emit(files, folders);
    }

  private:
    const AppHandle& app_;
    std::uint64_t last_total_ = 0;
    Clock::time_point last_time_;
};

// A path without "/" is returned whole; one ending in "/" would give an empty name, so the scan
// trims its selections first.
std::string last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The local path of a selected item named `name`.
std::string selected_local_path(const std::string& base, bool target_was_blank, std::string_view name) {
    // For the name "docs": target "/data/" has the base "/data" and gives "/data/docs"; target "/"
    // has an empty base but was not blank and gives "/docs"; a blank target gives the relative
    // "docs".
    if (!base.empty()) return base + "/" + std::string(name);
    if (!target_was_blank) return "/" + std::string(name);
    return std::string(name);
}

// Whether `relative` (slash-separated) has a component that could climb out of its folder.
bool climbs_out(std::string_view relative) {
    std::size_t at = 0;
    // In "a/../b" the parts start at 0, 2 and 5, and the second one answers true. Only a whole
    // component counts, so "..x" passes. The loop ends because the last part sets at to size + 1.
    while (at <= relative.size()) {
        std::size_t end = relative.find('/', at);
        if (end == std::string_view::npos) end = relative.size();
        const auto part = relative.substr(at, end - at);
        if (part == "..") return true;
        at = end + 1;
    }
    return relative.find('\0') != std::string_view::npos;
}

struct Scan {
    ftp::FtpClient& client;
    const std::atomic<bool>& cancel_all;
    const std::vector<std::string>& patterns;
    CrawlPacer pacer;
    std::vector<RemoteCrawlTask> files;
    // Counted when a folder is found, before it is entered, so one that then refuses CWD is still
    // included.
    std::uint64_t folders = 0;

    [[nodiscard]] bool cancelled() const { return cancel_all.load(); }

    void walk(const std::string& selected, const std::string& local_root) {
        std::vector<std::string> stack{selected};
        std::string local_base = local_root;
        while (!local_base.empty() && local_base.back() == '/') local_base.pop_back();
        while (!stack.empty()) {
            // Moved out before pop_back destroys the element.
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            if (cancelled()) return;
            // A folder that cannot be entered or listed is passed over, and the scan goes on with
            // the rest of the stack.
            if (!client.cwd(folder)) continue;
            auto here = client.pwd();
            const std::string listed_in = here ? std::move(*here) : folder;
            auto lines = client.list();
            if (!lines) continue;
            for (const auto& line : *lines) {
                if (cancelled()) return;
                auto entry = ftp::parse_ftp_list_line(line, listed_in);
                if (!entry) continue;
                // An ignored folder is never pushed, so nothing below it is listed either.
                if (sftp::get_matching_ignore_pattern(entry->name, entry->path, patterns)) continue;
                if (entry->is_dir) {
                    // Folders give no task of their own: an empty remote folder leaves no trace in
                    // the result.
                    stack.push_back(entry->path);
                    ++folders;
                    pacer.test(files.size(), folders);
                    continue;
                }
                std::string relative = entry->path;
                // With selected "/srv/docs" and local base "/data/docs", the entry
                // "/srv/docs/a/b.txt" is cut to "a/b.txt" and stored as "/data/docs/a/b.txt".
                if (relative.rfind(selected, 0) == 0) relative.erase(0, selected.size());
                while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
                if (relative.empty() || climbs_out(relative)) {
                    log::warn(kLogTarget, "[ftp] Skipping listed entry with an unsafe path: '{}'", entry->path);
                    continue;
                }
                files.push_back({entry->path, local_base + "/" + relative, entry->name, entry->size});
                pacer.test(files.size(), folders);
            }
        }
    }
};

}  // namespace

Json RemoteCrawlTask::to_json() const {
    Json out = Json::object();
    out["remote_path"] = remote_path;
    out["local_path"] = local_path;
    out["file_name"] = file_name;
    out["size"] = size;
    return out;
}

std::string crawl_local_base(std::string_view target_local_dir) {
    std::string base(target_local_dir);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

asio::awaitable<Result<std::vector<RemoteCrawlTask>>> ftp_crawl_remote_paths(
    std::shared_ptr<AppHandle> app, std::shared_ptr<std::atomic<bool>> cancel_all,
    std::shared_ptr<ftp::FtpSession> session, std::vector<std::string> paths,
    std::vector<std::string> ignore_patterns, std::string target_local_dir) {
    const std::string base = crawl_local_base(target_local_dir);
    // Kept apart from the base, because "/" and a blank target both give an empty base.
    const bool target_was_blank = target_local_dir.empty();
    for (const auto& item : paths)
        if (auto refused = ftp::refuse_line_breaking_bytes({item}); !refused) co_return std::move(refused).take_error();
    auto body = [app, cancel_all, paths = std::move(paths), patterns = std::move(ignore_patterns), base,
                 target_was_blank](ftp::FtpClient& client) -> Result<std::vector<RemoteCrawlTask>> {
        Scan scan{client, *cancel_all, patterns, CrawlPacer(*app), {}, 0};
        scan.pacer.emit(0, 0);
        auto start = client.pwd();
        const std::string start_dir = start ? std::move(*start) : std::string("/");
        for (const auto& item : paths) {
            if (scan.cancelled()) break;
            std::string selected = item;  // exactly as given, but for its trailing "/"
            while (!selected.empty() && selected.back() == '/') selected.pop_back();
            if (selected.empty()) continue;
            // A selection ending in "." or ".." would name a local folder outside the target.
            const std::string own = last_component(selected);
            if (own == "." || own == "..") continue;
            // A selected folder is not matched against the ignore patterns itself; they apply to
            // what is listed inside it.
            if (client.cwd(selected)) {
                std::string name = last_component(selected);
                if (name.empty()) name = "folder";
                ++scan.folders;
                scan.walk(selected, selected_local_path(base, target_was_blank, name));
                continue;
            }
            std::string name = last_component(selected);
            if (name.empty()) name = "file";
            if (sftp::get_matching_ignore_pattern(name, name, patterns)) continue;
            // A failed SIZE does not drop the item, so a task size of 0 can mean unknown as well
            // as empty.
            auto size = client.size(selected);
            scan.files.push_back(
                {selected, selected_local_path(base, target_was_blank, name), name, size ? *size : 0});
        }
        static_cast<void>(client.cwd(start_dir));
        // Sent without pacing, so the last event carries the final counts.
        scan.pacer.emit(scan.files.size(), scan.folders);
        if (scan.cancelled()) return fail(std::string(kDownloadCrawlCancelled));
        return std::move(scan.files);
    };
    auto scanning = session->with_stream<std::vector<RemoteCrawlTask>>(std::move(body));
    co_return co_await std::move(scanning);
}

}  // namespace velmoxia::transfer
