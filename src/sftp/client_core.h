// The SFTP client's protocol state, without a channel: bytes in, bytes out, replies routed to the
// requests that wait for them. The channel driver (client.cpp) feeds it what the channel delivers
// and writes out what it queues; tests feed it by hand.
//
// Life: `start` queues INIT; the VERSION reply (version 3 or later: spoken as 3) makes it ready, or,
// when the server offers limits@openssh.com, the answer to that request does (a failed or missing
// answer leaves the limits unknown). From then on `submit` takes requests: each gets a fresh id (ids
// still awaited are skipped), is queued for the channel, and waits in the pending table until its
// reply or its deadline, whichever is first; a reply for an id that no longer waits (timed out,
// never registered) is dropped. A stream that cannot be framed, or `fail`, ends the session: every
// waiting request and every later one is answered with the reason.
//
// One thread only (the session's I/O thread); callbacks run inside the call that causes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sftp/packet.h"
#include "util/result.h"

namespace velmoxia::sftp {

using Clock = std::chrono::steady_clock;
using ReplyCallback = std::function<void(Result<Reply>)>;
struct Submission;
// Takes a reply and answers the requests that go out right behind it (built from it: an OPEN's
// handle), on the I/O thread, with no trip to the caller in between.
using FollowCallback = std::function<std::vector<Submission>(Result<Reply>)>;

// What the server said of itself in the handshake.
struct ServerInfo {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;
    std::optional<ServerLimits> limits;

    [[nodiscard]] bool has_extension(std::string_view name, std::string_view data = {}) const;
};

// Bytes per READ and per WRITE for a server: from its limits (a WRITE also below its packet limit,
// less kWriteOverhead), never above kMaxChunk; kFallbackChunk when it states none. A server that
// states no limits may drop a session on a packet it thinks too large (OpenSSH's sftp-server does
// past 256 KiB), so that case stays at the size every server takes.
struct ChunkSizes {
    std::uint32_t read = 0;
    std::uint32_t write = 0;

    friend bool operator==(const ChunkSizes&, const ChunkSizes&) = default;
};
inline constexpr std::uint32_t kMaxChunk = 261'120;      // bytes; OpenSSH's own read and write limit
inline constexpr std::uint32_t kFallbackChunk = 32'768;  // bytes; taken by every SFTP server
[[nodiscard]] ChunkSizes chunk_sizes(const std::optional<ServerLimits>& limits);

// One request as a caller hands it over.
struct Submission {
    std::string packet;      // a built request; its id is set on submit
    ReplyCallback on_reply;  // empty: nobody waits (the reply is dropped)
    Clock::time_point deadline{};
    FollowCallback then{};  // instead of on_reply: the reply (or failure) and what follows it
};

// Queued requests are joined into one piece of output while the piece stays within this many bytes:
// well below the SSH packet size a channel write is cut into (32 KiB for OpenSSH's sessions), so
// small requests share a packet and a large WRITE is never copied.
inline constexpr std::size_t kJoinedOutputLimit = 16'384;

// Answers a request that never reaches the channel with `text`; whatever its follow-up callback
// answers is refused the same way.
void refuse(Submission submission, const std::string& text);

class ClientCore {
  public:
    // How the handshake ended: ready (value), or why not; `timed_out` for a VERSION that did not
    // come before the deadline.
    using HandshakeCallback = std::function<void(Result<void> outcome, bool timed_out)>;

    explicit ClientCore(std::size_t max_packet = PacketFramer::kDefaultMaxPacket);

    // Queues INIT. The VERSION reply, and the limits answer, must come before `deadline`.
    void start(Clock::time_point deadline, HandshakeCallback done);
    [[nodiscard]] bool ready() const { return stage_ == Stage::Ready; }
    [[nodiscard]] const ServerInfo& server() const { return server_; }

    // Takes a request (ready sessions only; otherwise it is answered with the failure, or with "I/O:
    // session not ready" before the handshake is done).
    void submit(Submission submission);
    // Bytes from the channel, in order; replies are routed as they complete.
    void receive(std::string_view bytes);
    // The two halves of `receive`: `take_input` only keeps the bytes (no reply is routed, no callback
    // runs), so a channel listener may call it from inside a libssh call; `process_input` routes the
    // replies of everything kept so far.
    void take_input(std::string_view bytes);
    void process_input();
    // Answers every request whose deadline is at or before `now` with "Timeout".
    void expire(Clock::time_point now);
    [[nodiscard]] std::optional<Clock::time_point> next_deadline() const;

    // Ends the session with `text` (a first failure stays).
    void fail(const std::string& text);
    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }
    [[nodiscard]] std::size_t waiting() const { return pending_.size(); }

    // Bytes for the channel: the front packet, its unsent part.
    [[nodiscard]] bool has_output() const { return !output_.empty(); }
    [[nodiscard]] std::string_view output() const;
    void consume_output(std::size_t count);

  private:
    enum class Stage { Idle, Version, Limits, Ready, Failed };

    struct Pending {
        ReplyCallback on_reply;
        FollowCallback then;
        std::multimap<Clock::time_point, std::uint32_t>::iterator expiry;
    };

    void handle_packet(std::string_view packet);
    void handle_version(std::string_view packet);
    void handle_reply(std::string_view packet);
    void finish_handshake(Result<void> outcome, bool timed_out);
    void register_request(Submission submission);
    // Hands the outcome to whoever waits for it, and submits what follows it.
    void deliver(Pending pending, Result<Reply> outcome);
    [[nodiscard]] std::uint32_t next_free_id();

    Stage stage_ = Stage::Idle;
    ServerInfo server_;
    PacketFramer framer_;
    HandshakeCallback handshake_;
    Clock::time_point handshake_deadline_{};
    std::optional<std::string> failure_;
    std::uint32_t next_id_ = 1;
    std::unordered_map<std::uint32_t, Pending> pending_;
    std::multimap<Clock::time_point, std::uint32_t> expiries_;
    std::deque<std::string> output_;
    std::size_t output_sent_ = 0;  // of the front packet
};

}  // namespace velmoxia::sftp
