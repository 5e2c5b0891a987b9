// The driver that owns a session's shell channel on the I/O thread.
//
// It takes the session's commands from its queue and ends the shell on `SessionClose` (closing the
// channel, marking the session closed, closing the queue; no event). When the connection goes it
// marks the session closed and emits "ssh:exit:<id>" with null.
//
// This first form does not yet stream shell output: data stays in libssh's channel buffer (the
// server stops at the channel window) and `SessionWrite` / `SessionResize` are taken off the queue
// without effect. The output events, the history buffer, writes and window changes belong to the
// full output pump, which takes the same `OutputPumpStart`.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lib/app_handle.h"
#include "ssh/command_queue.h"
#include "ssh/libssh_handles.h"
#include "ssh/session_io.h"

namespace velmoxia::ssh {

struct OutputPumpStart {
    std::shared_ptr<AppHandle> app;
    std::string session_id;
    std::shared_ptr<CommandQueue> commands;  // the receiving side
    ChannelHandle channel;                   // the shell channel, with its PTY and shell granted
    std::shared_ptr<std::atomic<bool>> closed;
};

[[nodiscard]] std::unique_ptr<IoDriver> make_output_pump(OutputPumpStart start);

}  // namespace velmoxia::ssh
