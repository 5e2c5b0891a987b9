// The pieces of remote deletion that need no server: which folder paths are refused, the rm command
// line, and the race of a deletion against the watch on its deletion id.
#include "remote/delete.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "runtime/deadline.h"
#include "remote/paths.h"
#include "support/ssh_harness.h"

namespace velmoxia::sftp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::run_on_workers;

// The last part of the path decides, once trailing slashes are set aside: "/srv/../" is refused
// because it ends in "..", while "/srv/../etc" ends in an ordinary name and passes. An empty path
// is refused like the root. Names that merely contain dots, such as "..." or "x..", are allowed.
TEST(RemoteDeletePaths, theRootAndPathsEndingInDotOrDotDotAreRefusedAsGiven) {
    // Blanks and "\\" are characters of a name: "   " or "\\srv\\." name folders of their own.
    const std::pair<const char*, bool> cases[] = {
        {"/", true},          {"///", true},          {"\\", false},        {"", true},
        {"   ", false},       {" . ", false},         {"..", true},         {"/.", true},
        {"/./", true},        {"/srv/..", true},      {"srv/../", true},    {"\\srv\\.", false},
        {"/srv/app/", false}, {"C:\\x\\y", false},    {"...", false},       {"/srv/.hidden", false},
        {"/srv/..x", false},  {"/srv/x..", false},    {"-rf", false},       {". /", false},
        {"/srv/../etc", false},
    };
    for (const auto& [path, refused] : cases) {
        // The path goes through remote_folder_form before it is judged, so the table covers the
        // two steps together.
        EXPECT_EQ(is_unremovable_folder(remote_folder_form(path)), refused) << "'" << path << "'";
    }
}

TEST(RemoteDeletePaths, theFastRemovalIsOneQuotedWordAfterTheEndOfOptions) {
    // A single quote cannot stand inside a single-quoted word, so the word is closed, an escaped
    // quote is added and a new word is opened, which the shell joins into one.
    EXPECT_EQ(fast_remove_command("/srv/it's"), "rm -rf -- '/srv/it'\\''s'");
    // After "--" the text "-rf" is a file name; without it, rm would read the name as options.
    EXPECT_EQ(fast_remove_command("-rf"), "rm -rf -- '-rf'");
    EXPECT_EQ(fast_remove_command("/a b/$(id)`x`;|&\n"), "rm -rf -- '/a b/$(id)`x`;|&\n'");
}

// A deletion that takes `duration` and notes whether it got to its end.
asio::awaitable<Result<void>> slow_work(std::chrono::milliseconds duration, std::shared_ptr<std::atomic<bool>> ended,
                                        Result<void> outcome) {
    // When the race drops the work, the coroutine is destroyed while it waits here, so the flag
    // below stays false. That is how the tests tell dropped work from finished work.
    co_await runtime::sleep_for(duration);
    ended->store(true);
    co_return outcome;
}

// An empty outcome means that the watch ended first. Otherwise it holds the work's own result,
// which may itself be an error.
struct Raced {
    std::optional<Result<void>> outcome;
    Clock::duration took;
};

// Runs one race to its end on worker threads and measures it from the caller's side. The flag is
// shared because the work may be dropped at any time while the test still wants to read it.
Raced race(std::shared_ptr<AppState> state, std::optional<std::string> id, std::chrono::milliseconds work,
           std::shared_ptr<std::atomic<bool>> ended, Result<void> outcome = {}) {
    const auto started = Clock::now();
    auto raced = run_on_workers(
        race_deletion_cancel(slow_work(work, std::move(ended), std::move(outcome)), std::move(state), std::move(id)));
    return {std::move(raced), Clock::now() - started};
}

TEST(RemoteDeleteRace, theWorkThatEndsFirstGivesItsOwnResultAndTheWatchIsDroppedAtOnce) {
    auto state = std::make_shared<AppState>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The id is never marked, so the watch would run on without end; the work's error must come
    // through unchanged after about 120 ms.
    const auto raced = race(state, "del-1-abcde", 120ms, ended, fail("Failed to remove remote file 'x': Failure"));
    ASSERT_TRUE(raced.outcome.has_value());
    ASSERT_FALSE(*raced.outcome);
    EXPECT_EQ(raced.outcome->error(), "Failed to remove remote file 'x': Failure");
    EXPECT_TRUE(ended->load());
    EXPECT_LT(raced.took, 5s) << "the watch must not hold the answer back";

    // Without an id nothing can stop it, and it still ends when the work ends.
    const auto unnamed = race(state, std::nullopt, 120ms, ended);
    ASSERT_TRUE(unnamed.outcome.has_value());
    EXPECT_TRUE(*unnamed.outcome);
    EXPECT_LT(unnamed.took, 5s);
}

TEST(RemoteDeleteRace, aMarkStopsTheWorkWithinOneWatchInterval) {
    auto state = std::make_shared<AppState>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Written by the marker thread and read by the test, hence atomic; the delay is measured from
    // the mark itself and not from the start of the race.
    std::atomic<Clock::time_point> marked_at{};
    // For the first 400 ms nothing that concerns this id happens, apart from two cancellations at
    // 200 ms that must be ignored. If either of them stopped the race, it would end too early for
    // the lower bound below.
    std::thread marker([&] {
        std::this_thread::sleep_for(200ms);
        state->cancel_transfer("del-other");  // another batch's mark changes nothing
        state->cancel_all();                  // nor does cancel-all
        std::this_thread::sleep_for(200ms);
        marked_at = Clock::now();
        state->cancel_transfer("del-2-fghij");
    });
    const auto raced = race(state, "del-2-fghij", 10'000ms, ended);
    const auto answered = Clock::now();
    // The thread uses locals of this test by reference, so it must have ended before they go away,
    // and its mark must be in place before the time is read.
    marker.join();
    EXPECT_FALSE(raced.outcome.has_value()) << "the watch finished first";
    EXPECT_LT(answered - marked_at.load(), 5s);  // at the mark, not after the 10 s work
    // The mark comes after two sleeps of 200 ms. The 10 ms less than 400 allow for the thread
    // starting a little before the race takes its start time.
    EXPECT_GE(raced.took, 390ms);
    // Gives work that was wrongly left running a moment to show itself before the flag is read.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ended->load()) << "the work is dropped, not waited for";
}

TEST(RemoteDeleteRace, anIdMarkedBeforehandWinsAtTheFirstLook) {
    auto state = std::make_shared<AppState>();
    state->cancel_transfer("del-3");
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const auto raced = race(state, "del-3", 10'000ms, ended);
    EXPECT_FALSE(raced.outcome.has_value());
    EXPECT_LT(raced.took, 5s);  // not after the 10 s work

    EXPECT_TRUE(deletion_marked(*state, std::string("del-3")));
    // Without an id there is nothing to look up, so the answer is false although another id is
    // marked.
    EXPECT_FALSE(deletion_marked(*state, std::nullopt));
    // Marks outlive the race that saw them, and this reset clears the marks of single ids as well,
    // not just the cancel-all state.
    state->reset_cancel_all();
    EXPECT_FALSE(deletion_marked(*state, std::string("del-3"))) << "only the reset unmarks";
}

TEST(RemoteDeleteRace, theWatchWithoutAnIdNeverCompletesOnItsOwn) {
    auto state = std::make_shared<AppState>();
    state->cancel_transfer("del-4");
    // An id is marked, but the watch is given none, so it must not take up a mark that belongs to
    // a deletion it does not know.
    auto watching = watch_deletion_cancel(state, std::nullopt);
    // with_timeout answers false when the time runs out first, so a watch that ended by itself
    // within 300 ms would give true.
    const bool finished = run_on_workers(runtime::with_timeout(std::move(watching), 300ms));
    EXPECT_FALSE(finished);
    auto marked = watch_deletion_cancel(state, std::string("del-4"));
    EXPECT_TRUE(run_on_workers(runtime::with_timeout(std::move(marked), 10s))) << "a marked id ends the watch";
}

}  // namespace
}  // namespace velmoxia::sftp
