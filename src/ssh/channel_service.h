// A service that runs over a channel of its own on an SSH session and is opened by a layer above
// the session (the SFTP client is one). The session keeps at most one such service in a slot for the
// next caller and lets go of it when it closes; it knows nothing else of it.
#pragma once

#include <memory>

#include "runtime/async_rw_lock.h"

namespace velmoxia::ssh {

class ChannelService {
  public:
    virtual ~ChannelService();
};

// The slot: `lock` is taken for writing only (a mutex over `service`) and may be held across the
// opening of a service, so that concurrent first callers wait and then share what was opened.
struct ChannelServiceSlot {
    runtime::AsyncRwLock lock;
    std::shared_ptr<ChannelService> service;
};

}  // namespace velmoxia::ssh
