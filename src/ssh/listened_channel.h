// A libssh channel whose incoming messages are delivered to a listener as they arrive.
//
// libssh calls the listener from inside its packet processing, on the session's I/O thread, in the
// order the messages came off the wire: so standard output and standard error keep their relative
// order, which two separate channel buffers would lose. Every data chunk is taken whole (the
// channel's buffer stays empty and libssh keeps re-opening the window as it consumes), except while
// the listener is holding: then libssh keeps the data in the channel's buffers (the next call gets
// everything buffered again) and, past half its window, stops re-opening it, so the server waits.
// Data held that way is read with ssh_channel_read_nonblocking; libssh keeps it readable after the
// server's end of file and close.
//
// A listener may be called from inside any libssh call on the session (a write, a request), so it
// must not call libssh itself: it records what came and the driver acts on it in its pump.
//
// The callbacks are unhooked before the channel is freed: libssh keeps a freed channel alive until
// the server's close arrives and would otherwise call into a listener that is gone.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <string_view>

#include "ssh/libssh_handles.h"

namespace velmoxia::ssh {

class ChannelListener {
  public:
    virtual ~ChannelListener() = default;
    // Channel data (`is_stderr` false) or extended data. libssh reports every extended-data type as
    // standard error.
    virtual void on_data(std::string_view bytes, bool is_stderr) = 0;
    // While true, data is left in the channel's buffers instead of going to on_data.
    [[nodiscard]] virtual bool holding_data() const { return false; }
    virtual void on_eof() {}
    virtual void on_close() {}
    virtual void on_exit_status(int status) { static_cast<void>(status); }
};

class ListenedChannel {
  public:
    // Takes the channel over and hooks the listener to it. The listener must outlive this object.
    ListenedChannel(ChannelHandle channel, ChannelListener& listener);
    ~ListenedChannel();
    ListenedChannel(const ListenedChannel&) = delete;
    ListenedChannel& operator=(const ListenedChannel&) = delete;

    [[nodiscard]] ssh_channel get() const { return channel_.get(); }

  private:
    ssh_channel_callbacks_struct callbacks_{};
    ChannelHandle channel_;
};

}  // namespace velmoxia::ssh
