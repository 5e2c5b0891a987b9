#include "remote/listing.h"

#include <fmt/format.h>

#include "remote/paths.h"
#include "runtime/deadline.h"
#include "util/text.h"

namespace velmoxia::sftp {

Json RemoteListing::to_json() const {
    Json out = Json::array();
    out.push_back(folder);
    out.push_back(sftp::to_json(entries));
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
    for (const auto& listed : read->value()) {
        if (listed.filename == "." || listed.filename == "..") continue;
        SftpFileEntry entry = entry_from_listing(folder, listed);
        if (entry.is_symlink) {
            auto following = sftp->readlink(entry.path);
            auto target = co_await std::move(following);
            if (target) entry.symlink_target = std::move(*target);
        }
        listing.entries.push_back(std::move(entry));
    }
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
