/*
 * Checks that an exception thrown inside read or write reaches the caller and freezes the guarded
 * value: poisoned() turns true, and later calls return false without running their callback.
 * Accesses that do not throw return true and see earlier writes.
 */
#include "state/poisonable.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace velmoxia {
namespace {

// Shared by both mutex types. It returns void because ASSERT_TRUE needs that, and a failed
// ASSERT_TRUE leaves this function, not the test that calls it.
template <class Mutex>
void check_failure_freezes_the_value() {
    Poisonable<std::vector<int>, Mutex> guarded;
    ASSERT_TRUE(guarded.write([](std::vector<int>& v) { v.push_back(1); }));

    EXPECT_THROW(guarded.write([](std::vector<int>& v) {
        v.push_back(2);  // half-done change, then failure
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_TRUE(guarded.poisoned());

    // Shows that a refused call does not run its callback, which the false result alone would not
    // prove.
    bool ran = false;
    EXPECT_FALSE(guarded.write([&](std::vector<int>&) { ran = true; }));
    EXPECT_FALSE(guarded.read([&](const std::vector<int>&) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(Poisonable, failureInsideWriteMarksItAndNothingRunsAfterwards) {
    check_failure_freezes_the_value<std::shared_mutex>();
    check_failure_freezes_the_value<std::mutex>();
}

TEST(Poisonable, failureInsideReadAlsoMarksIt) {
    Poisonable<int> guarded(7);
    EXPECT_THROW(guarded.read([](const int&) { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_TRUE(guarded.poisoned());
    EXPECT_FALSE(guarded.read([](const int&) {}));
}

TEST(Poisonable, lockIsFreeAgainAfterAFailure) {
    // The exception must not leave the mutex locked: a later call would hang instead of answering.
    Poisonable<int, std::mutex> guarded;
    // Throws an int, so the marking must not depend on std::exception.
    EXPECT_THROW(guarded.write([](int&) { throw 1; }), int);
    EXPECT_FALSE(guarded.write([](int&) {}));
}

TEST(Poisonable, healthyAccessRunsAndSeesEarlierWrites) {
    Poisonable<int> guarded(1);
    EXPECT_TRUE(guarded.write([](int& v) { v += 41; }));
    int seen = 0;
    EXPECT_TRUE(guarded.read([&](const int& v) { seen = v; }));
    EXPECT_EQ(seen, 42);
    EXPECT_FALSE(guarded.poisoned());
}

}  // namespace
}  // namespace velmoxia
