/*
 * Keeps the protocol state of one SFTP channel and moves bytes both ways through it. Input is kept
 * by the framer, cut into packets by `process_input` and handled as the VERSION answer or as a
 * reply, depending on the stage. Outgoing requests get their id in `register_request` and join the
 * output queue. A request with a callback sits in two tables, by id and by deadline, and leaves
 * both before its callback runs. That order matters because callbacks may call `submit` again from
 * inside.
 */
#include "sftp/client_core.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmoxia::sftp {

// Empty `data` matches whatever the server sent with the name, so an extension with empty data
// cannot be asked for specifically.
bool ServerInfo::has_extension(std::string_view name, std::string_view data) const {
    return std::any_of(extensions.begin(), extensions.end(), [&](const auto& extension) {
        return extension.first == name && (data.empty() || extension.second == data);
    });
}

// A stated limit of zero counts as not stated. A read limit of 65,536 is used as it is, one of
// 1,048,576 is cut to 261,120, and zero leaves 32,768.
ChunkSizes chunk_sizes(const std::optional<ServerLimits>& limits) {
    ChunkSizes sizes{kFallbackChunk, kFallbackChunk};
    if (!limits) return sizes;
    if (limits->max_read_length > 0)
        sizes.read = static_cast<std::uint32_t>(std::min<std::uint64_t>(limits->max_read_length, kMaxChunk));
    if (limits->max_write_length > 0) {
        std::uint64_t write = std::min<std::uint64_t>(limits->max_write_length, kMaxChunk);
        // The guard keeps the unsigned subtraction below from wrapping. A packet limit no larger
        // than the overhead is ignored.
        if (limits->max_packet_length > kWriteOverhead) {
            write = std::min<std::uint64_t>(write, limits->max_packet_length - kWriteOverhead);
        }
        sizes.write = static_cast<std::uint32_t>(std::max<std::uint64_t>(write, 1));
    }
    return sizes;
}

// `on_reply` wins when both callbacks are set. With only `then`, the recursion goes on until a
// callback answers no further requests, so a whole chain learns of the failure.
void refuse(Submission submission, const std::string& text) {
    if (submission.on_reply) {
        submission.on_reply(velmoxia::fail(text));
    } else if (submission.then) {
        for (auto& next : submission.then(velmoxia::fail(text))) refuse(std::move(next), text);
    }
}

ClientCore::ClientCore(std::size_t max_packet) : framer_(max_packet) {}

void ClientCore::start(Clock::time_point deadline, HandshakeCallback done) {
    if (stage_ != Stage::Idle) return;
    stage_ = Stage::Version;
    handshake_ = std::move(done);
    handshake_deadline_ = deadline;
    // INIT carries no request id, so it bypasses `register_request`. Its answer is timed by
    // `handshake_deadline_` instead of the expiry table.
    output_.push_back(request::init());
}

void ClientCore::submit(Submission submission) {
    if (stage_ == Stage::Ready) {
        register_request(std::move(submission));
        return;
    }
    refuse(std::move(submission), failure_ ? *failure_ : io_error("session not ready"));
}

// The entry must already be out of both tables. Follow-ups go through `submit`, so once the
// session has failed they are refused with its reason instead of being queued.
void ClientCore::deliver(Pending pending, Result<Reply> outcome) {
    if (pending.on_reply) {
        pending.on_reply(std::move(outcome));
        return;
    }
    if (!pending.then) return;
    for (auto& next : pending.then(std::move(outcome))) submit(std::move(next));
}

void ClientCore::receive(std::string_view bytes) {
    take_input(bytes);
    process_input();
}

void ClientCore::take_input(std::string_view bytes) {
    if (stage_ == Stage::Failed || stage_ == Stage::Idle) return;
    framer_.feed(bytes);
}

void ClientCore::process_input() {
    // The stage is tested again for each packet, because handling one can fail the session.
    while (stage_ != Stage::Failed && stage_ != Stage::Idle) {
        auto packet = framer_.next();
        // There are three outcomes: an error means the stream cannot be framed, an empty optional
        // means no whole packet is there yet, and otherwise a packet is ready.
        if (!packet) {
            fail(packet.error());
            return;
        }
        if (!*packet) return;
        handle_packet(**packet);
    }
}

void ClientCore::handle_packet(std::string_view packet) {
    if (stage_ == Stage::Version) {
        handle_version(packet);
    } else {
        handle_reply(packet);
    }
}

void ClientCore::handle_version(std::string_view packet) {
    auto version = parse_version(packet);
    if (!version) {
        finish_handshake(std::move(version).take_error(), false);
        return;
    }
    if (version->version < kProtocolVersion) {
        finish_handshake(velmoxia::fail(fmt::format("unsupported SFTP version {}", version->version)), false);
        return;
    }
    // A server of a later version answers with ours when it can speak it; either way 3 is spoken.
    server_.version = kProtocolVersion;
    server_.extensions = std::move(version->extensions);
    if (!server_.has_extension("limits@openssh.com")) {
        finish_handshake({}, false);
        return;
    }
    // `submit` refuses requests in this stage, so the limits request is registered directly.
    stage_ = Stage::Limits;
    // Runs on a reply, a time-out or a failure. `fail` sets the stage to Failed before it
    // delivers, so the stage check below keeps a dead session from being reported as ready.
    auto on_limits = [this](Result<Reply> reply) {
        auto payload = expect_extended(std::move(reply));
        if (payload) {
            if (auto limits = parse_limits(*payload)) server_.limits = *limits;
        }
        // Without an answer the limits stay unknown; the session works all the same.
        if (stage_ == Stage::Limits) finish_handshake({}, false);
    };
    register_request(Submission{request::limits(), std::move(on_limits), handshake_deadline_});
}

void ClientCore::handle_reply(std::string_view packet) {
    auto parsed = parse_reply(packet);
    if (!parsed) return;  // not a reply: nothing waits for it
    const auto found = pending_.find(parsed->id);
    if (found == pending_.end()) return;  // late (timed out) or never awaited
    // The entry is moved out and erased before delivery: a callback that submits can rehash
    // `pending_` and invalidate `found`.
    Pending pending = std::move(found->second);
    expiries_.erase(pending.expiry);
    pending_.erase(found);
    if (!parsed->body) {
        deliver(std::move(pending), std::move(parsed->body).take_error());
        return;
    }
    deliver(std::move(pending), Reply{parsed->id, std::move(*parsed->body)});
}

void ClientCore::finish_handshake(Result<void> outcome, bool timed_out) {
    if (!outcome) {
        const std::string text = outcome.error();
        // The callback is taken out before `fail` runs, which would otherwise call it first and
        // with `timed_out` false.
        auto done = std::move(handshake_);
        handshake_ = nullptr;
        fail(text);
        if (done) done(velmoxia::fail(text), timed_out);
        return;
    }
    // Ready is set before the callback runs, so the callback can submit requests at once.
    stage_ = Stage::Ready;
    auto done = std::move(handshake_);
    handshake_ = nullptr;
    if (done) done({}, false);
}

void ClientCore::register_request(Submission submission) {
    const std::uint32_t id = next_free_id();
    set_request_id(submission.packet, id);
    // A request without callbacks gets an id but no table entry and no deadline. Its reply then
    // finds nothing in `pending_` and is dropped.
    if (submission.on_reply || submission.then) {
        const auto expiry = expiries_.emplace(submission.deadline, id);
        pending_.emplace(id, Pending{std::move(submission.on_reply), std::move(submission.then), expiry});
    }
    // Small requests queued together (a CLOSE and its SETSTAT, the READs of a small file and its
    // FSTAT) leave in one channel write, so one SSH packet carries them.
    if (!output_.empty() && output_.back().size() + submission.packet.size() <= kJoinedOutputLimit) {
        // Appending to a partly sent front piece works because `output_sent_` counts from its
        // start. It can move the string's bytes, however, so a view from `output` must not be kept
        // across a `submit`.
        output_.back().append(submission.packet);
        return;
    }
    output_.push_back(std::move(submission.packet));
}

// After 4,294,967,295 the counter wraps to 0 and is set to 1, so 0 is never given out.
std::uint32_t ClientCore::next_free_id() {
    while (true) {
        const std::uint32_t id = next_id_++;
        if (next_id_ == 0) next_id_ = 1;
        if (!pending_.contains(id)) return id;
    }
}

void ClientCore::expire(Clock::time_point now) {
    if (stage_ == Stage::Version && now >= handshake_deadline_) {
        finish_handshake(velmoxia::fail(std::string(kTimeoutText)), true);
        return;
    }
    // The first entry is looked up afresh each round, since a delivered callback may add requests
    // or change the table.
    while (!expiries_.empty() && expiries_.begin()->first <= now) {
        const std::uint32_t id = expiries_.begin()->second;
        expiries_.erase(expiries_.begin());
        const auto found = pending_.find(id);
        if (found == pending_.end()) continue;
        Pending pending = std::move(found->second);
        pending_.erase(found);
        deliver(std::move(pending), velmoxia::fail(std::string(kTimeoutText)));
    }
}

// Only the VERSION wait needs the handshake deadline here; the limits request has its own entry in
// `expiries_`. Empty means nothing is being timed.
std::optional<Clock::time_point> ClientCore::next_deadline() const {
    std::optional<Clock::time_point> next;
    if (stage_ == Stage::Version) next = handshake_deadline_;
    if (!expiries_.empty() && (!next || expiries_.begin()->first < *next)) next = expiries_.begin()->first;
    return next;
}

// State is settled before any callback runs: a nested `fail` returns at once and a nested `submit`
// is refused. Clearing `expiries_` leaves the iterators in the moved entries dangling, which
// `deliver` does not touch.
void ClientCore::fail(const std::string& text) {
    if (failure_) return;
    failure_ = text;
    stage_ = Stage::Failed;
    output_.clear();
    output_sent_ = 0;
    auto pending = std::move(pending_);
    pending_.clear();
    expiries_.clear();
    auto done = std::move(handshake_);
    handshake_ = nullptr;
    for (auto& [id, entry] : pending) deliver(std::move(entry), velmoxia::fail(text));
    if (done) done(velmoxia::fail(text), false);
}

std::string_view ClientCore::output() const {
    if (output_.empty()) return {};
    return std::string_view(output_.front()).substr(output_sent_);
}

// `count` must not exceed the size of `output()`, as an excess is not carried to the next piece.
// With 300 bytes in front, consuming 100 leaves a view of 200, and consuming those drops the
// piece.
void ClientCore::consume_output(std::size_t count) {
    if (output_.empty()) return;
    output_sent_ += count;
    if (output_sent_ >= output_.front().size()) {
        output_.pop_front();
        output_sent_ = 0;
    }
}

}  // namespace velmoxia::sftp
