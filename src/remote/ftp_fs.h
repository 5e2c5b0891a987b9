// The FTP backend of RemoteFs, over an FTP or FTPS session of the FTP registry (ftp/session.h).
//
// What the session's operations become here: ping = NOOP (a busy session answers true) and, when
// that fails, one silent reconnect; list_dir with its one reconnect; canonicalize = PWD for "" and
// "."; stat = SIZE (modified 0; a folder or a server without SIZE is "no such file"); read_text =
// the binary read (only its 25 MB limit) as lossy UTF-8; write_text = STOR of the bytes;
// create_dir = the MKD chain, then a check that the folder can be entered; create_dirs = the MKD
// chain of each path in the order given; copy_into / duplicate = the staged copy through a local
// temporary file, the first failure ending it; set_permissions = SITE CHMOD of the named item
// only; remove_file / remove_dir = DELE / the RMD walk, the caller's wait bounded by 15 s / 60 s;
// checksum = RETR into the digest, a reconnect after any failure; search = the name walk over the
// listing. Transfers are whole-file jobs (upload_whole / download_whole, transfer/ftp_transfer.h),
// not streams. Links, folder size, git status and archives are refused as FTP cannot do them.
#pragma once

#include <memory>

#include "remote/remote_fs.h"
#include "state/session_handles.h"

namespace velmoxia::remote {

[[nodiscard]] std::shared_ptr<RemoteFs> make_ftp_fs(std::shared_ptr<ActiveFtpSession> session);

}  // namespace velmoxia::remote
