// Searching names by walking a remote folder tree from the client, for when the server command
// cannot run or finds nothing (SFTP) and for FTP sessions, which have no server command.
//
// The walk is breadth first from (base, depth 0). Before each folder it ends when the search is
// cancelled, the folder lies deeper than the depth limit or the result limit is reached; a folder
// that cannot be listed is skipped. Each entry in listing order: a cancellation ends the walk; the
// names ".", "..", ".git", "dist", "vendor" and "node_modules" (exactly so) are neither tested nor
// entered; a name the query matches (name_matches_query) is a hit; a folder above the depth limit is queued whether or
// not it matched; reaching the result limit ends the walk. So with the depth limit n names are
// found down to n + 1 levels below the base. A walk never fails.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/client.h"
#include "remote/search.h"
#include "state/app_state.h"

namespace velmoxia::sftp {

// Whether a name search's query matches `name` the way the server's find -name/-iname does with
// the pattern it is given: a query holding "*" or "?" is a pattern for the whole name ("*" any run
// of characters, "?" one character), any other query matches a name that contains it. Every other
// character, "[", "]" and "\" included, stands for itself. Both sides are lower-cased unless the
// match is case sensitive.
[[nodiscard]] bool name_matches_query(std::string_view name, std::string_view query, bool case_sensitive);

// One entry of a listed folder as the walk needs it.
struct WalkEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
};

// The entries of a folder in listing order, or nothing when it cannot be listed.
using FolderLister =
    std::function<asio::awaitable<std::optional<std::vector<WalkEntry>>>(std::string folder)>;

// True once the search is to stop.
using StopCheck = std::function<bool()>;

// The walk itself over any kind of listing.
[[nodiscard]] asio::awaitable<std::vector<RemoteSearchResultItem>> walk_for_names(
    FolderLister list, StopCheck cancelled, std::string base, std::string query_text, bool case_sensitive,
    SearchLimits limits);

// An entry's full path in an SFTP listing of `folder`: "/{name}" for the folder "/", else the
// folder without its trailing "/" characters, "/" and the name.
[[nodiscard]] std::string walk_entry_path(std::string_view folder, std::string_view name);

// The walk over the session's SFTP channel: one OPENDIR/READDIR run per folder (kListingLimit per
// request); an entry is a folder when its listed permissions say so, its size is the listed size
// (0 without one). The query's search id is checked in the shared state.
[[nodiscard]] asio::awaitable<std::vector<RemoteSearchResultItem>> search_via_sftp_crawl(
    std::shared_ptr<AppState> state, std::shared_ptr<SftpClient> sftp, std::string base,
    RemoteSearchQuery query, SearchLimits limits);

// Whether the query's search id is cancelled in `state` (never, without an id).
[[nodiscard]] StopCheck search_cancel_check(std::shared_ptr<AppState> state,
                                            const std::optional<std::string>& search_id);

}  // namespace velmoxia::sftp
