// The FTP backend of RemoteFs, over an FTP or FTPS session of the FTP registry.
//
// Until the FTP session engine is in this build no FTP session can be opened, and every call
// answers the way a command answers an id that names no session ("Session '{}' not found", false
// for the ping), except the refusals that are FTP's own whatever its engine does: links, folder
// size, git status and archives.
//
// What the engine's operations become here: ping = NOOP (a busy session answers true); list_dir
// with one reconnect; canonicalize = PWD; read_text = the binary read (only its 25 MB limit) as
// lossy UTF-8; write_text = STOR of the bytes; create_dir must fail when the folder does not stand
// afterwards; create_dirs = ensure_dir_recursive of each path in the order given; copy_into = the
// staged copy of each item to "{folder}/{name}" (sftp::remote_folder_form, remote_item_name,
// remote_destination), the first failure ending it; duplicate = the staged copy; set_permissions =
// SITE CHMOD of the named item only; stat = SIZE (modified 0); checksum = RETR into the digest;
// streams = RETR/STOR on a data connection, one blocking job holding the stream lock for the life
// of the stream, and a reconnect in abort().
#pragma once

#include <memory>

#include "remote/remote_fs.h"
#include "state/session_handles.h"

namespace velmoxia::remote {

[[nodiscard]] std::shared_ptr<RemoteFs> make_ftp_fs(std::shared_ptr<ActiveFtpSession> session);

}  // namespace velmoxia::remote
