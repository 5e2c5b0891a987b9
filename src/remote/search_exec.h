// Running a search's server command on an exec channel of its own, beside the session's shell, its
// SFTP channel and any other command.
//
// Unlike run_command, a search reads standard output only (error output and the exit status are
// ignored), ends as soon as the server signals the end of the data or closes the channel, and stops
// early, closing the channel and keeping what arrived, when its stop check answers true (asked at
// least every `poll`), when `deadline` has passed since the exec request was accepted, or when more
// than `output_cap` bytes have arrived. Everything lives on the session's I/O thread; the stop check
// is called there.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "ssh/session_io.h"
#include "util/result.h"

namespace velmoxia::sftp {

struct ExecSearchTimes {
    std::chrono::milliseconds deadline{25'000};  // a server command that runs longer is cut off
    std::chrono::milliseconds poll{150};         // how soon a cancellation or the deadline is seen
    std::size_t output_cap = 1'048'576;          // bytes of output read at most (plus the last chunk)
};

// The raw standard output of `command`, complete or cut short as above. Fails only when the channel
// cannot be opened ("Failed to open exec channel: {}") or the server does not accept the exec
// request ("Failed to send command: {}").
[[nodiscard]] asio::awaitable<Result<std::string>> exec_search_command(std::shared_ptr<ssh::SessionIo> io,
                                                                       std::string command,
                                                                       std::function<bool()> should_stop,
                                                                       ExecSearchTimes times = {});

}  // namespace velmoxia::sftp
