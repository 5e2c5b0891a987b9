// The driver that owns a session's shell channel on the I/O thread.
//
// Shell output (channel data and standard error, in the order they arrive) goes out on
// "ssh:stdout:<id>" as text, one event per chunk of at most kMaxOutputChunk bytes, each chunk decoded
// on its own with invalid sequences replaced; after its event each chunk's raw bytes join the
// history. The session's commands come from its bounded queue, in order: a write is sent whole
// before the next command is taken (the channel's window may make that take several turns), a
// window change is sent with pixel sizes 0 and its failure ignored, and `SessionClose` closes the
// channel and ends the pump without an event.
//
// The pump ends, marking the session closed and closing the queue (later sends fail):
// - when the server ends the shell (end of file, close, or the connection going): "ssh:exit:<id>"
//   with null, once;
// - on `SessionClose`, or when `closed` was set from outside (a close that cannot get its message
//   into a queue behind writes the shell no longer takes): no event;
// - when a write fails: no event.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "base/app_handle.h"
#include "ssh/command_queue.h"
#include "ssh/history.h"
#include "ssh/libssh_handles.h"
#include "ssh/session_io.h"

namespace velmoxia::ssh {

constexpr std::size_t kMaxOutputChunk = 32'768;  // bytes per output event: the channel's packet size

struct OutputPumpStart {
    std::shared_ptr<AppHandle> app;
    std::string session_id;
    std::shared_ptr<CommandQueue> commands;  // the receiving side
    ChannelHandle channel;                   // the shell channel, with its PTY and shell granted
    std::shared_ptr<std::atomic<bool>> closed;
    std::shared_ptr<ShellHistory> history;
};

[[nodiscard]] std::unique_ptr<IoDriver> make_output_pump(OutputPumpStart start);

}  // namespace velmoxia::ssh
