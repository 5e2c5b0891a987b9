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
    append_packed_entries(out, folder, entries);
    return out;
}

asio::awaitable<std::string> canonicalize_remote_path(std::shared_ptr<SftpClient> sftp, std::string path) {
    std::string text = std::move(path);
    if (text.empty()) text.push_back('.');
    if (is_plain_absolute_path(text)) co_return text;
    auto resolving = sftp->realpath(text, kCanonicalizeLimit);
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
    std::deque<std::pair<std::size_t, PendingRequest>> in_flight;
    std::size_t next = 0;
    while (next < links.size() || !in_flight.empty()) {
        while (next < links.size() && in_flight.size() < kReadlinkWindow) {
            const std::size_t index = links[next++];
            const std::string& path = entries[index].path;
            if (path_refusal(path, kRemotePathLimit)) continue;
            in_flight.emplace_back(index, sftp->send(request::readlink(path)));
        }
        if (in_flight.empty()) continue;
        auto [index, pending] = std::move(in_flight.front());
        in_flight.pop_front();
        auto reply = co_await pending.reply();
        auto target = expect_first_name(std::move(reply));
        if (target) entries[index].symlink_target = std::move(*target);
    }
}

}  // namespace

asio::awaitable<Result<RemoteListing>> list_remote_dir(std::shared_ptr<SftpClient> sftp, std::string path,
                                                       std::chrono::seconds limit) {
    auto choosing = canonicalize_remote_path(sftp, std::move(path));
    std::string folder = co_await std::move(choosing);

    auto reading = sftp->read_dir(folder);
    auto limited = runtime::with_timeout(std::move(reading), limit);
    auto read = co_await std::move(limited);
    if (!read) {
        co_return fail(
            fmt::format("Listing remote directory '{}' timed out after {}s", bounded(folder), limit.count()));
    }
    if (!*read)
        co_return fail(
            fmt::format("Failed to read remote directory '{}': {}", bounded(folder), read->error()));

    RemoteListing listing;
    listing.entries.reserve(read->value().size());
    std::vector<std::size_t> links;
    for (auto& listed : read->value()) {
        if (listed.filename == "." || listed.filename == "..") continue;
        listing.entries.push_back(entry_from_listing(folder, std::move(listed)));
        if (listing.entries.back().is_symlink) links.push_back(listing.entries.size() - 1);
    }
    read.reset();
    auto following = read_link_targets(sftp, listing.entries, links);
    co_await std::move(following);
    sort_entries(listing.entries);
    listing.folder = std::move(folder);
    co_return listing;
}

asio::awaitable<bool> sftp_answers(std::shared_ptr<SftpClient> sftp) {
    auto asking = sftp->realpath(".", kPingLimit);
    auto answer = co_await std::move(asking);
    co_return answer.ok();
}

}  // namespace velmoxia::sftp
