/*
 * Finds files and folders by name by listing folders one at a time, nearest first. The walk itself
 * knows only a listing function and a stop check; the SFTP entry point builds both and passes them
 * in. Folders wait in a queue with their depth, and each listed entry is tested against the query
 * and, if it is a folder, queued in turn. Cancellation and a full result list both end the walk
 * with the hits gathered so far.
 */
#include "remote/search_walk.h"

#include <array>
#include <deque>
#include <utility>

#include "remote/listing.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// Version control and generated folders: neither reported nor entered. "build" is not among them.
constexpr std::array<std::string_view, 6> kSkippedNames = {".",    "..",     ".git",
                                                           "dist", "vendor", "node_modules"};

// Compares the exact name, whatever the kind of entry and the case setting: a file called "dist"
// is skipped, a folder "Dist" is not.
bool is_skipped(std::string_view name) {
    for (std::string_view skipped : kSkippedNames) {
        if (name == skipped) return true;
    }
    return false;
}

// Lets "?" stand for one code point instead of one byte, so it matches "é", which takes two bytes.
// Invalid bytes are replaced first so that the strict decoding has valid input.
std::u32string code_points(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    return decode_utf8_strict(valid).value_or(std::u32string());
}

// The whole of `name` against a pattern of "*" (any run) and "?" (one character); iterative, with
// one remembered "*" to fall back to, so no input takes more than quadratic time.
bool glob_matches(const std::u32string& name, const std::u32string& pattern) {
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::u32string::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            resume = n;
        } else if (star != std::u32string::npos) {
            // Lets the last "*" take one more character and tries again after it. For "abcbd"
            // against "a*bd", the "*" first takes nothing, "b" fits but "c" is not "d"; it then
            // grows to "b" and to "bc", after which "bd" fits the rest.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    // The name is used up here, so anything left in the pattern beyond trailing "*" is a mismatch:
    // "ab" fits "ab*" but not "ab?".
    return p == pattern.size();
}

RemoteSearchResultItem hit_of(const WalkEntry& entry) {
    RemoteSearchResultItem hit;
    hit.path = entry.path;
    hit.filename = entry.name;
    hit.is_dir = entry.is_dir;
    hit.size = entry.size;
    return hit;
}

}  // namespace

// Without a wildcard the query may sit anywhere in the name; with one, the pattern must cover all
// of it. So "log" matches "catalog.txt" and "log*" does not. An empty query matches every name.
bool name_matches_query(std::string_view name, std::string_view query, bool case_sensitive) {
    const std::string folded_name = case_sensitive ? std::string(name) : unicode_lower(name);
    const std::string folded_query = case_sensitive ? std::string(query) : unicode_lower(query);
    if (folded_query.find_first_of("*?") == std::string::npos)
        return folded_name.find(folded_query) != std::string::npos;
    return glob_matches(code_points(folded_name), code_points(folded_query));
}

asio::awaitable<std::vector<RemoteSearchResultItem>> walk_for_names(FolderLister list, StopCheck cancelled,
                                                                    std::string base, std::string query_text,
                                                                    bool case_sensitive,
                                                                    SearchLimits limits) {
    std::vector<RemoteSearchResultItem> hits;
    // First in, first out, so all folders of one depth are listed before the next. No record of
    // visited folders is kept; the depth limit is what bounds a walk that meets the same folder
    // again.
    std::deque<std::pair<std::string, std::uint32_t>> queue;
    queue.emplace_back(std::move(base), 0);
    while (!queue.empty()) {
        auto [folder, depth] = std::move(queue.front());
        queue.pop_front();
        if (cancelled()) break;
        // Needed for a limit of zero results, which has to stop before the first listing: the
        // check inside the loop comes only after a hit may have been added.
        if (depth > limits.max_depth || hits.size() >= limits.max_results) break;
        auto listing = list(folder);
        auto entries = co_await std::move(listing);
        // A folder that cannot be listed is passed over, so one refusal does not end the search.
        if (!entries) continue;
        for (const WalkEntry& entry : *entries) {
            if (cancelled()) co_return hits;
            if (is_skipped(entry.name)) continue;
            if (name_matches_query(entry.name, query_text, case_sensitive)) hits.push_back(hit_of(entry));
            // A folder is entered whether or not its own name matched. The base has depth 0, so a
            // limit of 5 lists folders at depths 0 to 5.
            if (entry.is_dir && depth < limits.max_depth) queue.emplace_back(entry.path, depth + 1);
            if (hits.size() >= limits.max_results) co_return hits;
        }
    }
    co_return hits;
}

// Joins with exactly one "/" between the parts: "/" and "etc" give "/etc", "/srv//" and "a" give
// "/srv/a".
std::string walk_entry_path(std::string_view folder, std::string_view name) {
    if (folder != "/")
        while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    else
        folder = {};
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    path.push_back('/');
    path.append(name);
    return path;
}

StopCheck search_cancel_check(std::shared_ptr<AppState> state, const std::optional<std::string>& search_id) {
    if (!search_id || !state) return [] { return false; };
    return [state = std::move(state), id = *search_id] { return state->is_search_cancelled(id); };
}

asio::awaitable<std::vector<RemoteSearchResultItem>> search_via_sftp_crawl(std::shared_ptr<AppState> state,
                                                                           std::shared_ptr<SftpClient> sftp,
                                                                           std::string base,
                                                                           RemoteSearchQuery query,
                                                                           SearchLimits limits) {
    // The coroutine reads sftp through the lambda object, which must therefore outlive each
    // listing; walk_for_names keeps it in its own frame while it awaits.
    FolderLister list = [sftp = std::move(sftp)](
                            std::string folder) -> asio::awaitable<std::optional<std::vector<WalkEntry>>> {
        auto reading = sftp->read_dir(folder, kListingLimit);
        auto listed = co_await std::move(reading);
        if (!listed) co_return std::nullopt;
        std::vector<WalkEntry> entries;
        entries.reserve(listed->size());
        for (const NameEntry& named : *listed) {
            WalkEntry entry;
            entry.name = named.filename;
            entry.path = walk_entry_path(folder, named.filename);
            // Without permissions the kind is unknown, and the entry counts as a file: it can be a
            // hit but is not entered.
            entry.is_dir = named.attrs.permissions.has_value() && named.attrs.is_dir();
            entry.size = named.attrs.size.value_or(0);
            entries.push_back(std::move(entry));
        }
        co_return entries;
    };
    auto walking = walk_for_names(std::move(list), search_cancel_check(std::move(state), query.search_id),
                                  std::move(base), std::move(query.query), query.case_sensitive, limits);
    co_return co_await std::move(walking);
}

}  // namespace velmoxia::sftp
