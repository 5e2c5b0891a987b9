// One line of a LIST answer turned into the entry the remote pane shows. LIST has no standard
// format; two layouts are read and every other line is skipped:
//
//   Unix "ls -l":  drwxr-xr-x 2 owner group 4096 Jan 01 12:00 name      (a link: name -> target)
//   DOS / IIS:     01-15-24  10:30AM       <DIR>          name          (or a size for a file)
//
// A line is read as DOS when its first field is a date (digits with "-" or "/", as 01-15-24 or
// 01/15/2024) and its second a time (10:30AM, 22:05), so Unix lines whose permission field has "-"
// in its third place ("-r--r--r--", "dr-xr-xr-x") stay Unix lines.
//
// The name is taken from the line itself, not rebuilt from its fields: in the Unix layout it is
// everything after the single blank that follows the time field, in the DOS layout everything
// after the blanks that follow the size, so names with runs of blanks or a leading blank come back
// exactly as the server stores them (a rebuilt "a b" would make a later DELETE hit another file).
// Names ".", ".." and names holding "/" or NUL (no server's file name can) give no entry.
//
// FTP entries carry no modification time and no file-type bits in `permissions`; the remote
// pane's record (SftpFileEntry) is filled from this one with modified 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmoxia::ftp {

struct FtpListEntry {
    std::string name;
    std::string path;
    bool is_dir = false;      // "d" (Unix) or "<DIR>" (DOS); a link to a folder is not one
    bool is_symlink = false;  // "l" (Unix only)
    std::optional<std::string> symlink_target;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;  // the nine rwx bits
    std::optional<std::string> owner;
    std::optional<std::string> group;

    friend bool operator==(const FtpListEntry&, const FtpListEntry&) = default;
};

// The entry for one LIST line of `folder`, or nothing. Never fails.
[[nodiscard]] std::optional<FtpListEntry> parse_ftp_list_line(std::string_view line, std::string_view folder);

// `folder` + "/" + `name`: a folder of exactly "/" gives "/name"; otherwise the folder loses every
// trailing "/" first (so "" gives "/name" and "/pub//" gives "/pub/name").
[[nodiscard]] std::string ftp_entry_path(std::string_view folder, std::string_view name);

// An optional "+", then digits only, fitting 64 bits; anything else is 0.
[[nodiscard]] std::uint64_t parse_list_size(std::string_view text);

}  // namespace velmoxia::ftp
