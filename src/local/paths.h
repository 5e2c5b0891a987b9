// Local path text as the page sends it, and the native paths the program works on.
//
// The page writes local paths loosely: "~" shorthand, backslashes, Windows drive letters, doubled or
// trailing slashes, blanks around them. `normalize_to_native_path` turns such a text into the path
// this machine means; every local path a command receives goes through it first. On this system
// blanks and "\" are ordinary characters of a name, so a text that names an existing item exactly
// as given is used as given (only doubled and trailing slashes go, which name the same item); the
// loose forms are read only for a text that names nothing as given. A path of an item still to be
// made (a download target, a new file, folder, link or rename target) goes through
// `normalize_new_local_path`, which reads the loose forms in its parent folder only: its final name
// is always kept exactly. `clean_local_path`
// is the way back: the text form the page shows for a native path. None of these fail: a missing
// home folder or a failed existence test only selects another branch.
//
// Text taken from the operating system (the home folder, native paths) is read as UTF-8 with each
// invalid sequence replaced by U+FFFD.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmoxia::sftp {

// A normalised local path: the native path and the same path as text.
struct NativePath {
    std::filesystem::path path;
    std::string text;
};

// What normalisation looks at besides the text itself.
struct PathEnvironment {
    // The user's home folder as text; nullopt when it cannot be determined. It may be empty text.
    std::optional<std::string> home;
    // Where Windows drive letters are mounted: "C:\x" means "<drive_mount_root>/c/x".
    std::string drive_mount_root = "/mnt";
};

// The user's home folder: HOME when it is set and not empty, else the home folder of the account
// record; nullopt when neither gives a folder (never an empty text).
[[nodiscard]] std::optional<std::string> home_folder();

// The environment of this process: its home folder and "/mnt".
[[nodiscard]] PathEnvironment current_path_environment();

// `path` as text ("\" is a character of a name and stays): an empty text becomes "/", and a text longer than one
// character loses all trailing "/" (a text of slashes only becomes "/").
[[nodiscard]] std::string clean_local_path(const std::filesystem::path& path);

// The folder the local pane opens when it has nothing better: the home folder through
// clean_local_path, or "/" when there is none.
[[nodiscard]] std::string get_default_local_path();
[[nodiscard]] std::string default_local_path_for(const std::optional<std::string>& home);

// A text that names an existing item as given (not following a final link): that text with runs of
// "/" collapsed and one trailing "/" removed. Otherwise: trims white space; empty → the default
// local path; "~" and "~/…" (or "~\…") → the home folder;
// backslashes → "/"; "X:…" → "<mount root>/x/…" when that mount folder exists, else the text
// itself when it exists, else the home folder; runs of "/" collapse, and one trailing "/" goes.
// The text is never empty. Up to two existence tests (following links) on the calling thread.
[[nodiscard]] NativePath normalize_to_native_path(std::string_view text);
[[nodiscard]] NativePath normalize_to_native_path(std::string_view text, const PathEnvironment& environment);

// The path of an item to be made. A text that names an existing item as given, or holds no "/" at
// all ("~", "~\x", "C:\x"), is read as by normalize_to_native_path. Any other text is split at its
// last "/" (trailing ones aside): the part before it goes through normalize_to_native_path, the final
// name is appended exactly as given ("<dl>/trail " stays "<dl>/trail ", "<dl>/back\slash" stays one
// name).
[[nodiscard]] NativePath normalize_new_local_path(std::string_view text);
[[nodiscard]] NativePath normalize_new_local_path(std::string_view text, const PathEnvironment& environment);

}  // namespace velmoxia::sftp
