#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "state/app_state.h"

namespace velmoxia {
namespace {

struct TransferCase {
    const char* id;
    bool cancel_all;
    bool cancelled_alone;
    bool expected;
};

TEST(AppStateMarks, isTransferCancelledTable) {
    const TransferCase cases[] = {
        // deletion ids: the cancel-all flag never applies
        {"del-x", true, false, false},
        {"del-x", false, true, true},
        {"del-x", true, true, true},
        {"del-", true, false, false},
        // not deletion ids: the prefix is exact, case-sensitive and needs all four bytes
        {"Del-x", true, false, true},
        {"DEL-x", true, false, true},
        {"del", true, false, true},
        {"", true, false, true},
        {"abc", true, false, true},
        {"xdel-1", true, false, true},
        {"del_x", true, false, true},
        // without the flag only the set decides
        {"abc", false, false, false},
        {"abc", false, true, true},
        {"", false, true, true},
        {"Del-x", false, false, false},
    };
    for (const auto& c : cases) {
        AppState state;
        state.cancel_all_transfers->store(c.cancel_all);
        if (c.cancelled_alone) state.cancel_transfer(c.id);
        EXPECT_EQ(state.is_transfer_cancelled(c.id), c.expected)
            << "id '" << c.id << "' flag " << c.cancel_all << " in set " << c.cancelled_alone;
    }
}

TEST(AppStateMarks, cancellingOneIdLeavesOthersRunning) {
    AppState state;
    state.cancel_transfer("t-1");
    EXPECT_TRUE(state.is_transfer_cancelled("t-1"));
    EXPECT_FALSE(state.is_transfer_cancelled("t-2"));
    EXPECT_FALSE(state.is_transfer_cancelled("t-"));  // whole-id match, not a prefix
}

TEST(AppStateMarks, isDeletionCancelledIgnoresTheFlag) {
    AppState state;
    state.cancel_all_transfers->store(true);
    for (const char* id : {"del-1", "abc", "", "Del-1"}) EXPECT_FALSE(state.is_deletion_cancelled(id)) << id;
    state.cancel_transfer("del-1");
    EXPECT_TRUE(state.is_deletion_cancelled("del-1"));
    EXPECT_FALSE(state.is_deletion_cancelled("del-2"));
}

TEST(AppStateMarks, resetCancelAllClearsFlagTransferIdsAndDeletionIds) {
    AppState state;
    state.cancel_all_transfers->store(true);
    state.cancel_transfer("t-1");
    state.cancel_transfer("t-1");
    state.cancel_transfer("del-1");
    state.reset_cancel_all();
    EXPECT_FALSE(state.cancel_all_transfers->load());
    EXPECT_FALSE(state.is_transfer_cancelled("t-1"));
    EXPECT_FALSE(state.is_transfer_cancelled("t-2"));
    EXPECT_FALSE(state.is_deletion_cancelled("del-1"));
    // Marks taken after a reset count again.
    state.cancel_transfer("t-1");
    EXPECT_TRUE(state.is_transfer_cancelled("t-1"));
}

TEST(AppStateMarks, cancelAllHandleIsSharedWithScans) {
    AppState state;
    std::shared_ptr<std::atomic<bool>> scan_view = state.cancel_all_transfers;
    state.cancel_all_transfers->store(true);
    EXPECT_TRUE(scan_view->load());
    state.reset_cancel_all();
    EXPECT_FALSE(scan_view->load());
}

TEST(AppStateMarks, searchMarksAreSetAndClearedPerId) {
    AppState state;
    EXPECT_FALSE(state.is_search_cancelled("q1"));
    state.clear_cancelled_search("q1");  // absent: nothing
    state.cancel_search("q1");
    state.cancel_search("q2");
    EXPECT_TRUE(state.is_search_cancelled("q1"));
    state.clear_cancelled_search("q1");
    EXPECT_FALSE(state.is_search_cancelled("q1"));
    EXPECT_TRUE(state.is_search_cancelled("q2"));
    // Searches are not transfers: neither mark crosses over.
    EXPECT_FALSE(state.is_transfer_cancelled("q2"));
    state.cancel_transfer("q3");
    EXPECT_FALSE(state.is_search_cancelled("q3"));
}

TEST(AppStateMarks, marksFromManyThreadsAreAllKept) {
    AppState state;
    constexpr int kThreads = 8, kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                state.cancel_transfer("t-" + std::to_string(t) + "-" + std::to_string(i));
                (void)state.is_transfer_cancelled("t-0-0");
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_TRUE(state.is_transfer_cancelled("t-" + std::to_string(t) + "-" + std::to_string(i)));
}

// The page resets cancel-all 350 ms after setting it; a transfer that was still opening its file in
// that window must stop at its first check all the same, and one begun after the reset must not.
TEST(AppStateMarks, cancelAllReachesTransfersBegunBeforeItEvenAfterTheReset) {
    AppState state;
    const auto before = state.cancel_all_generation();
    EXPECT_FALSE(state.is_transfer_cancelled("ul-1", before));
    state.cancel_all();
    EXPECT_TRUE(state.cancel_all_transfers->load());
    const auto during = state.cancel_all_generation();
    EXPECT_TRUE(state.is_transfer_cancelled("ul-2", during));  // the flag itself still applies
    state.reset_cancel_all();
    EXPECT_TRUE(state.is_transfer_cancelled("ul-1", before));
    EXPECT_FALSE(state.is_transfer_cancelled("ul-2", during));
    EXPECT_FALSE(state.is_transfer_cancelled("ul-3", state.cancel_all_generation()));
    // Deletions never listen to cancel-all, counted or not.
    EXPECT_FALSE(state.is_transfer_cancelled("del-1", before));
    state.cancel_transfer("del-1");
    EXPECT_TRUE(state.is_transfer_cancelled("del-1", before));
}

}  // namespace
}  // namespace velmoxia
