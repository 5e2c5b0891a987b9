// Random and mangled input for the SFTP packet reader and the protocol core: whatever a server
// sends, the answers are values, every request is answered exactly once, and nothing crashes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "sftp/client_core.h"

namespace velmoxia::sftp {
namespace {

using namespace std::chrono_literals;

// Valid replies of every kind, to mangle.
std::vector<std::string> seeds() {
    // Sets a mix of fixed fields and an extended pair, so that mangling can hit flags, numbers, a
    // count and nested strings.
    Attributes attrs;
    attrs.size = 12;
    attrs.uid = 1;
    attrs.gid = 2;
    attrs.permissions = 0100644;
    attrs.mtime = 3;
    attrs.extended = {{"x@y", "z"}};
    // All but Version carry an id after the type. In Version the same four bytes are the version
    // number, so setting an id on that seed changes its version instead.
    return {
        std::move(PacketBuilder(PacketType::Status).u32(1).u32(2).string("No such file").string("en"))
            .finish(),
        std::move(PacketBuilder(PacketType::Handle).u32(2).string("handle")).finish(),
        std::move(PacketBuilder(PacketType::Data).u32(3).string(std::string(300, 'd'))).finish(),
        std::move(PacketBuilder(PacketType::Name)
                      .u32(4)
                      .u32(2)
                      .string("a")
                      .string("la")
                      .attrs(attrs)
                      .string("b")
                      .string("lb")
                      .attrs({}))
            .finish(),
        std::move(PacketBuilder(PacketType::Attrs).u32(5).attrs(attrs)).finish(),
        std::move(PacketBuilder(PacketType::ExtendedReply).u32(6).u64(1).u64(2).u64(3).u64(4)).finish(),
        std::move(PacketBuilder(PacketType::Version).u32(3).string("limits@openssh.com").string("1"))
            .finish(),
    };
}

std::string mangle(std::string packet, std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 5);
    // Picks an index from 0 to size - 1. The size must not be 0, because size - 1 would wrap
    // around; the seeds are never empty and each is mangled once.
    const auto at = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };
    switch (kind(random)) {
        case 0:  // flip a byte
            packet[at(packet.size())] = static_cast<char>(random());
            break;
        case 1:  // cut short
            // The new size is below the old one and may be 0, which leaves an empty packet.
            packet.resize(at(packet.size()));
            break;
        case 2:  // grow at the end
            packet.append(std::uniform_int_distribution<int>(1, 40)(random), static_cast<char>(random()));
            break;
        case 3:  // a random length field
            if (packet.size() >= 4) {
                for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(random());
            }
            break;
        case 4:  // a large value somewhere inside (counts, string lengths)
            if (packet.size() > 9) {
                // Starts after the length and type, so the frame stays valid while the id or a
                // later field turns huge. For 20 bytes, `where` is 5 to 15 and the last byte
                // written is at most 18. The size check above keeps at() from getting 0.
                const std::size_t where = 5 + at(packet.size() - 9);
                for (int i = 0; i < 4; ++i) packet[where + i] = '\xFF';
            }
            break;
        default:  // pure noise
            packet.assign(std::uniform_int_distribution<int>(0, 64)(random), '\0');
            for (auto& byte : packet) byte = static_cast<char>(random());
    }
    return packet;
}

TEST(SftpFuzz, mangledPacketsNeverCrashTheReaders) {
    // A constant seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    const auto valid = seeds();
    for (int round = 0; round < 200'000; ++round) {
        const std::string packet = mangle(valid[round % valid.size()], random);
        // The readers take a packet without its length prefix. A packet cut below four bytes has
        // no body, and substr(4) would throw on it.
        const std::string_view body =
            packet.size() >= 4 ? std::string_view(packet).substr(4) : std::string_view();
        if (auto reply = parse_reply(body)) {
            // Nothing is compared, as mangled input has no expected result: the test passes if
            // each call returns. Touching the variant checks that a body reported as present
            // really holds something.
            if (reply->body) static_cast<void>(reply->body->index());
        }
        static_cast<void>(parse_version(body));
        static_cast<void>(parse_limits(body));
        // Reads attributes from the type byte on, so the flags are whatever bytes happen to be
        // there.
        PacketReader reader(body);
        static_cast<void>(reader.attrs());
    }
}

TEST(SftpFuzz, randomStreamsIntoTheCoreAnswerEveryRequestOnce) {
    std::mt19937 random(7);
    const auto valid = seeds();
    const auto start = Clock::time_point() + 100s;
    for (int session = 0; session < 2000; ++session) {
        ClientCore core(1 << 16);
        int handshakes = 0;
        // The plain version below completes the handshake, and neither a later expire() nor the
        // final fail() may report it again.
        core.start(start + 15s, [&](Result<void>, bool) { ++handshakes; });
        core.receive(std::move(PacketBuilder(PacketType::Version).u32(3)).finish());
        std::map<int, int> answered;
        int submitted = 0;
        for (int step = 0; step < 200; ++step) {
            const int choice = std::uniform_int_distribution<int>(0, 9)(random);
            if (choice < 3) {
                const int tag = submitted++;
                // Entered before submitting, so that a request nobody answers still shows up in
                // the last loop with a count of 0.
                answered[tag] = 0;
                core.submit(Submission{
                    request::stat("/x"), [&answered, tag](Result<Reply>) { ++answered[tag]; },
                    start + std::chrono::seconds(std::uniform_int_distribution<int>(1, 50)(random))});
                while (core.has_output()) core.consume_output(core.output().size());
            } else if (choice < 8) {
                // Mostly well-framed replies with plausible ids, some of them mangled.
                std::string packet = valid[random() % valid.size()];
                // The range reaches past the number submitted, so replies may hit waiting
                // requests, ones already answered and ids not yet given out. With 5 submitted, it
                // is 1 to 7.
                set_request_id(packet,
                               std::uniform_int_distribution<std::uint32_t>(1, submitted + 2)(random));
                if (choice >= 6) packet = mangle(std::move(packet), random);
                // Delivered in random pieces.
                std::size_t at = 0;
                // A packet mangled down to nothing skips the loop. substr() shortens the last
                // piece to what is left.
                while (at < packet.size()) {
                    const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 64)(random);
                    core.receive(std::string_view(packet).substr(at, piece));
                    at += piece;
                }
            } else {
                // The time is drawn anew at each step and may go backwards. From 50s on it passes
                // every request deadline.
                core.expire(start + std::chrono::seconds(std::uniform_int_distribution<int>(0, 60)(random)));
            }
        }
        // Answers whatever still waits. If a mangled length has already ended the session, this
        // must not answer anything a second time.
        core.fail("I/O: end of test");
        EXPECT_EQ(handshakes, 1);
        for (const auto& [tag, count] : answered)
            ASSERT_EQ(count, 1) << "request " << tag << " of session " << session;
    }
}

}  // namespace
}  // namespace velmoxia::sftp
