// The FTP operations that meet the local disk or the remote pane's records: listing into
// `SftpFileEntry` records, whole-file downloads and uploads, and the server-side copy staged through
// a local temporary file.
//
// Downloads write into a private temporary file beside the target, renamed over it only when the
// server confirmed the whole file, so a failed download leaves an older file as it was. Downloads
// and uploads follow the reconnect-and-retry-once rule and reconnect once more after any other
// failure (the abandoned transfer may have left the control connection out of step).
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "ftp/session.h"
#include "remote/file_entry.h"
#include "util/result.h"

namespace velmoxia::remote {

struct FtpDirListing {
    std::string folder;
    std::vector<sftp::SftpFileEntry> entries;  // folders first, then by lower-cased name
};

// The listed entries as the pane's records (modified 0), sorted folders first and then by the
// Unicode lower-case form of the name (stable).
[[nodiscard]] std::vector<sftp::SftpFileEntry> to_file_entries(std::vector<ftp::FtpListEntry> listed);

// FtpSession::list_dir (with its retry rule), as records.
[[nodiscard]] asio::awaitable<Result<FtpDirListing>> ftp_list_dir(std::shared_ptr<ftp::FtpSession> session,
                                                                 std::string path);

// "Failed to create local file '{}': {}", "Failed to retrieve file '{}': {}", "Failed to stream
// file '{}': {}", "Failed to finalize FTP download: {}".
[[nodiscard]] asio::awaitable<Result<void>> ftp_download_to_local_file(std::shared_ptr<ftp::FtpSession> session,
                                                                       std::string remote, std::string local);
// MKD of missing parent folders, then STOR. "Failed to open local file '{}': {}", "Failed to
// upload file '{}': {}".
[[nodiscard]] asio::awaitable<Result<void>> ftp_upload_from_local_file(std::shared_ptr<ftp::FtpSession> session,
                                                                       std::string local, std::string remote);
// Download into "velmoxia-ftp-copy-<uuid>" in the temporary folder (made exclusively, mode 0600,
// never through a link), then upload; the temporary file is removed in every case.
[[nodiscard]] asio::awaitable<Result<void>> ftp_copy_file(std::shared_ptr<ftp::FtpSession> session,
                                                          std::string source, std::string destination);

}  // namespace velmoxia::remote
