// Uploads and downloads of one file over an FTP or FTPS session: the FTP route of "sftp_upload"
// and "sftp_download".
//
// Each transfer is one job on the blocking pool that holds the session's stream lock from start to
// end (so the FTP transfers of one session run strictly one after another), opens a passive data
// connection with STOR or RETR, moves the file in 64 KiB chunks with the progress events and
// cancellation checks of the SFTP transfers, and finishes the data connection. FTP transfers never
// resume: "resume" uploads or downloads the whole file.
//
// A transfer cancelled while it waited for the lock ends "Transfer cancelled by user" right after
// taking it, before SIZE, STOR, RETR or any local file is touched. A download writes into a private
// temporary file beside the target and renames it over the target only once the server has
// confirmed the transfer: a failed or cancelled download leaves an older file as it was.
//
// After any error of the job (cancellation included) the session is reconnected, because an
// abandoned data transfer leaves the control connection out of step; the error is then returned.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ftp/session.h"
#include "base/app_handle.h"
#include "state/app_state.h"
#include "util/result.h"

namespace velmoxia::transfer {

struct FtpTransferRequest {
    std::string transfer_id;
    std::string local_path;   // as the page sent it; normalised here
    std::string remote_path;  // used exactly as given
    std::optional<std::string> conflict_action;
    std::uint64_t cancel_generation = 0;  // AppState::cancel_all_generation when the command began
};

[[nodiscard]] asio::awaitable<Result<void>> ftp_upload_file(std::shared_ptr<AppHandle> app,
                                                            std::shared_ptr<AppState> state,
                                                            std::shared_ptr<ftp::FtpSession> session,
                                                            FtpTransferRequest request);

[[nodiscard]] asio::awaitable<Result<void>> ftp_download_file(std::shared_ptr<AppHandle> app,
                                                              std::shared_ptr<AppState> state,
                                                              std::shared_ptr<ftp::FtpSession> session,
                                                              FtpTransferRequest request);

}  // namespace velmoxia::transfer
