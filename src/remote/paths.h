// Remote path text as the page sends it, and the few path rules the remote operations share. All
// of them are pure text work: the server resolves whatever is left (relative paths against the
// SFTP session's start folder, "." and ".." wherever they stand).
//
// A remote path is used exactly as given. On a POSIX server blanks at either end and "" are
// ordinary characters of a name ("trail " and "trail" are two files, "..\up" is one name), so no
// rule here trims a path or turns "" into "/"; names the user types are trimmed where they are
// typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoxia::sftp {

// The path without its trailing "/" characters. The folder form of a move or copy target
// ("" stands for the root) and the folder text the folder creation works on ("" means nothing to
// create). Inner runs of "/" stay: "/a//b/" gives "/a//b".
[[nodiscard]] std::string remote_folder_form(std::string_view path);

// The last non-empty "/"-piece of a cleaned path ("/a/b/" gives "b"); nothing for "" or slashes.
[[nodiscard]] std::optional<std::string> remote_item_name(std::string_view cleaned);

// Where an item named `name` lands in a folder given in its folder form: "{folder}/{name}", or
// "/{name}" for the root ("").
[[nodiscard]] std::string remote_destination(std::string_view folder_form, std::string_view name);

// The folders that lead to a folder path in its folder form, shortest first, the path itself last:
// "/srv/www//site" gives /srv, /srv/www, /srv/www/site; "logs/2024" gives logs, logs/2024.
[[nodiscard]] std::vector<std::string> remote_dir_prefixes(std::string_view folder_form);

// True for a path that needs no REALPATH: absolute, with no "/." anywhere (which also catches "/./",
// "/../", a trailing "/." and names beginning with a dot) and not ending in "/..".
[[nodiscard]] bool is_plain_absolute_path(std::string_view path);

// The parent of a remote path by the usual path rules: "a/b/c.txt" gives
// "a/b", "/c.txt" gives "/", "c.txt" gives "", and "" or "/" give nothing. A trailing "/" is not a
// component ("a/b/" gives "a").
[[nodiscard]] std::optional<std::string> remote_parent(std::string_view path);

// The name a duplicate gets: `new_name` as given when it is given and not blank, else the base
// name with " - Copy" before its last "." ("archive.tar.gz" gives "archive.tar - Copy.gz", ".bashrc"
// gives " - Copy.bashrc", "Makefile" gives "Makefile - Copy").
[[nodiscard]] std::string duplicate_name(std::string_view base, const std::optional<std::string>& new_name);

// Where the duplicate of the item at `cleaned` goes: next to it, named by
// duplicate_name. Nothing when the path names no item ("" or slashes only).
[[nodiscard]] std::optional<std::string> duplicate_destination(std::string_view cleaned,
                                                               const std::optional<std::string>& new_name);

}  // namespace velmoxia::sftp
