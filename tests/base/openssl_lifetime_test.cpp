#include "base/openssl_lifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "ftp/transport.h"

namespace velmoxia {
namespace {

// The process ends while threads are still making TLS contexts (each loads the trusted roots
// through OpenSSL's decoders), as it does when the window closes during a pairing's reconnect.
// With OpenSSL's exit handler those threads read freed tables: a crash, or under the sanitizers a
// use-after-free or a leak report, instead of a clean exit.
[[noreturn]] void exit_while_threads_use_openssl() {
    std::atomic<int> made{0};
    for (int i = 0; i < 4; ++i) {
        std::thread([&made] {
            for (;;) {
                if (ftp::make_tls_client_context()) made.fetch_add(1);
            }
        }).detach();
    }
    while (made.load() < 8) std::this_thread::yield();
    std::exit(0);
}

TEST(OpensslLifetime, theProcessExitsCleanlyWhileOtherThreadsAreInsideOpenssl) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, set up as the binary does
    for (int round = 0; round < 3; ++round) {
        EXPECT_EXIT(exit_while_threads_use_openssl(), ::testing::ExitedWithCode(0), "") << "round " << round;
    }
}

}  // namespace
}  // namespace velmoxia
