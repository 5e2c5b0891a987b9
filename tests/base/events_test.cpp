/*
 * Checks which event names the emitter accepts and that accepted events reach the sink in order,
 * with their payload as JSON text. Emitter and test share one recording sink, so a test emits
 * first and then reads back what was delivered.
 */
#include "base/events.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "support/recording_sink.h"

namespace velmoxia {
namespace {

TEST(EventNames, acceptsLettersDigitsOfAnyScriptAndTheFourMarks) {
    for (const char* name : {"ssh:stdout:6f1c2a9e-1d2b-4c3d-9e8f-0a1b2c3d4e5f", "sftp:progress:up-1712345678-k3j9",
                             "dir-watcher:event", "external-edit:status", "a/b_c", "séance", "日本:1", "١٢٣"}) {
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    }
}

TEST(EventNames, refusesBlanksDotsAndOtherMarksAndDeliversNothing) {
    auto sink = std::make_shared<testing::RecordingSink>();
    Emitter emitter(sink);
    // The last two names differ in kind: a no-break space is valid UTF-8 but not alphanumeric,
    // while a lone 0xFF byte is not UTF-8 at all.
    for (const char* name : {"sftp:progress:a b", "sftp:progress:a.b", "x!", "tab\t", "nbsp\xc2\xa0", "bad\xff"}) {
        auto r = emitter.emit(name, Json(1));
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), std::string("only alphanumeric, '-', '/', ':', '_' permitted for event names: ") + name);
    }
    EXPECT_TRUE(sink->events().empty());
}

TEST(Emitter, eventsOfOneTaskArriveInOrderWithTheirPayloadsAsJson) {
    auto sink = std::make_shared<testing::RecordingSink>();
    Emitter emitter(sink);
    asio::io_context io;
    auto done = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 1000; ++i) {
                EXPECT_TRUE(emitter.emit("sftp:progress:t-1", Json{{"n", i}, {"path", "a\"b"}}).ok());
            }
            co_return;
        },
        asio::use_future);
    std::thread runner([&] { io.run(); });
    runner.join();
    // The future is ready once run() has returned; get() rethrows an exception that escaped the
    // coroutine.
    done.get();
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 1000U);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(events[i].name, "sftp:progress:t-1");
        // Doubled braces are fmt escapes, so i = 7 gives {"n":7,"path":"a\"b"}, with the inner
        // quote still escaped.
        EXPECT_EQ(events[i].payload, fmt::format(R"({{"n":{},"path":"a\"b"}})", i));
    }
}

}  // namespace
}  // namespace velmoxia
