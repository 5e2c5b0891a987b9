// The driver that owns a session's shell channel on the I/O thread.
//
// Shell output (channel data and standard error, in the order they arrive) goes out on
// "ssh:stdout:<id>" as text. Output is gathered into events of up to kMaxOutputChunk bytes: a full
// chunk goes out at once, a partial one once a frame (kOutputFrame) has passed since the previous
// event, so a keystroke's echo after a pause goes at once while a flood of output becomes few large
// events. Each chunk is cut before a character that straddles its end (a partial chunk also keeps
// back an unfinished character for one more frame, in case the rest is on its way) and decoded on
// its own with invalid sequences replaced; after its event each chunk's raw bytes join the history.
//
// Output flows by credit (output_credit.h): while the page is too far behind, the pump stops taking
// the shell channel's data and leaves it to libssh, whose window then holds the server back. Only the
// shell channel waits; every other channel of the session goes on. Commands and the shell's end are
// still handled meanwhile, and output the server sent before its end still goes out, in order, before
// the end is reported.
//
// The session's commands come from its bounded queue, in order: a write is sent whole before the
// next command is taken (the channel's window may make that take several turns), a window change is
// sent with pixel sizes 0 and its failure ignored, and `SessionClose` closes the channel and ends the
// pump without an event.
//
// The pump ends, marking the session closed and closing the queue (later sends fail):
// - when the server ends the shell (end of file, close, or the connection going) and its output has
//   gone out: "ssh:exit:<id>" with null, once;
// - on `SessionClose`, or when `closed` was set from outside (a close that cannot get its message
//   into a queue behind writes the shell no longer takes): no event;
// - when a write fails: no event.
//
// A session whose server refused the shell (some servers, proftpd's mod_sftp for one, serve files
// only) gets a pump without a channel instead: it shows kNoShellNotice once as output (and in the
// history), takes the session's commands and drops writes and window changes (a keystroke written to
// the refused channel makes such a server end the whole connection), and ends on `SessionClose`, on
// `closed` or with the connection, like the shell's pump.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "ssh/command_queue.h"
#include "ssh/history.h"
#include "ssh/libssh_handles.h"
#include "ssh/output_credit.h"
#include "ssh/session_io.h"

namespace velmoxia::ssh {

constexpr std::size_t kMaxOutputChunk = 32'768;  // bytes per output event: the channel's packet size
constexpr std::chrono::milliseconds kOutputFrame{16};  // least time between two partial output events

inline constexpr std::string_view kNoShell = "The server offers no shell: file operations only";
inline constexpr std::string_view kNoShellNotice = "The server offers no shell: file operations only\r\n";

struct OutputPumpStart {
    std::shared_ptr<AppHandle> app;
    std::string session_id;
    std::shared_ptr<CommandQueue> commands;  // the receiving side
    ChannelHandle channel;                   // the shell channel, with its PTY and shell granted
    std::shared_ptr<std::atomic<bool>> closed;
    std::shared_ptr<ShellHistory> history;
    std::shared_ptr<OutputCredit> credit = std::make_shared<OutputCredit>();
};

[[nodiscard]] std::unique_ptr<IoDriver> make_output_pump(OutputPumpStart start);
// The pump of a session without a shell; `start.channel` is not used.
[[nodiscard]] std::unique_ptr<IoDriver> make_no_shell_pump(OutputPumpStart start);

}  // namespace velmoxia::ssh
