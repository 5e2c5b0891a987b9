// The SFTP protocol core fed by hand: handshake, request ids, routing of replies in any order,
// deadlines, late replies, and the end of a session that cannot be read on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sftp/client_core.h"

namespace velmoxia::sftp {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The tests pass this instant, plus offsets, to start(), submit() and expire(), so deadlines run
// out without any sleeping.
const Clock::time_point kStart = Clock::time_point() + 1000s;

// A server's reply, framed.
std::string status_packet(std::uint32_t id, std::uint32_t code, const std::string& message = "") {
    // The setters chain on the builder and finish() is called on an rvalue, hence the move. The
    // last string is the language field, left empty.
    return std::move(PacketBuilder(PacketType::Status).u32(id).u32(code).string(message).string("")).finish();
}
std::string attrs_packet(std::uint32_t id, std::uint64_t size) {
    Attributes attrs;
    attrs.size = size;
    return std::move(PacketBuilder(PacketType::Attrs).u32(id).attrs(attrs)).finish();
}
std::string version_packet(std::uint32_t version,
                           std::vector<std::pair<std::string, std::string>> extensions = {}) {
    PacketBuilder builder(PacketType::Version);
    builder.u32(version);
    // Extensions follow the version as bare name and data strings with no count before them, so
    // the reader has to take pairs until the packet ends.
    for (const auto& [name, data] : extensions) builder.string(name).string(data);
    return std::move(builder).finish();
}

// gtest makes a new fixture for each test, so request ids, the output queue and the recorded
// answers start afresh. The callbacks write into the members: `handshake` stays empty until the
// outcome is reported, and `calls` reveals a second answer that overwriting `answers` would hide.
class SftpClientCore : public ::testing::Test {
  protected:
    // Takes every queued packet off the core, as the channel would.
    std::vector<std::string> sent() {
        std::vector<std::string> packets;
        while (core.has_output()) {
            // The piece is copied before it is consumed. Consuming its whole size moves the core
            // on to the next piece, which is what ends the loop.
            packets.emplace_back(core.output());
            core.consume_output(packets.back().size());
        }
        return packets;
    }

    void start(std::vector<std::pair<std::string, std::string>> extensions = {}) {
        core.start(kStart + 15s, [this](Result<void> outcome, bool timed_out) {
            handshake = outcome ? "ready" : outcome.error();
            handshake_timed_out = timed_out;
        });
        // A fatal assertion leaves only this helper, not the test. The version is then never fed
        // and `handshake` stays empty, so tests that depend on readiness check it themselves.
        ASSERT_EQ(sent(), std::vector<std::string>{request::init()});
        core.receive(version_packet(3, std::move(extensions)));
    }

    // Submits a STAT whose answer lands in `answers[tag]`; answers its id.
    std::uint32_t stat(const std::string& tag, Clock::time_point deadline = kStart + 60s) {
        // The tag is captured by value because the callback runs long after this call has
        // returned.
        core.submit(Submission{request::stat("/" + tag),
                               [this, tag](Result<Reply> reply) {
                                   ++calls[tag];
                                   auto attrs = expect_attrs(std::move(reply));
                                   answers[tag] = attrs ? "size " + std::to_string(attrs->size.value_or(0))
                                                        : attrs.error();
                               },
                               deadline});
        // Taking the output at once keeps this request in a piece of its own, so the id the core
        // wrote into it can be read back. If nothing was queued, 0 is returned rather than calling
        // back() on an empty vector.
        const auto packets = sent();
        EXPECT_EQ(packets.size(), 1u);
        return packets.empty() ? 0 : request_id_of(packets.back());
    }

    ClientCore core;
    std::string handshake;
    bool handshake_timed_out = false;
    std::map<std::string, std::string> answers;
    std::map<std::string, int> calls;
};

TEST_F(SftpClientCore, versionMakesItReadyAndLimitsAreAskedForWhenOffered) {
    start({{"limits@openssh.com", "1"}, {"fsync@openssh.com", "1"}});
    EXPECT_EQ(handshake, "") << "not ready before the limits answer";
    const auto packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    // The builder leaves the id at 0. Copying in the id the core chose lets the whole packet be
    // compared without assuming how ids are numbered.
    std::string expected = request::limits();
    set_request_id(expected, request_id_of(packets[0]));
    EXPECT_EQ(packets[0], expected);
    const auto limits = std::move(PacketBuilder(PacketType::ExtendedReply)
                                      .u32(request_id_of(packets[0]))
                                      .u64(262'144)
                                      .u64(261'120)
                                      .u64(261'120)
                                      .u64(0))
                            .finish();
    core.receive(limits);
    EXPECT_EQ(handshake, "ready");
    ASSERT_TRUE(core.ready());
    EXPECT_EQ(core.server().version, 3u);
    EXPECT_TRUE(core.server().has_extension("fsync@openssh.com"));
    ASSERT_TRUE(core.server().limits);
    // The packet limit of 262144 less 1024 gives 261120, which is also what the server states for
    // reads and writes.
    EXPECT_EQ(chunk_sizes(core.server().limits), (ChunkSizes{261'120, 261'120}));
}

TEST_F(SftpClientCore, aRefusedLimitsRequestStillMakesItReady) {
    start({{"limits@openssh.com", "1"}});
    const auto packets = sent();
    ASSERT_EQ(packets.size(), 1u);
    // The limits are optional: a refusal completes the handshake with none stored, and both chunk
    // sizes fall back to 32768.
    core.receive(status_packet(request_id_of(packets[0]), status::kOpUnsupported));
    EXPECT_EQ(handshake, "ready");
    EXPECT_FALSE(core.server().limits);
    EXPECT_EQ(chunk_sizes(core.server().limits), (ChunkSizes{32'768, 32'768}));
}

TEST_F(SftpClientCore, handshakeFailures) {
    struct Case {
        const char* name;
        std::string reply;
        const char* error;
    };
    // The three replies fail at different layers: a proper Version packet with the wrong number, a
    // well-framed packet of another type, and a length prefix of 0 that cannot be framed. The last
    // one needs the `s` suffix, since a plain literal of zero bytes would convert to an empty
    // string.
    const Case cases[] = {
        {"old version", version_packet(2), "unsupported SFTP version 2"},
        {"no version reply", status_packet(0, 4), "Unexpected packet"},
        {"unframeable", "\0\0\0\0"s, "Malformed packet: packet of length 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed core stays failed, so each case gets its own.
        ClientCore fresh;
        std::string outcome;
        fresh.start(kStart + 15s, [&](Result<void> r, bool) { outcome = r ? "ready" : r.error(); });
        fresh.receive(c.reply);
        EXPECT_EQ(outcome, c.error);
        EXPECT_EQ(fresh.failure(), std::optional<std::string>(c.error));
    }
}

TEST_F(SftpClientCore, noVersionBeforeTheDeadlineTimesTheHandshakeOut) {
    core.start(kStart + 15s, [this](Result<void> outcome, bool timed_out) {
        handshake = outcome ? "ready" : outcome.error();
        handshake_timed_out = timed_out;
    });
    // start() of the fixture would feed a version, so the core is started directly here. The
    // deadline is inclusive: 14s leaves the handshake open, and exactly 15s ends it.
    EXPECT_EQ(core.next_deadline(), kStart + 15s);
    core.expire(kStart + 14s);
    EXPECT_EQ(handshake, "");
    core.expire(kStart + 15s);
    EXPECT_EQ(handshake, "Timeout");
    EXPECT_TRUE(handshake_timed_out);
}

TEST_F(SftpClientCore, repliesInAnyOrderReachTheirOwnRequests) {
    start();
    ASSERT_EQ(handshake, "ready");
    const auto a = stat("a");
    const auto b = stat("b");
    const auto c = stat("c");
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(core.waiting(), 3u);
    // Two replies in one read, the third split in two.
    core.receive(attrs_packet(c, 3) + attrs_packet(a, 1));
    // Seven bytes hold the length (4), the type (1) and half of the id (2), so the core has to
    // keep a partial packet between reads.
    const std::string last = status_packet(b, status::kNoSuchFile, "No such file");
    core.receive(last.substr(0, 7));
    EXPECT_EQ(answers.count("b"), 0u);
    core.receive(last.substr(7));
    EXPECT_EQ(answers["a"], "size 1");
    EXPECT_EQ(answers["b"], "No such file: No such file");
    EXPECT_EQ(answers["c"], "size 3");
    EXPECT_EQ(core.waiting(), 0u);
}

// The channel's listener keeps bytes from inside libssh's calls: nothing may be answered then, and
// everything kept is routed, in order, by the next processing.
TEST_F(SftpClientCore, bytesTakenInAreAnsweredOnlyWhenProcessed) {
    start();
    ASSERT_EQ(handshake, "ready");
    const auto a = stat("a");
    const auto b = stat("b");
    const std::string both = attrs_packet(a, 1) + attrs_packet(b, 2);
    // Each packet is 21 bytes (length 4, type 1, id 4, flags 4, size 8). The fifth piece, bytes 20
    // to 24, therefore holds the end of the first and the start of the second.
    for (std::size_t at = 0; at < both.size(); at += 5) core.take_input(std::string_view(both).substr(at, 5));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(core.waiting(), 2u);
    core.process_input();
    EXPECT_EQ(answers["a"], "size 1");
    EXPECT_EQ(answers["b"], "size 2");
    EXPECT_EQ(calls["a"] + calls["b"], 2);
    core.process_input();
    EXPECT_EQ(calls["a"] + calls["b"], 2) << "nothing is answered twice";
}

TEST_F(SftpClientCore, aRequestPastItsDeadlineTimesOutAndItsLateReplyIsDropped) {
    start();
    const auto slow = stat("slow", kStart + 1s);
    const auto other = stat("other", kStart + 60s);
    EXPECT_EQ(core.next_deadline(), kStart + 1s);
    core.expire(kStart + 1s);
    EXPECT_EQ(answers["slow"], "Timeout");
    EXPECT_EQ(core.next_deadline(), kStart + 60s);

    core.receive(attrs_packet(slow, 99));  // the late reply
    EXPECT_EQ(calls["slow"], 1) << "answered once only";
    EXPECT_EQ(answers.count("other"), 0u) << "a late reply answers nothing else";
    const auto next = stat("next");
    // An id must not be reused straight after a timeout, or the late reply to "slow" would be
    // taken as the answer to "next".
    EXPECT_NE(next, slow);
    core.receive(attrs_packet(other, 2) + attrs_packet(next, 3));
    EXPECT_EQ(answers["other"], "size 2");
    EXPECT_EQ(answers["next"], "size 3");
}

TEST_F(SftpClientCore, repliesNobodyWaitsForAreDropped) {
    start();
    const auto waiting = stat("waiting");
    // A null callback is allowed. Nothing calls expire() in this test, so the request still waits
    // for its reply despite the early deadline.
    core.submit(Submission{request::close("h"), nullptr, kStart});
    const auto forgotten = request_id_of(sent().at(0));
    // Three packets to drop: the reply to the request without a callback, a reply with an id that
    // belongs to no request, and an OPEN carrying the id of "waiting". The last shows that a
    // matching id is not enough, as the type must be a reply too.
    core.receive(status_packet(forgotten, status::kOk) + status_packet(12345, status::kOk) +
                 std::move(PacketBuilder(PacketType::Open).u32(waiting)).finish());
    EXPECT_EQ(answers.count("waiting"), 0u) << "neither a stranger's reply nor a request packet answers it";
    core.receive(attrs_packet(waiting, 4));
    EXPECT_EQ(answers["waiting"], "size 4");
}

TEST_F(SftpClientCore, aMalformedReplyFailsOnlyItsRequest) {
    start();
    const auto broken = stat("broken");
    const auto fine = stat("fine");
    // The flag announces an eight-byte size that is not there. The frame is whole and the id
    // readable, so the core knows which request to fail and where the next packet starts.
    core.receive(std::move(PacketBuilder(PacketType::Attrs).u32(broken).u32(attr_flag::kSize)).finish());
    EXPECT_EQ(answers["broken"], "Malformed packet: reply shorter than its fields");
    EXPECT_FALSE(core.failure());
    core.receive(attrs_packet(fine, 8));
    EXPECT_EQ(answers["fine"], "size 8");
}

TEST_F(SftpClientCore, anUnreadableStreamEndsTheSessionForEveryRequest) {
    start();
    stat("a");
    stat("b");
    // Read as a length this is 4294967295, far over the limit. With no way to tell where the next
    // packet begins, the rest of the stream is lost, and so every waiting request fails.
    core.receive(std::string("\xFF\xFF\xFF\xFF", 4));
    const std::string reason = "Limit exceeded: packet of 4294967295 bytes";
    EXPECT_EQ(answers["a"], reason);
    EXPECT_EQ(answers["b"], reason);
    EXPECT_EQ(core.failure(), std::optional<std::string>(reason));
    // Submitted directly because stat() expects a packet to go out. Here the callback runs inside
    // submit() and nothing is queued.
    core.submit(Submission{request::stat("/c"),
                           [this](Result<Reply> r) { answers["c"] = r ? "?" : r.error(); }, kStart + 1s});
    EXPECT_EQ(answers["c"], reason) << "later requests fail at once";
    EXPECT_FALSE(core.has_output());
}

// Every request in a piece of output (small requests leave joined), as the server would frame them.
std::vector<std::string> requests_in(const std::vector<std::string>& output) {
    PacketFramer framer;
    for (const auto& piece : output) framer.feed(piece);
    std::vector<std::string> requests;
    while (true) {
        auto next = framer.next();
        // Both an error and an empty result end the loop, so output that cannot be framed shows up
        // as too few requests in the caller's count.
        if (!next || !*next) break;
        std::string packet(4, '\0');
        const auto length = static_cast<std::uint32_t>((*next)->size());
        // The framer strips the length, so it is put back, high byte first, to match what the
        // request builders make: 300 becomes 00 00 01 2C.
        for (int i = 0; i < 4; ++i) packet[static_cast<std::size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
        requests.push_back(packet + std::string(**next));
    }
    return requests;
}

// A request that follows another is built from its reply and leaves as soon as that reply is in,
// without the caller; a failed first request (a refusal, its deadline, the session's end) gets its
// failure and sends nothing on.
TEST_F(SftpClientCore, followUpsLeaveWithTheReplyTheyAreBuiltFrom) {
    start();
    std::vector<std::string> seen;
    const auto open_then_stat = [&](const std::string& path, Clock::time_point deadline) {
        FollowCallback then = [&, path](Result<Reply> reply) {
            std::vector<Submission> next;
            auto handle = expect_handle(std::move(reply));
            seen.push_back(handle ? "handle " + *handle : handle.error());
            // An empty list means there is nothing to send next, which is how a failed OPEN stops
            // the chain.
            if (!handle) return next;
            next.push_back(Submission{request::fstat(*handle),
                                      [&](Result<Reply> got) {
                                          auto attrs = expect_attrs(std::move(got));
                                          seen.push_back(attrs ? "size " + std::to_string(attrs->size.value_or(0))
                                                               : attrs.error());
                                      },
                                      kStart + 60s});
            return next;
        };
        // The reply goes to the follow callback in the last field, so the plain callback stays
        // null.
        core.submit(Submission{request::open(path, open_flag::kRead, {}), nullptr, deadline, std::move(then)});
        const auto packets = requests_in(sent());
        EXPECT_EQ(packets.size(), 1u);
        return packets.empty() ? 0 : request_id_of(packets[0]);
    };

    const auto opened = open_then_stat("/a", kStart + 60s);
    EXPECT_EQ(core.waiting(), 1u);
    core.receive(std::move(PacketBuilder(PacketType::Handle).u32(opened).string("h1")).finish());
    // The FSTAT was queued inside receive(), when the core ran the callback and submitted what it
    // returned.
    const auto follow = requests_in(sent());
    ASSERT_EQ(follow.size(), 1u) << "the FSTAT goes out with no call from outside";
    std::string expected = request::fstat("h1");
    set_request_id(expected, request_id_of(follow[0]));
    EXPECT_EQ(follow[0], expected);
    core.receive(attrs_packet(request_id_of(follow[0]), 7));
    EXPECT_EQ(seen, (std::vector<std::string>{"handle h1", "size 7"}));

    // The three ways a first request can fail, one after another. The unreadable length has to
    // come last because it ends the session for good.
    seen.clear();
    const auto refused = open_then_stat("/b", kStart + 60s);
    core.receive(status_packet(refused, status::kNoSuchFile, "No such file"));
    open_then_stat("/c", kStart + 1s);
    core.expire(kStart + 1s);
    open_then_stat("/d", kStart + 60s);
    core.receive(std::string("\xFF\xFF\xFF\xFF", 4));
    const std::string reason = "Limit exceeded: packet of 4294967295 bytes";
    EXPECT_EQ(seen, (std::vector<std::string>{"No such file: No such file", "Timeout", reason}));
    EXPECT_FALSE(core.has_output());
}

// A follow-up built for a session that has already ended is answered with its end, never sent.
TEST(SftpRefuse, answersARequestAndWhatFollowsItWithTheText) {
    std::vector<std::string> seen;
    // Unlike the test above, this one returns a second request even after a failure. refuse() has
    // no core to queue it on, so it answers that one too, with the same text.
    FollowCallback then = [&](Result<Reply> reply) {
        seen.push_back(reply ? "reply" : "first: " + reply.error());
        std::vector<Submission> next;
        next.push_back(Submission{request::fstat("h"),
                                  [&](Result<Reply> got) { seen.push_back(got ? "reply" : "second: " + got.error()); },
                                  kStart});
        return next;
    };
    refuse(Submission{request::open("/a", open_flag::kRead, {}), nullptr, kStart, std::move(then)}, "I/O: gone");
    EXPECT_EQ(seen, (std::vector<std::string>{"first: I/O: gone", "second: I/O: gone"}));
}

TEST_F(SftpClientCore, chunkSizesFollowTheLimitsAndStayBelowThePacketLimit) {
    EXPECT_EQ(chunk_sizes(std::nullopt), (ChunkSizes{32'768, 32'768}));
    EXPECT_EQ(chunk_sizes(ServerLimits{262'144, 261'120, 261'120, 0}), (ChunkSizes{261'120, 261'120}));
    // Both stated sizes are too large. The write must fit the server's packet, 65536 - 1024 =
    // 64512, while the read is held to 261120 whatever that packet length is.
    EXPECT_EQ(chunk_sizes(ServerLimits{65'536, 1'000'000, 1'000'000, 0}), (ChunkSizes{261'120, 64'512}));
    EXPECT_EQ(chunk_sizes(ServerLimits{0, 0, 0, 0}), (ChunkSizes{32'768, 32'768})) << "0 states no limit";
    // With a packet length of 0 there is nothing to subtract from, so the stated read and write
    // sizes stand.
    EXPECT_EQ(chunk_sizes(ServerLimits{0, 100'000, 50'000, 0}), (ChunkSizes{100'000, 50'000}));
}

}  // namespace
}  // namespace velmoxia::sftp
