#include "base/openssl_lifetime.h"

#include <openssl/crypto.h>

namespace velmoxia::base {

void keep_openssl_until_exit() {
    // Only the first initialisation decides whether the exit handler is installed; later calls,
    // ours or the libraries', change nothing.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace velmoxia::base
