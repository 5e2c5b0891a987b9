// The test binary keeps OpenSSL's tables to the end as the program does: a pairing's upload or a
// session closing can still run on a worker thread when main returns after the last test.
#include "base/openssl_lifetime.h"

namespace {

[[maybe_unused]] const bool kept = [] {
    velmoxia::base::keep_openssl_until_exit();
    return true;
}();

}  // namespace
