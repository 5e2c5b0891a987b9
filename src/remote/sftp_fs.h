// The SFTP backend of RemoteFs: an SSH session's shared SFTP channel for the file operations, and
// remote commands on exec channels of their own for the server-side tools (cp, ln, rm -rf, du, git,
// tar/zip, digests, find), each with the SFTP route these fall back to where they have one.
//
// Every call takes the session's SFTP client from its slot (remote/sftp_channel.h) when it needs
// one, so a failed open answers SftpClient::start's text for that call and the next call tries a
// fresh channel.
#pragma once

#include <memory>

#include "remote/remote_fs.h"
#include "ssh/session.h"

namespace velmoxia::remote {

[[nodiscard]] std::shared_ptr<RemoteFs> make_sftp_fs(std::shared_ptr<ssh::SshSession> session);

}  // namespace velmoxia::remote
