#include "ssh/session_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/ssh_harness.h"

namespace velmoxia::ssh {
namespace {

using namespace std::chrono_literals;

asio::awaitable<std::pair<std::thread::id, std::thread::id>> ids_of_job(SessionIo& io) {
    auto job = [](IoLoop& loop) {
        return loop.session() != nullptr ? std::this_thread::get_id() : std::thread::id();
    };
    const auto first = co_await io.call(job);
    const auto second = co_await io.call(job);
    co_return std::pair{first.value_or(std::thread::id()), second.value_or(std::thread::id())};
}

TEST(SessionIo, jobsRunOnTheSessionsOwnThreadWithItsLibsshSession) {
    auto io = SessionIo::start();
    ASSERT_TRUE(io);
    const auto [first, second] = testing::run_on_workers(ids_of_job(*io));
    EXPECT_NE(first, std::thread::id()) << "the job ran without a libssh session";
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());
}

// `asking` is set as the call goes out: the call is queued in the same step, without a suspension.
asio::awaitable<bool> queued_job_ran(SessionIo* io, std::atomic<bool>* asking) {
    auto job = [](IoLoop&) { return true; };
    auto calling = io->call(job);
    asking->store(true);
    const auto ran = co_await std::move(calling);
    co_return ran.has_value();
}

TEST(SessionIo, droppingItCancelsJobsThatHaveNotRun) {
    auto io = SessionIo::start();
    ASSERT_TRUE(io);
    std::atomic<bool> busy{false};
    std::atomic<bool> asking{false};
    io->post([&](IoLoop* loop) {
        busy = true;
        // Held until the stop is asked for, so the queued call can only meet a stopping loop.
        while (loop != nullptr && !loop->stopping()) std::this_thread::sleep_for(1ms);
    });
    while (!busy) std::this_thread::sleep_for(1ms);
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    runtime::spawn(testing::detail::deliver(queued_job_ran(io.get(), &asking), promise));
    while (!asking) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // the few instructions from the flag to the queue
    io.reset();                         // stops the loop and joins its thread
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(future.get()) << "a job queued behind the stop must complete without running";
}

}  // namespace
}  // namespace velmoxia::ssh
