// Remote search by name or by content: the request and hit records, the values a search derives
// from its request, the server command line and how its output becomes hits, and the search of an
// SSH session (the server command first, the SFTP folder walk when that cannot run or finds
// nothing).
//
// The server command is one POSIX shell line: `find` for names, `grep` for contents (cut by
// `head`). Every value in it is a single-quoted shell word; the query text only ever reaches find as
// the argument of -name/-iname and grep as the argument of -e, and grep's folder follows "--". find
// reads a first argument beginning with "-", "(" or "!" as an expression, so a folder that does not
// begin with "/" is handed to it as "./folder" (the "./" is taken off the paths it prints again).
// A name query is literal but for "*" and "?": "[", "]" and "\" are escaped for find's pattern
// match, and find prints its hits NUL-terminated (-print0), so a name holding a line feed stays
// one hit.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/session.h"
#include "state/app_state.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::uint32_t kDefaultSearchDepth = 5;
inline constexpr std::uint32_t kMaxSearchDepth = 15;  // deeper walks cost the server more than they find
inline constexpr std::uint32_t kDefaultSearchResults = 200;
inline constexpr std::uint32_t kMaxSearchResults = 500;  // what the dialog can show usefully

// The server command's own limits (tests shorten them).
struct ExecSearchTimes {
    std::chrono::milliseconds deadline{25'000};  // a server command that runs longer is cut off
    std::chrono::milliseconds poll{150};         // how soon a cancellation is seen
    std::size_t output_cap = 1'048'576;          // bytes of output read at most
};

// The request of sftp_search_remote ("query"). JSON keys, in this order: search_id, session_id,
// base_path, query, search_type, case_sensitive, max_depth, max_results; absent optional values
// are written as null.
struct RemoteSearchQuery {
    std::optional<std::string> search_id;  // without one the search cannot be cancelled
    std::string session_id;
    std::string base_path;
    std::string query;        // matched exactly as given; only the emptiness test trims it
    std::string search_type;  // exactly "content" searches inside files; anything else names
    bool case_sensitive = false;
    std::optional<std::uint32_t> max_depth;
    std::optional<std::uint32_t> max_results;

    [[nodiscard]] bool is_content_search() const { return search_type == "content"; }
    [[nodiscard]] Json to_json() const;

    friend bool operator==(const RemoteSearchQuery&, const RemoteSearchQuery&) = default;
};

// Reads the record as the command framework reads records: an object (keys read in ascending
// order, unknown keys ignored, then the required ones checked in field order) or an array of the
// eight values in field order. Refusals: "invalid type: {}, expected struct RemoteSearchQuery",
// "missing field `{}`", "invalid type: {}, expected a string" / "a boolean" / "u32",
// "invalid value: integer `{}`, expected u32", "invalid length {}, expected struct
// RemoteSearchQuery with 8 elements", "invalid length {}, expected fewer elements in array".
[[nodiscard]] Result<RemoteSearchQuery> parse_search_query(const Json& value);

// One hit. JSON keys, in this order: path, filename, line_number, line_content, is_dir, size.
struct RemoteSearchResultItem {
    std::string path;
    std::string filename;                      // path after its last "/" (all of it without one)
    std::optional<std::uint64_t> line_number;  // content hits whose number field reads as one
    std::optional<std::string> line_content;   // content hits, trimmed
    bool is_dir = false;                       // only walks find folders
    std::optional<std::uint64_t> size;         // only walks know sizes

    [[nodiscard]] Json to_json() const;

    friend bool operator==(const RemoteSearchResultItem&, const RemoteSearchResultItem&) = default;
};

[[nodiscard]] Json to_json(const std::vector<RemoteSearchResultItem>& hits);

// The text of `path` after its last "/", or all of it.
[[nodiscard]] std::string search_filename(std::string_view path);

struct SearchLimits {
    std::uint32_t max_depth = kDefaultSearchDepth;
    std::uint32_t max_results = kDefaultSearchResults;
};

// max_depth and max_results with their defaults, clamped to kMaxSearchDepth and kMaxSearchResults.
[[nodiscard]] SearchLimits search_limits(const RemoteSearchQuery& query);

// base_path trimmed (Unicode white space), every "\" turned into "/", "" read as "/".
[[nodiscard]] std::string search_base_folder(std::string_view base_path);

// The server command line. `quoted_query` and `quoted_base` carry every "'" written as '\'' (the
// templates supply the surrounding quotes); the numbers are written in decimal.
//   content: grep -rnI [-i] --exclude-dir=... -m {results} -e '{query}' -- '{base}' 2>/dev/null
//            | head -n {results}
//   names:   find '{start}' -maxdepth {depth} \( -path '*/.git' -o ... \) -prune -o -name|-iname
//            '{pattern}' -print0 2>/dev/null
// where the pattern is the query itself when it holds "*" or "?", else "*{query}*", and the start
// is find_start_folder(base). For a name search `quoted_query` is find_name_literal of the query,
// then quoted. The name search has no `head`: the reading stops once enough hits have arrived.
[[nodiscard]] std::string build_remote_search_command(const RemoteSearchQuery& query,
                                                      std::string_view quoted_query,
                                                      std::string_view quoted_base, std::uint32_t max_depth,
                                                      std::uint32_t max_results);

// The query with "\", "[" and "]" escaped by a "\", so that find's pattern match reads them as
// themselves ("*" and "?" stay wildcards).
[[nodiscard]] std::string find_name_literal(std::string_view query);

// What find is given as its starting point: the base itself when it begins with "/", else "./" and
// the base.
[[nodiscard]] std::string find_start_folder(std::string_view base);

// The hits in a server command's output (bytes read as UTF-8, invalid sequences replaced), at most
// `max_results`. Content output: one hit per line that is not blank once trimmed, "path:number:text"
// (lines with fewer than two ":" are dropped; a number field that is not a decimal number gives a
// null line number). Name output: one hit per non-empty NUL-terminated record (a last record
// without its NUL, cut off, is dropped), the path exactly as printed with `drop_prefix` taken off its
// front when it starts with it.
[[nodiscard]] std::vector<RemoteSearchResultItem> parse_search_output(std::string_view output,
                                                                      bool content_search,
                                                                      std::size_t max_results,
                                                                      std::string_view drop_prefix = {});

// The server command route: the command on an exec channel of its own (ssh::run_command, standard
// output only, ended by the end of its data, a cancellation, `times` or enough hits), its output
// parsed. Fails only when the channel or the exec request fails. `times` are the route's own
// limits (25 s, 150 ms checks, 1 MiB), overridable for tests.
[[nodiscard]] asio::awaitable<Result<std::vector<RemoteSearchResultItem>>> search_via_ssh_exec(
    std::shared_ptr<ssh::SshSession> session, std::shared_ptr<AppState> state, RemoteSearchQuery query,
    std::string base, SearchLimits limits, ExecSearchTimes times = {});

// The search on an SSH session: the server command; when it fails, the SFTP walk, or "SFTP not
// available for session '{}'" without an SFTP channel; when it finds nothing, the SFTP walk, or
// the empty list without an SFTP channel; its hits otherwise. Cancellation ends either route with
// the hits found so far. Does not clear the search id.
[[nodiscard]] asio::awaitable<Result<std::vector<RemoteSearchResultItem>>> search_ssh_session(
    std::shared_ptr<AppState> state, std::shared_ptr<ssh::SshSession> session, RemoteSearchQuery query,
    std::string base, SearchLimits limits, ExecSearchTimes times = {});

}  // namespace velmoxia::sftp
