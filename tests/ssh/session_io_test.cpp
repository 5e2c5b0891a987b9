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

asio::awaitable<bool> queued_job_ran(SessionIo* io) {
    auto job = [](IoLoop&) { return true; };
    const auto ran = co_await io->call(job);
    co_return ran.has_value();
}

TEST(SessionIo, droppingItCancelsJobsThatHaveNotRun) {
    auto io = SessionIo::start();
    ASSERT_TRUE(io);
    std::atomic<bool> busy{false};
    io->post([&](IoLoop*) {
        busy = true;
        std::this_thread::sleep_for(300ms);
    });
    while (!busy) std::this_thread::sleep_for(1ms);
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    runtime::spawn(testing::detail::deliver(queued_job_ran(io.get()), promise));
    std::this_thread::sleep_for(50ms);  // the call is queued behind the busy job
    io.reset();                         // stops the loop and joins its thread
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(future.get()) << "a job queued behind the stop must complete without running";
}

}  // namespace
}  // namespace velmoxia::ssh
