// OpenSSL's global tables live until the process ends.
//
// By default OpenSSL frees its tables (providers, decoders, the random generators) from an exit
// handler. The worker and blocking threads are never joined, so when the window closes, or a test
// binary's main returns, one of them can still be inside a TLS or SSH call (a pairing's upload
// reconnecting, a session being closed); it then reads freed tables and the process crashes on its
// way out. Each program calls this first, before anything else touches OpenSSL.
#pragma once

namespace velmoxia::base {

void keep_openssl_until_exit();

}  // namespace velmoxia::base
