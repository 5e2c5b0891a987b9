/*
 * Turns a JSON query record into a remote search and the hits back into JSON. A request passes
 * through three stages: the command parses and checks the record, search_remote settles the base
 * folder and the limits, and search_routes finds the session's backend and runs the search there.
 * Cancelling is a command of its own that reaches the application state by search id alone.
 */
#include "commands/remote_search.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/answers.h"
#include "remote/search.h"
#include "state/app_state.h"
#include "util/path_limits.h"
#include "util/text.h"

namespace velmoxia::commands {
namespace {

using Hits = std::vector<sftp::RemoteSearchResultItem>;

// The search on whichever session the id names; the search id is not touched here.
asio::awaitable<Result<Hits>> search_routes(std::shared_ptr<AppState> state, sftp::RemoteSearchQuery query,
                                            std::string base, sftp::SearchLimits limits) {
    const std::string id = query.session_id;
    auto finding = remote::find_remote_fs(state, id, remote::Lookup::ssh_first);
    auto fs = co_await std::move(finding);
    if (!fs) co_return fail(fmt::format("Session '{}' not connected", bounded(id)));
    auto searching = fs->search(std::move(state), std::move(query), std::move(base), limits);
    co_return co_await std::move(searching);
}

asio::awaitable<Result<Hits>> search_remote(std::shared_ptr<AppState> state, sftp::RemoteSearchQuery query) {
    // The base folder and limits are read off the query now, because the query is moved away into
    // search_routes below.
    std::string base = sftp::search_base_folder(query.base_path);
    const sftp::SearchLimits limits = sftp::search_limits(query);
    // A blank query, such as three spaces, answers an empty list before the session look-up, so it
    // succeeds even for an id that names no session.
    if (unicode_trim(query.query).empty()) co_return Hits{};
    const std::optional<std::string> search_id = query.search_id;
    auto searching = search_routes(state, std::move(query), std::move(base), limits);
    auto found = co_await std::move(searching);
    // Reached after a failed search as well as a good one, since `found` is not examined first.
    if (search_id) state->clear_cancelled_search(*search_id);
    co_return std::move(found);
}

}  // namespace

asio::awaitable<Result<Json>> sftp_search_remote(CommandContext ctx, Args args) {
    auto query = sftp::parse_search_query(args.record("query"));
    if (!query) co_return std::move(query).take_error();
    // The folder and the query reach the server's tools; neither may hold a NUL or be unbounded.
    for (const std::string* text : {&query->base_path, &query->query}) {
        // The first refused text ends the command before a session is looked up.
        if (auto refused = path_refusal(*text, kRemotePathLimit)) co_return fail(std::move(*refused));
    }
    auto searching = search_remote(ctx.state, std::move(*query));
    auto hits = co_await std::move(searching);
    if (!hits) co_return std::move(hits).take_error();
    co_return sftp::to_json(*hits);
}

asio::awaitable<Result<Json>> sftp_cancel_search(CommandContext ctx, Args args) {
    // The answer is null either way; the caller is not told whether a search was running under
    // that id.
    ctx.state->cancel_search(args.string("searchId"));
    co_return Json(nullptr);
}

// Uses the same parser as sftp_search_remote, but the path_refusal checks belong to that command
// and are not made here.
Result<Json> read_search_query(const Json& v) {
    auto query = sftp::parse_search_query(v);
    if (!query) return std::move(query).take_error();
    return query->to_json();
}

}  // namespace velmoxia::commands
