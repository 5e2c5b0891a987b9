#include "ssh/listened_channel.h"

#include <cstdint>

namespace velmoxia::ssh {
namespace {

ChannelListener& listener_of(void* userdata) { return *static_cast<ChannelListener*>(userdata); }

int on_data(ssh_session /*session*/, ssh_channel /*channel*/, void* data, std::uint32_t len, int is_stderr,
            void* userdata) {
    if (listener_of(userdata).holding_data()) return 0;
    listener_of(userdata).on_data(std::string_view(static_cast<const char*>(data), len), is_stderr != 0);
    return static_cast<int>(len);
}

void on_eof(ssh_session /*session*/, ssh_channel /*channel*/, void* userdata) {
    listener_of(userdata).on_eof();
}

void on_close(ssh_session /*session*/, ssh_channel /*channel*/, void* userdata) {
    listener_of(userdata).on_close();
}

void on_exit_status(ssh_session /*session*/, ssh_channel /*channel*/, int status, void* userdata) {
    listener_of(userdata).on_exit_status(status);
}

}  // namespace

ListenedChannel::ListenedChannel(ChannelHandle channel, ChannelListener& listener)
    : channel_(std::move(channel)) {
    callbacks_.userdata = &listener;
    callbacks_.channel_data_function = on_data;
    callbacks_.channel_eof_function = on_eof;
    callbacks_.channel_close_function = on_close;
    callbacks_.channel_exit_status_function = on_exit_status;
    ssh_callbacks_init(&callbacks_);
    if (channel_) ssh_set_channel_callbacks(channel_.get(), &callbacks_);
}

ListenedChannel::~ListenedChannel() {
    if (channel_) ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
}

}  // namespace velmoxia::ssh
