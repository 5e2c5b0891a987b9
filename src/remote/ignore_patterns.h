// The user's ignore patterns, as the folder scans and the folder watcher apply them to the items
// they meet.
//
// A pattern is compared, case-insensitively (full Unicode lower-casing), with an item's name and
// with its path below the scanned folder: it matches when it equals the name, any component of the
// path, or the whole path, or stands as a "/"-bounded piece of it (a prefix, a suffix or an inner
// run of components). A leading "*" makes it a suffix test on the name or the path, and otherwise a
// trailing "*" a prefix test; "*" anywhere else, and "?", are ordinary characters. A lone "*"
// therefore matches everything. Patterns are trimmed and lose their leading "/" before matching; one
// that is then empty is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoxia::sftp {

// The first pattern in list order that matches, exactly as it was entered (not trimmed, not
// lower-cased), or nothing. `relative_path` is the item's path below the scanned folder ("a/b/name",
// backslashes allowed); an absolute Windows path ("C:\work\a\b.txt") is matched through its last
// piece only.
[[nodiscard]] std::optional<std::string> get_matching_ignore_pattern(
    std::string_view item_name, std::string_view relative_path, const std::vector<std::string>& patterns);

}  // namespace velmoxia::sftp
