/*
 * Turns a search request into hits from a server. A JSON value is read into a query, the query
 * becomes a shell line run on the session, and the output is parsed back into hits; when that
 * brings none, the session's folders are walked over SFTP instead. Query text passes through steps
 * in a fixed order: pattern escaping for names, then shell quoting, then insertion into a
 * template. The parser relies on the output formats the two templates ask for, so a template and
 * its parsing change together.
 */
#include "remote/search.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "remote/search_walk.h"
#include "remote/shell_quote.h"
#include "remote/sftp_channel.h"
#include "util/json_fields.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// ---- reading the request ------------------------------------------------------------------------

constexpr std::string_view kRecordName = "struct RemoteSearchQuery";
// Sizes both key tables below, bounds the array loop and appears in the refusal text, so it
// changes together with the record. A table with fewer names than this would end in empty keys,
// which read_field would store as search_type.
constexpr std::size_t kFieldCount = 8;

using json_fields::invalid_type;
using json_fields::read_optional_string;
using json_fields::read_string;
using json_fields::read_unsigned;

Result<std::optional<std::uint32_t>> read_optional_u32(const Json& v) {
    if (v.is_null()) return std::optional<std::uint32_t>{};
    auto n = read_unsigned<std::uint32_t>(v, "u32");
    if (!n) return std::move(n).take_error();
    return std::optional<std::uint32_t>(*n);
}

// Reads one field into `query`; `key` is its record key.
Result<void> read_field(std::string_view key, const Json& v, RemoteSearchQuery& query) {
    if (key == "search_id") {
        auto id = read_optional_string(v);
        if (!id) return std::move(id).take_error();
        query.search_id = std::move(*id);
    } else if (key == "case_sensitive") {
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        query.case_sensitive = v.get<bool>();
    } else if (key == "max_depth" || key == "max_results") {
        auto n = read_optional_u32(v);
        if (!n) return std::move(n).take_error();
        (key == "max_depth" ? query.max_depth : query.max_results) = *n;
    } else {
        // The last branch takes every remaining key, and one that is none of the first three names
        // lands in search_type. That holds because parse_search_query passes only names from its
        // own tables, never a key taken from the input.
        auto s = read_string(v);
        if (!s) return std::move(s).take_error();
        (key == "session_id"  ? query.session_id
         : key == "base_path" ? query.base_path
         : key == "query"     ? query.query
                              : query.search_type) = std::move(*s);
    }
    return {};
}

// ---- the server command ---------------------------------------------------------------------------

constexpr std::string_view kContentTemplate =
    "grep -rnI {} --exclude-dir=.git --exclude-dir=node_modules --exclude-dir=dist --exclude-dir=build "
    "--exclude-dir=vendor --exclude-dir=.vscode --exclude-dir=.idea -m {} -e '{}' -- '{}' 2>/dev/null | "
    "head -n {}";
// The parenthesised branch prunes a folder without printing it; -print0 belongs only to the branch
// after -o, since find's implicit "and" binds tighter. With no explicit action, find would print
// the pruned folders as well.
constexpr std::string_view kNameTemplate =
    "find '{}' -maxdepth {} \\( -path '*/.git' -o -path '*/node_modules' -o -path '*/dist' -o -path "
    "'*/build' -o -path '*/vendor' \\) -prune -o {} '{}' -print0 2>/dev/null";

// A decimal u64 with an optional leading "+", nothing else.
std::optional<std::uint64_t> read_line_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so n * 10 + digit cannot wrap. With n = 1844674407370955161
        // the digit 5 still fits, since (max - 5) / 10 equals n, while 6 gives a bound one lower
        // and the number is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::optional<RemoteSearchResultItem> content_hit(std::string_view line) {
    const auto first = line.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    RemoteSearchResultItem hit;
    hit.path = std::string(line.substr(0, first));
    hit.filename = search_filename(hit.path);
    hit.line_number = read_line_number(line.substr(first + 1, second - first - 1));
    hit.line_content = unicode_trim(line.substr(second + 1));
    return hit;
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------------

Json RemoteSearchQuery::to_json() const {
    Json out = Json::object();
    out["search_id"] = search_id ? Json(*search_id) : Json(nullptr);
    out["session_id"] = session_id;
    out["base_path"] = base_path;
    out["query"] = query;
    out["search_type"] = search_type;
    out["case_sensitive"] = case_sensitive;
    out["max_depth"] = max_depth ? Json(*max_depth) : Json(nullptr);
    out["max_results"] = max_results ? Json(*max_results) : Json(nullptr);
    return out;
}

Result<RemoteSearchQuery> parse_search_query(const Json& value) {
    RemoteSearchQuery query;
    if (value.is_object()) {
        // The fields in ascending order of their keys; the first refused value decides the reason.
        static constexpr std::array<std::string_view, kFieldCount> kSorted = {
            "base_path", "case_sensitive", "max_depth",   "max_results",
            "query",     "search_id",      "search_type", "session_id"};
        for (std::string_view key : kSorted) {
            auto it = value.find(key);
            if (it == value.end()) continue;
            if (auto r = read_field(key, *it, query); !r) return std::move(r).take_error();
        }
        // search_id, max_depth and max_results are left out because they may be absent; they then
        // keep the empty optionals the query started with.
        for (std::string_view key : {"session_id", "base_path", "query", "search_type", "case_sensitive"}) {
            if (!value.contains(key)) return fail(fmt::format("missing field `{}`", key));
        }
        return query;
    }
    if (value.is_array()) {
        static constexpr std::array<std::string_view, kFieldCount> kPositions = {
            "search_id",   "session_id",     "base_path", "query",
            "search_type", "case_sensitive", "max_depth", "max_results"};
        // Every position is needed, the optional ones too (as null); extra values are refused once the
        // eight have been read.
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (i >= value.size()) {
                return fail(fmt::format("invalid length {}, expected {} with {} elements", i, kRecordName,
                                        kFieldCount));
            }
            if (auto r = read_field(kPositions[i], value[i], query); !r) return std::move(r).take_error();
        }
        if (value.size() > kFieldCount) {
            return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        }
        return query;
    }
    return invalid_type(value, kRecordName);
}

Json RemoteSearchResultItem::to_json() const {
    Json out = Json::object();
    out["path"] = path;
    out["filename"] = filename;
    out["line_number"] = line_number ? Json(*line_number) : Json(nullptr);
    out["line_content"] = line_content ? Json(*line_content) : Json(nullptr);
    out["is_dir"] = is_dir;
    out["size"] = size ? Json(*size) : Json(nullptr);
    return out;
}

Json to_json(const std::vector<RemoteSearchResultItem>& hits) {
    Json out = Json::array();
    for (const auto& hit : hits) out.push_back(hit.to_json());
    return out;
}

std::string search_filename(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// ---- derived values ---------------------------------------------------------------------------------

SearchLimits search_limits(const RemoteSearchQuery& query) {
    // The defaults stand in before the clamp: no depth gives 5, a depth of 40 gives 15. Zero
    // passes through, and zero results means no hits. The search coroutines below use the limits
    // they are handed without clamping again.
    SearchLimits limits;
    limits.max_depth = std::min(query.max_depth.value_or(kDefaultSearchDepth), kMaxSearchDepth);
    limits.max_results = std::min(query.max_results.value_or(kDefaultSearchResults), kMaxSearchResults);
    return limits;
}

std::string search_base_folder(std::string_view base_path) {
    if (base_path.empty()) return "/";
    return std::string(base_path);
}

std::string find_start_folder(std::string_view base) {
    // Works on the plain and the quoted base alike: quoting changes only "'" characters, so a
    // leading "/" is seen the same way in both. search_via_ssh_exec depends on that when it
    // decides from the plain base whether "./" was added.
    if (!base.empty() && base.front() == '/') return std::string(base);
    return "./" + std::string(base);
}

std::string build_remote_search_command(const RemoteSearchQuery& query, std::string_view quoted_query,
                                        std::string_view quoted_base, std::uint32_t max_depth,
                                        std::uint32_t max_results) {
    if (query.is_content_search()) {
        // max_results goes in twice because the two cuts differ: -m stops grep after that many
        // lines of one file, head after that many over all files. The arguments follow the order
        // of the template's braces, query before base.
        return fmt::format(kContentTemplate, query.case_sensitive ? "" : "-i", max_results, quoted_query,
                           quoted_base, max_results);
    }
    // Quoting adds neither "*" nor "?", so this test answers the same as it would on the unquoted
    // text. A plain "log" becomes "*log*" and matches inside names, whereas "*.log" stays as it is
    // and must fit the whole name.
    const bool wildcard = quoted_query.find_first_of("*?") != std::string_view::npos;
    const std::string pattern = wildcard ? std::string(quoted_query) : fmt::format("*{}*", quoted_query);
    return fmt::format(kNameTemplate, find_start_folder(quoted_base), max_depth,
                       query.case_sensitive ? "-name" : "-iname", pattern);
}

std::string find_name_literal(std::string_view query) {
    std::string out;
    out.reserve(query.size());
    for (const char c : query) {
        // "a[1]" becomes "a\[1\]". This has to run before the shell quoting, whose own backslashes
        // are meant for the shell and must not be doubled.
        if (c == '\\' || c == '[' || c == ']') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::vector<RemoteSearchResultItem> parse_search_output(std::string_view output, bool content_search,
                                                        std::size_t max_results,
                                                        std::string_view drop_prefix) {
    std::vector<RemoteSearchResultItem> hits;
    if (!content_search) {
        std::string_view rest = output;
        while (hits.size() < max_results) {
            const auto end = rest.find('\0');
            if (end == std::string_view::npos) break;  // nothing, or a record cut off by the cap
            std::string_view path = rest.substr(0, end);
            // Done before the empty test, so that skipping an empty record still moves forward.
            rest.remove_prefix(end + 1);
            if (path.empty()) continue;
            if (!drop_prefix.empty() && path.starts_with(drop_prefix)) path.remove_prefix(drop_prefix.size());
            RemoteSearchResultItem hit;
            hit.path = utf8_lossy(path);
            hit.filename = search_filename(hit.path);
            hits.push_back(std::move(hit));
        }
        return hits;
    }
    // Decoded into a local that has to outlive the loop, since rest and piece are views into it.
    const std::string text = utf8_lossy(output);
    std::string_view rest = text;
    while (!rest.empty() && hits.size() < max_results) {
        const auto end = rest.find('\n');
        // Without a further line feed, end is npos and the piece is all that remains, so an
        // unterminated last line is still parsed, unlike an unterminated name record.
        const std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::string line = unicode_trim(piece);
        if (line.empty()) continue;
        if (auto hit = content_hit(line)) hits.push_back(std::move(*hit));
    }
    return hits;
}

// ---- the search on an SSH session ------------------------------------------------------------------

asio::awaitable<Result<std::vector<RemoteSearchResultItem>>> search_via_ssh_exec(
    std::shared_ptr<ssh::SshSession> session, std::shared_ptr<AppState> state, RemoteSearchQuery query,
    std::string base, SearchLimits limits, ExecSearchTimes times) {
    const bool content = query.is_content_search();
    const std::string pattern = content ? query.query : find_name_literal(query.query);
    const std::string command =
        build_remote_search_command(query, escape_single_quotes(pattern), escape_single_quotes(base),
                                    limits.max_depth, limits.max_results);
    // find prints its paths behind the "./" it was given; the hits keep the folder as typed.
    const std::string drop_prefix = !content && find_start_folder(base) != base ? "./" : "";
    ssh::ExecOptions options;
    options.limit = times.deadline;
    options.poll = times.poll;
    options.output_cap = times.output_cap;
    options.stdout_only = true;
    options.end_at_eof = true;
    options.raw_output = true;
    const std::size_t enough = limits.max_results;
    options.should_stop = [cancelled = search_cancel_check(std::move(state), query.search_id), content,
                           enough](std::string_view output) {
        if (cancelled()) return true;
        // Names come NUL-terminated; the server's find is not cut by head, so stop it here.
        return !content && static_cast<std::size_t>(std::count(output.begin(), output.end(), '\0')) >= enough;
    };
    auto running = ssh::run_command(session->io(), command, std::move(options));
    auto run = co_await std::move(running);
    if (!run) co_return std::move(run).take_error();
    co_return parse_search_output(run->output, content, limits.max_results, drop_prefix);
}

asio::awaitable<Result<std::vector<RemoteSearchResultItem>>> search_ssh_session(
    std::shared_ptr<AppState> state, std::shared_ptr<ssh::SshSession> session, RemoteSearchQuery query,
    std::string base, SearchLimits limits, ExecSearchTimes times) {
    // session, state, query and base are copied here because the walk below still needs them if
    // the command brings no hits.
    auto running = search_via_ssh_exec(session, state, query, base, limits, times);
    auto found = co_await std::move(running);
    // A failed command and an empty answer both go on to SFTP, and found is kept to tell them
    // apart. A cancelled command without hits also comes this way; the walk asks the same
    // cancellation check before its first listing.
    if (found && !found->empty()) co_return std::move(*found);

    auto opening = remote::session_sftp(session);
    auto sftp = co_await std::move(opening);
    if (!sftp) {
        // Only a failed command turns the lack of SFTP into an error; an empty answer from the
        // command stands as the result.
        if (!found)
            co_return fail(fmt::format("SFTP not available for session '{}'", bounded(query.session_id)));
        co_return std::vector<RemoteSearchResultItem>{};
    }
    auto walking =
        search_via_sftp_crawl(std::move(state), std::move(*sftp), std::move(base), std::move(query), limits);
    co_return co_await std::move(walking);
}

}  // namespace velmoxia::sftp
