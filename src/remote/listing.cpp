/*
 * Reads a remote folder into a sorted listing and writes that listing out as JSON or packed text.
 * The path is resolved first, then batches of entries are collected, link targets filled in and
 * the entries sorted. Large folders can be sent ahead in parts during reading, before targets and
 * order are known. The listing therefore remembers how many entries went out and where each one
 * stood in arrival order, and the final packed text supplies what the parts lacked.
 */
#include "remote/listing.h"

#include <fmt/format.h>

#include <deque>
#include <utility>
#include <vector>

#include "remote/paths.h"
#include "runtime/deadline.h"
#include "util/path_limits.h"
#include "util/text.h"

namespace velmoxia::sftp {

Json RemoteListing::to_json() const& {
    Json out = Json::array();
    out.push_back(folder);
    out.push_back(sftp::to_json(entries));
    return out;
}

// Chosen for an expiring listing; `folder` and `entries` are moved from, so the listing must not
// be read afterwards.
Json RemoteListing::to_json() && {
    Json out = Json::array();
    out.push_back(std::move(folder));
    out.push_back(sftp::to_json(std::move(entries)));
    return out;
}

std::string RemoteListing::to_json_text() const {
    std::string out;
    out.push_back('[');
    append_json_string(out, folder);
    out.push_back(',');
    append_entries_json(out, entries);
    out.push_back(']');
    return out;
}

std::string RemoteListing::to_packed_text() const {
    std::string out;
    if (sent == 0) {
        append_packed_entries(out, folder, entries);
        return out;
    }
    // Inverts the sort: with arrival {2,0,1}, entries[0] was read third and goes to by_arrival[2].
    // This needs `arrival` to be a permutation with one index per entry.
    std::vector<const SftpFileEntry*> by_arrival(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) by_arrival[arrival[k]] = &entries[k];
    const std::vector<const SftpFileEntry*> rest(by_arrival.begin() + static_cast<std::ptrdiff_t>(sent),
                                                 by_arrival.end());
    append_packed_entries(out, folder, rest);
    out.pop_back();  // the closing bracket: the order and the targets follow
    // With arrival {2,0,1} the text goes on as ",[2,0,1],[" and then the targets.
    out.append(",[");
    for (std::size_t k = 0; k < arrival.size(); ++k) {
        if (k != 0) out.push_back(',');
        append_json_number(out, std::uint64_t{arrival[k]});
    }
    out.append("],[");
    bool first = true;
    // Only entries already sent are visited, because their parts were packed before any link was
    // read; the rest carry their targets in the packed entries above. Index and target alternate
    // in one flat list.
    for (std::size_t a = 0; a < sent; ++a) {
        if (!by_arrival[a]->symlink_target) continue;
        if (!first) out.push_back(',');
        first = false;
        append_json_number(out, std::uint64_t{a});
        out.push_back(',');
        append_json_string(out, *by_arrival[a]->symlink_target);
    }
    out.append("]]");
    return out;
}

asio::awaitable<std::string> canonicalize_remote_path(std::shared_ptr<SftpClient> sftp, std::string path) {
    std::string text = std::move(path);
    if (text.empty()) text.push_back('.');
    if (is_plain_absolute_path(text)) co_return text;
    auto resolving = sftp->realpath(text, kCanonicalizeLimit);
    // A refusal, a timeout or an empty answer is not reported; the unresolved text is used, and a
    // bad path shows when it is listed.
    auto resolved = co_await std::move(resolving);
    if (resolved && !resolved->empty()) co_return std::move(*resolved);
    co_return text;
}

namespace {

// READLINKs kept in flight at once for a folder's links.
constexpr std::size_t kReadlinkWindow = 32;

// Fills in the target of every entry at `links`, several READLINKs on the wire at once; a target
// that cannot be read (or a path that cannot be asked for) stays null.
asio::awaitable<void> read_link_targets(const std::shared_ptr<SftpClient>& sftp,
                                        std::vector<SftpFileEntry>& entries,
                                        const std::vector<std::size_t>& links) {
    // Each request is kept with the index of its entry, so the reply finds its way back even when
    // paths before it were skipped.
    std::deque<std::pair<std::size_t, PendingRequest>> in_flight;
    std::size_t next = 0;
    while (next < links.size() || !in_flight.empty()) {
        // A sliding window: of 100 links, 32 are sent at once, then one more follows after each
        // reply taken.
        while (next < links.size() && in_flight.size() < kReadlinkWindow) {
            const std::size_t index = links[next++];
            const std::string& path = entries[index].path;
            if (path_refusal(path, kRemotePathLimit)) continue;
            in_flight.emplace_back(index, sftp->send(request::readlink(path)));
        }
        // Empty here means that the remaining paths were all refused; the fill loop has then used
        // up `links`, and the outer loop ends.
        if (in_flight.empty()) continue;
        // The oldest request is awaited first. A reply without a name leaves that entry's target
        // unset and does not stop the others.
        auto [index, pending] = std::move(in_flight.front());
        in_flight.pop_front();
        auto reply = co_await pending.reply();
        auto target = expect_first_name(std::move(reply));
        if (target) entries[index].symlink_target = std::move(*target);
    }
}

}  // namespace

asio::awaitable<Result<RemoteListing>> list_remote_dir(std::shared_ptr<SftpClient> sftp, std::string path,
                                                       std::chrono::seconds limit, ListingParts parts) {
    // Resolving the path has its own limit and is not counted in `limit`, and neither is reading
    // the link targets; only the folder read below is timed.
    auto choosing = canonicalize_remote_path(sftp, std::move(path));
    std::string folder = co_await std::move(choosing);

    RemoteListing listing;
    std::vector<std::size_t> links;
    const auto take = [&](std::vector<NameEntry>&& batch) {
        for (auto& listed : batch) {
            if (listed.filename == "." || listed.filename == "..") continue;
            listing.entries.push_back(entry_from_listing(folder, std::move(listed)));
            // Positions are stored rather than pointers, because `entries` may reallocate as later
            // batches arrive.
            if (listing.entries.back().is_symlink) links.push_back(listing.entries.size() - 1);
        }
        // Checked once per batch, so a part can exceed 2000: 1990 waiting entries and a batch of
        // 100 go out as 2090. A remainder below 2000 stays for the final text.
        if (!parts || listing.entries.size() - listing.sent < kListingPartEntries) return;
        std::vector<const SftpFileEntry*> part;
        part.reserve(listing.entries.size() - listing.sent);
        for (std::size_t i = listing.sent; i < listing.entries.size(); ++i) part.push_back(&listing.entries[i]);
        std::string text;
        append_packed_entries(text, folder, part);
        listing.sent = listing.entries.size();
        parts(std::move(text));
    };
    auto reading = sftp->read_dir_batches(folder, take);
    auto limited = runtime::with_timeout(std::move(reading), limit);
    auto read = co_await std::move(limited);
    // Two layers of outcome: an empty outer result means that time ran out, the inner one holds
    // the SFTP error.
    if (!read) {
        co_return fail(
            fmt::format("Listing remote directory '{}' timed out after {}s", bounded(folder), limit.count()));
    }
    if (!*read)
        co_return fail(
            fmt::format("Failed to read remote directory '{}': {}", bounded(folder), read->error()));
    read.reset();
    // Has to run before the sort, since `links` holds positions in arrival order.
    auto following = read_link_targets(sftp, listing.entries, links);
    co_await std::move(following);
    auto order = sorted_order(listing.entries);
    // Copied before put_in_order consumes it: order[k] is the arrival position of the entry shown
    // k-th. Without parts it stays empty, as to_packed_text then ignores it.
    if (listing.sent > 0) listing.arrival = order;
    put_in_order(listing.entries, std::move(order));
    listing.folder = std::move(folder);
    co_return listing;
}

asio::awaitable<bool> sftp_answers(std::shared_ptr<SftpClient> sftp) {
    auto asking = sftp->realpath(".", kPingLimit);
    auto answer = co_await std::move(asking);
    // Any error, a timeout included, counts as no answer.
    co_return answer.ok();
}

}  // namespace velmoxia::sftp
