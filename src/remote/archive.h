// Unpacking and creating archives on the server itself, so that no archive data crosses the
// network. Each call builds one POSIX shell line from a fixed template chosen by the archive's
// lower-cased file-name suffix and runs it under kArchiveLimit; the tools' error output is sent to
// standard output ("2>&1") so their messages become the failure text.
//
// Every value is one shell word through shell_quote. Beyond the quoting, the lines keep each value
// meaning the one item it names:
// - an archive operand that does not begin with "/" is written "./name": zip and unzip take their
//   archive before any "--", and tar reads a name with a colon before its first slash
//   ("snap 12:30.tar") as host:file;
// - unzip treats "*", "?" and "[" in its archive name as a pattern, so those characters (and "\",
//   its escape) in the last path component are written as one-character brackets or "\\";
// - 7z gets -spd (no pattern matching of names) and unpacks in the target folder it was moved to,
//   since its -o switch would turn a "*" in the folder name into the archive's name.
// A failed or timed-out run can leave a partial archive or partly unpacked files; nothing removes them.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/exec.h"
#include "ssh/session.h"
#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::chrono::seconds kArchiveLimit{300};  // packing or unpacking a large tree

// Chosen by the lower-cased name, first match: ".zip"; ".tar.gz"/".tgz"; ".tar.bz2"/".tbz2";
// ".tar.xz"/".txz"; ".7z"; anything else is a plain tar.
enum class ArchiveKind { Zip, TarGz, TarBz2, TarXz, SevenZip, Tar };
[[nodiscard]] ArchiveKind archive_kind(std::string_view name);

// "./" + path unless the path begins with "/".
[[nodiscard]] std::string archive_operand(std::string_view path);

// archive_operand, and when it holds "*", "?" or "[", each of those and each "\" in its last
// component written "[*]", "[?]", "[[]" and "\\" (unzip matches only that component as a pattern,
// and only when the whole text holds one of the three).
[[nodiscard]] std::string unzip_archive_operand(std::string_view path);

// Where an archive is unpacked: `target_dir` as given when it is given and not blank; else the folder of
// `archive_path` ("/srv/a.zip" gives "/srv", "/a.zip" gives "/"); "." (the login folder) for a bare
// name, an empty path or "/".
[[nodiscard]] std::string extraction_target(std::string_view archive_path,
                                            const std::optional<std::string>& target_dir);

// The unpacking line for an archive path and its target folder; the folder is made first
// (mkdir -p). A ".zip" is tried with unzip, tar, python3 and python in turn; a ".7z" with 7z, then 7za.
[[nodiscard]] std::string extract_archive_command(std::string_view archive_path, std::string_view target);

// The packing line, run in `parent` ("." for none): the template chosen by
// `name_as_given`, the archive written under `archive_name`, the items each one word
// after "--". A ".zip" is made with zip (tar -a where zip fails); a ".7z" with 7z, or 7za when there
// is no 7z.
[[nodiscard]] std::string compress_archive_command(std::string_view parent, std::string_view name_as_given,
                                                   std::string_view archive_name,
                                                   const std::vector<std::string>& items);

// Exit status 0: "Archive extracted successfully" whatever was printed. Time limit: "Archive
// extraction timed out after 5 minutes". Otherwise "Archive extraction failed: {output trimmed}",
// or "Archive extraction failed on remote server (check file format and permissions)" for no output.
// An error of the runner itself is passed on unchanged.
[[nodiscard]] Result<std::string> judge_extraction(const Result<ssh::ExecResult>& run);

// The same for packing: "Archive '{name_as_given}' created successfully", "Archive compression
// timed out after 5 minutes", "Archive compression failed: {}", "Archive compression failed on
// remote server (check permissions and disk space)".
[[nodiscard]] Result<std::string> judge_compression(const Result<ssh::ExecResult>& run,
                                                    std::string_view name_as_given);

// The bodies of the two commands, for an SSH session already found.
[[nodiscard]] asio::awaitable<Result<std::string>> extract_remote_archive(
    std::shared_ptr<ssh::SshSession> session, std::string archive_path,
    std::optional<std::string> target_dir);

// "No items selected for compression" for an empty list; items are neither trimmed nor filtered.
[[nodiscard]] asio::awaitable<Result<std::string>> compress_remote_archive(
    std::shared_ptr<ssh::SshSession> session, std::string parent_dir, std::vector<std::string> items,
    std::string archive_name);

}  // namespace velmoxia::sftp
