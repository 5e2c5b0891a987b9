// Owning handles for libssh and OpenSSL objects. Each frees its object exactly once, when dropped.
//
// libssh objects belong to one session's I/O thread: create, use and drop them there only (a key
// that is not tied to a session may be made on any thread and handed over).
#pragma once

#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <memory>

namespace velmoxia::ssh {

struct SessionDeleter {
    void operator()(ssh_session session) const noexcept { ssh_free(session); }
};
struct ChannelDeleter {
    void operator()(ssh_channel channel) const noexcept { ssh_channel_free(channel); }
};
struct KeyDeleter {
    void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
struct EventDeleter {
    void operator()(ssh_event event) const noexcept { ssh_event_free(event); }
};
struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};

using SessionHandle = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionDeleter>;
using ChannelHandle = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelDeleter>;
using KeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;
using EventHandle = std::unique_ptr<std::remove_pointer_t<ssh_event>, EventDeleter>;
using EvpPkeyHandle = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

}  // namespace velmoxia::ssh
