/*
 * Builds SFTP requests as byte strings and turns the server's bytes back into typed replies. On
 * the way out, a request function chains fields onto a PacketBuilder, `finish` fills in the
 * length, and set_request_id later overwrites the placeholder id in the finished string. On the
 * way in, PacketFramer collects bytes and cuts off whole packets, parse_reply reads one through a
 * PacketReader, and the expect function that fits the request reduces the reply to its value or an
 * error text. The version reply has no id and goes through parse_version instead. The framer alone
 * keeps state from one packet to the next.
 */
#include "sftp/packet.h"

#include <fmt/format.h>

#include <array>

namespace velmoxia::sftp {
namespace {

// Indexed directly by status code, so the order is the meaning: entry 2 must stay the text for
// status::kNoSuchFile. The length matters too, since status_name subtracts it to index the table
// of later codes.
constexpr std::array<std::string_view, 9> kStatusNames = {
    "Ok",          "Eof",           "No such file",    "Permission denied",     "Failure",
    "Bad message", "No connection", "Connection lost", "Operation unsupported",
};

// The codes later protocol versions added (9 to 31): servers speaking version 3 send them all the
// same (proftpd's mod_sftp answers 11 for a name that is taken).
constexpr std::array<std::string_view, 23> kLaterStatusNames = {
    "Invalid handle",
    "No such path",
    "File already exists",
    "Write protected",
    "No media",
    "No space on file system",
    "Quota exceeded",
    "Unknown principal",
    "Lock conflict",
    "Directory not empty",
    "Not a directory",
    "Invalid filename",
    "Link loop",
    "Cannot delete",
    "Invalid parameter",
    "File is a directory",
    "Byte range lock conflict",
    "Byte range lock refused",
    "Delete pending",
    "File corrupt",
    "Owner invalid",
    "Group invalid",
    "No matching byte range lock",
};

// Overwrites four bytes that must already exist; nothing is appended and `at` + 4 must not pass
// the end. The casts keep the low eight bits of each shift, so 0x00010203 is stored as 0, 1, 2, 3.
void put_u32(std::string& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<char>(value >> 24);
    out[at + 1] = static_cast<char>(value >> 16);
    out[at + 2] = static_cast<char>(value >> 8);
    out[at + 3] = static_cast<char>(value);
}

// The caller checks that four bytes are there. The step through unsigned char matters where char
// is signed: a byte of 0xFF would otherwise be negative and fill the higher bytes with ones.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(in[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(in[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(in[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(in[at + 3])};
}

// A request of `type` with a placeholder id.
PacketBuilder start(PacketType type, std::size_t reserve = 64) {
    PacketBuilder builder(type, reserve);
    // Lands at kRequestIdOffset because the builder has written exactly 4 length bytes and 1 type
    // byte by now. It has to be the first field for set_request_id to find it.
    builder.u32(0);
    return builder;
}

// Also serves requests that carry a handle, since a path and a handle have the same form on the
// wire. The fixed part is 4 + 1 + 4 + 4 = 13 bytes, so a reserve of 16 plus the path avoids a
// second allocation.
std::string path_request(PacketType type, std::string_view path) {
    return std::move(start(type, 16 + path.size()).string(path)).finish();
}

// Covers extensions that need no fields beyond their name; fsync has a handle to add and builds
// its own packet.
std::string extended_request(std::string_view name) {
    return std::move(start(PacketType::Extended, 16 + name.size()).string(name)).finish();
}

// Expects the reader to stand just after the id. Strings are copied into the reply because the
// reader's views point into the packet, whose bytes the framer may move on its next feed.
Result<ReplyBody> parse_body(PacketType type, PacketReader& reader) {
    ReplyBody body;
    switch (type) {
        case PacketType::Status: {
            StatusReply status;
            status.code = reader.u32();
            // Servers of the first drafts end the packet after the code.
            if (reader.ok() && !reader.at_end()) {
                status.message = std::string(reader.string());
                // Read only if bytes remain, so a status that stops after its message is still
                // accepted with an empty language.
                if (reader.ok() && !reader.at_end()) status.language = std::string(reader.string());
            }
            body = std::move(status);
            break;
        }
        case PacketType::Handle:
            body = HandleReply{std::string(reader.string())};
            break;
        case PacketType::Data:
            body = DataReply{std::string(reader.string())};
            break;
        case PacketType::Name: {
            NameReply names;
            const std::uint32_t count = reader.u32();
            // Each entry takes at least 12 bytes; a count the packet cannot hold is refused before
            // anything is reserved for it.
            if (reader.ok() && count > reader.rest().size() / 12)
                return fail(malformed("name count past the packet"));
            // The check above bounds this: with 40 bytes left, at most 3 names are accepted, since
            // two empty strings and an attribute block without fields take 4 bytes each.
            names.names.reserve(count);
            // Stops at the first entry that runs past the packet. That entry is still added, with
            // zero or empty fields, but the ok() check at the end then discards the whole list.
            for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
                NameEntry entry;
                entry.filename = std::string(reader.string());
                entry.longname = std::string(reader.string());
                entry.attrs = reader.attrs();
                names.names.push_back(std::move(entry));
            }
            body = std::move(names);
            break;
        }
        case PacketType::Attrs:
            body = AttrsReply{reader.attrs()};
            break;
        case PacketType::ExtendedReply:
            // Kept as raw bytes because the layout depends on which extension was asked;
            // parse_limits reads them for the limits request.
            body = ExtendedReply{std::string(reader.rest())};
            break;
        default:
            // parse_reply lets through only the types is_reply_type names. A type added there also
            // needs a case here, or its replies end as this error.
            return fail(std::string(kUnexpectedPacket));
    }
    // One check is enough for all the cases because a failed read stays failed and only yields
    // zeros or empty strings until here. Bytes left over after the known fields are not an error.
    if (!reader.ok()) return fail(malformed("reply shorter than its fields"));
    return body;
}

// Accepts 101 to 105 and 201. Version is left out on purpose: it has no id, so reading it as a
// reply would take its version number for one.
bool is_reply_type(std::uint8_t type) {
    return (type >= static_cast<std::uint8_t>(PacketType::Status) &&
            type <= static_cast<std::uint8_t>(PacketType::Attrs)) ||
           type == static_cast<std::uint8_t>(PacketType::ExtendedReply);
}

// An error status as its text; a reply that is neither that status nor of kind Want is unexpected.
template <class Want>
Result<Want> body_as(Result<Reply> reply) {
    // A request that got no reply at all, such as a timeout, passes its error on unchanged.
    if (!reply) return std::move(reply).take_error();
    if (auto* wanted = std::get_if<Want>(&reply->body)) return std::move(*wanted);
    if (const auto* status = std::get_if<StatusReply>(&reply->body)) {
        // An Ok status falls through to the unexpected-packet error: a request that asked for data
        // or a handle has not been answered by a bare success. That is also why expect_ok does not
        // use this helper.
        if (status->code != status::kOk) return fail(status_text(status->code, status->message));
    }
    return fail(std::string(kUnexpectedPacket));
}

}  // namespace

// ---- error texts ----------------------------------------------------------------------------------

std::string status_name(std::uint32_t code) {
    if (code < kStatusNames.size()) return std::string(kStatusNames[code]);
    // Cannot wrap, since codes below 9 have returned. Code 11 becomes index 2, "File already
    // exists"; code 31 becomes 22, the last entry; 32 is past the table and gets the numbered
    // text.
    const std::uint32_t later = code - static_cast<std::uint32_t>(kStatusNames.size());
    if (later < kLaterStatusNames.size()) return std::string(kLaterStatusNames[later]);
    return fmt::format("Unknown status {}", code);
}

std::string status_text(std::uint32_t code, std::string_view message) {
    // A code version 3 does not define is named by the server's own words when it sends some.
    const bool own_words =
        code >= kStatusNames.size() && message.find_first_not_of(" \t\r\n") != std::string_view::npos;
    // With own words the message stands on both sides of the colon: code 11 with "name taken"
    // gives "name taken: name taken", while code 4 with "disk full" gives "Failure: disk full". A
    // blank message falls back to the table name.
    return fmt::format("{}: {}", own_words ? std::string(message) : status_name(code), message);
}

std::string io_error(std::string_view detail) { return fmt::format("I/O: {}", detail); }
std::string limit_error(std::string_view detail) { return fmt::format("Limit exceeded: {}", detail); }
std::string malformed(std::string_view detail) { return fmt::format("Malformed packet: {}", detail); }

// ---- building -------------------------------------------------------------------------------------

PacketBuilder::PacketBuilder(PacketType type, std::size_t reserve) {
    bytes_.reserve(reserve);
    // Room for the length, which is known only once all fields are in; `finish` overwrites these
    // four bytes.
    bytes_.append(4, '\0');
    bytes_.push_back(static_cast<char>(type));
}

PacketBuilder& PacketBuilder::u8(std::uint8_t value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
}

PacketBuilder& PacketBuilder::u32(std::uint32_t value) {
    const std::size_t at = bytes_.size();
    bytes_.append(4, '\0');
    put_u32(bytes_, at, value);
    return *this;
}

PacketBuilder& PacketBuilder::u64(std::uint64_t value) {
    // The high half goes first, which together with u32's byte order makes the eight bytes
    // big-endian.
    u32(static_cast<std::uint32_t>(value >> 32));
    return u32(static_cast<std::uint32_t>(value));
}

PacketBuilder& PacketBuilder::string(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_.append(value);
    return *this;
}

PacketBuilder& PacketBuilder::attrs(const Attributes& value) {
    std::uint32_t flags = 0;
    // One flag covers both ids, so a lone uid or gid cannot be expressed and is left out.
    const bool ids = value.uid.has_value() && value.gid.has_value();
    const bool times = value.atime.has_value() || value.mtime.has_value();
    if (value.size) flags |= attr_flag::kSize;
    if (ids) flags |= attr_flag::kUidGid;
    if (value.permissions) flags |= attr_flag::kPermissions;
    if (times) flags |= attr_flag::kAcModTime;
    if (!value.extended.empty()) flags |= attr_flag::kExtended;
    // Written even when no field is set, so an empty block is four zero bytes. The fields must
    // follow in the order below, the one PacketReader::attrs reads, because only the flags tell
    // the other side which are present.
    u32(flags);
    if (value.size) u64(*value.size);
    if (ids) u32(*value.uid).u32(*value.gid);
    if (value.permissions) u32(*value.permissions);
    if (times) {
        const std::uint32_t mtime = value.mtime.value_or(*value.atime);
        u32(value.atime.value_or(mtime)).u32(mtime);
    }
    if (!value.extended.empty()) {
        u32(static_cast<std::uint32_t>(value.extended.size()));
        for (const auto& [type, data] : value.extended) string(type).string(data);
    }
    return *this;
}

std::string PacketBuilder::finish() && {
    // The length does not count its own four bytes: a REALPATH of "/" is 14 bytes long and carries
    // 10 here. This must come after the last field.
    put_u32(bytes_, 0, static_cast<std::uint32_t>(bytes_.size() - 4));
    // Gives the buffer away, which is why `finish` can only be called on an rvalue and the builder
    // is not to be used afterwards.
    return std::move(bytes_);
}

void set_request_id(std::string& packet, std::uint32_t id) {
    // A string under 9 bytes has no room for an id and is left as it is; request_id_of answers 0
    // for such a string, the same as for an id not yet set.
    if (packet.size() >= kRequestIdOffset + 4) put_u32(packet, kRequestIdOffset, id);
}

std::uint32_t request_id_of(std::string_view packet) {
    return packet.size() >= kRequestIdOffset + 4 ? get_u32(packet, kRequestIdOffset) : 0;
}

namespace request {

// Skips `start` because INIT carries no id: the version sits where other requests have theirs. The
// packet is 9 bytes, long enough for set_request_id to accept, so calling that on it would
// overwrite the version.
std::string init() { return std::move(PacketBuilder(PacketType::Init).u32(kProtocolVersion)).finish(); }

std::string open(std::string_view path, std::uint32_t pflags, const Attributes& attrs) {
    // 64 bytes beyond the path hold the fixed fields and an attribute block with all its numeric
    // fields; extended pairs may make the string grow.
    return std::move(start(PacketType::Open, 64 + path.size()).string(path).u32(pflags).attrs(attrs))
        .finish();
}

std::string close(std::string_view handle) { return path_request(PacketType::Close, handle); }

std::string read(std::string_view handle, std::uint64_t offset, std::uint32_t length) {
    return std::move(start(PacketType::Read, 32 + handle.size()).string(handle).u64(offset).u32(length))
        .finish();
}

std::string write(std::string_view handle, std::uint64_t offset, std::string_view data) {
    return std::move(start(PacketType::Write, 32 + handle.size() + data.size())
                         .string(handle)
                         .u64(offset)
                         .string(data))
        .finish();
}

std::string lstat(std::string_view path) { return path_request(PacketType::Lstat, path); }
std::string fstat(std::string_view handle) { return path_request(PacketType::Fstat, handle); }

std::string setstat(std::string_view path, const Attributes& attrs) {
    return std::move(start(PacketType::Setstat, 64 + path.size()).string(path).attrs(attrs)).finish();
}

std::string opendir(std::string_view path) { return path_request(PacketType::Opendir, path); }
std::string readdir(std::string_view handle) { return path_request(PacketType::Readdir, handle); }
std::string remove(std::string_view path) { return path_request(PacketType::Remove, path); }

std::string mkdir(std::string_view path, const Attributes& attrs) {
    return std::move(start(PacketType::Mkdir, 64 + path.size()).string(path).attrs(attrs)).finish();
}

std::string rmdir(std::string_view path) { return path_request(PacketType::Rmdir, path); }
std::string realpath(std::string_view path) { return path_request(PacketType::Realpath, path); }
std::string stat(std::string_view path) { return path_request(PacketType::Stat, path); }

std::string rename(std::string_view old_path, std::string_view new_path) {
    return std::move(start(PacketType::Rename, 32 + old_path.size() + new_path.size())
                         .string(old_path)
                         .string(new_path))
        .finish();
}

std::string readlink(std::string_view path) { return path_request(PacketType::Readlink, path); }

std::string symlink(std::string_view target, std::string_view link_path) {
    return std::move(start(PacketType::Symlink, 32 + target.size() + link_path.size())
                         .string(target)
                         .string(link_path))
        .finish();
}

std::string fsync(std::string_view handle) {
    // The 48 bytes cover the header, the 17-character extension name and both string lengths, 34
    // in all, with the handle counted separately.
    return std::move(
               start(PacketType::Extended, 48 + handle.size()).string("fsync@openssh.com").string(handle))
        .finish();
}

std::string limits() { return extended_request("limits@openssh.com"); }

}  // namespace request

// ---- reading --------------------------------------------------------------------------------------

bool PacketReader::take(std::size_t count) {
    // Comparing with what is left, rather than adding `count` to pos_, cannot overflow however
    // large a length the packet claims. Testing ok_ first makes a failure permanent, so no later,
    // smaller read can succeed at a wrong position.
    if (!ok_ || bytes_.size() - pos_ < count) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t PacketReader::u8() {
    if (!take(1)) return 0;
    return static_cast<std::uint8_t>(bytes_[pos_++]);
}

std::uint32_t PacketReader::u32() {
    if (!take(4)) return 0;
    const auto value = get_u32(bytes_, pos_);
    pos_ += 4;
    return value;
}

std::uint64_t PacketReader::u64() {
    // Two statements, not one expression, because the order in which operands are evaluated is not
    // fixed and the high half has to be read first.
    const std::uint64_t high = u32();
    const std::uint64_t low = u32();
    return (high << 32) | low;
}

std::string_view PacketReader::string() {
    // If the length itself cannot be read it comes back as 0, and take(0) still fails because ok_
    // is already false. The result is a view into the packet, so callers that keep it must copy
    // it.
    const std::uint32_t length = u32();
    if (!take(length)) return {};
    const auto value = bytes_.substr(pos_, length);
    pos_ += length;
    return value;
}

// A flagged field that lies past the end is set to 0 rather than left absent, so the result means
// nothing until ok() has been checked.
Attributes PacketReader::attrs() {
    Attributes out;
    const std::uint32_t flags = u32();
    if ((flags & attr_flag::kSize) != 0) out.size = u64();
    if ((flags & attr_flag::kUidGid) != 0) {
        out.uid = u32();
        out.gid = u32();
    }
    if ((flags & attr_flag::kPermissions) != 0) out.permissions = u32();
    if ((flags & attr_flag::kAcModTime) != 0) {
        out.atime = u32();
        out.mtime = u32();
    }
    if ((flags & attr_flag::kExtended) != 0) {
        // Checked against the remaining bytes before the loop: with 20 bytes left, 2 pairs can fit
        // and a count of 3 fails the reader at once.
        const std::uint32_t count = u32();
        // Two length fields per pair at least.
        if (ok_ && count > (bytes_.size() - pos_) / 8) {
            ok_ = false;
            return out;
        }
        for (std::uint32_t i = 0; i < count && ok_; ++i) {
            // Read into named locals because the evaluation order of call arguments is
            // unspecified; reading both inside emplace_back could swap type and data.
            std::string type(string());
            std::string data(string());
            out.extended.emplace_back(std::move(type), std::move(data));
        }
    }
    return out;
}

void PacketFramer::feed(std::string_view bytes) {
    // Everything has been handed out, so the buffer restarts without moving a byte.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ >= (256U << 10)) {
        // Moves the unread tail to the front, but only after 256 KiB have been consumed, so a run
        // of small packets does not pay for a move each time. This, like the append below, can
        // invalidate a view that `next` returned.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

Result<std::optional<std::string_view>> PacketFramer::next() {
    const std::string_view pending = std::string_view(buffer_).substr(start_);
    // Without the four length bytes nothing can be decided; the bytes stay buffered for the next
    // feed.
    if (pending.size() < 4) return std::optional<std::string_view>();
    const std::uint32_t length = get_u32(pending, 0);
    if (length == 0) return fail(malformed("packet of length 0"));
    // Judged from the length alone, before the body arrives, so an oversized packet is never
    // collected. Neither error moves start_, so calling again gives the same error.
    if (length > max_packet_) return fail(limit_error(fmt::format("packet of {} bytes", length)));
    if (pending.size() - 4 < length) return std::optional<std::string_view>();
    // Only a whole packet moves the start. For a length of 5 with 3 body bytes present the answer
    // is nothing; once 2 more are fed, the 5 bytes are returned and start_ moves on by 9.
    start_ += 4 + length;
    return std::optional<std::string_view>(pending.substr(4, length));
}

Result<ParsedReply> parse_reply(std::string_view packet) {
    PacketReader reader(packet);
    const std::uint8_t type = reader.u8();
    // The type is checked before the id is read, because only reply types are known to have an id
    // next.
    if (!reader.ok() || !is_reply_type(type)) return fail(std::string(kUnexpectedPacket));
    const std::uint32_t id = reader.u32();
    if (!reader.ok()) return fail(malformed("reply without an id"));
    // The body's failure is nested inside a successful result, so the caller still learns the id
    // and can fail that one request while others go on.
    return ParsedReply{id, parse_body(static_cast<PacketType>(type), reader)};
}

Result<ServerVersion> parse_version(std::string_view packet) {
    PacketReader reader(packet);
    if (reader.u8() != static_cast<std::uint8_t>(PacketType::Version) || !reader.ok())
        return fail(std::string(kUnexpectedPacket));
    ServerVersion version;
    // Returned as sent and not compared with kProtocolVersion here.
    version.version = reader.u32();
    // Ends for any input: a name and its data take at least 8 bytes, or the reader fails. A
    // half-read pair is not stored, and the check below then refuses the whole reply.
    while (reader.ok() && !reader.at_end()) {
        std::string name(reader.string());
        std::string data(reader.string());
        if (reader.ok()) version.extensions.emplace_back(std::move(name), std::move(data));
    }
    if (!reader.ok()) return fail(malformed("version reply shorter than its fields"));
    return version;
}

Result<ServerLimits> parse_limits(std::string_view payload) {
    // Takes the payload that expect_extended returns: four 64-bit values, 32 bytes, in this fixed
    // order. Anything after them is ignored.
    PacketReader reader(payload);
    ServerLimits limits;
    limits.max_packet_length = reader.u64();
    limits.max_read_length = reader.u64();
    limits.max_write_length = reader.u64();
    limits.max_open_handles = reader.u64();
    if (!reader.ok()) return fail(malformed("limits reply shorter than its fields"));
    return limits;
}

// ---- reply kinds ----------------------------------------------------------------------------------

Result<void> expect_ok(Result<Reply> reply) {
    if (!reply) return std::move(reply).take_error();
    if (const auto* status = std::get_if<StatusReply>(&reply->body)) {
        // Only code 0 counts as success; an end-of-file status is an error here, unlike in
        // expect_data and expect_names.
        if (status->code == status::kOk) return {};
        return fail(status_text(status->code, status->message));
    }
    return fail(std::string(kUnexpectedPacket));
}

Result<std::string> expect_handle(Result<Reply> reply) {
    auto handle = body_as<HandleReply>(std::move(reply));
    if (!handle) return std::move(handle).take_error();
    return std::move(handle->handle);
}

Result<std::string> expect_data(Result<Reply> reply) {
    // Must come before body_as, which would turn end of file into an error text. An empty DATA
    // reply also gives "", so the caller cannot tell the two apart.
    if (reply) {
        if (const auto* status = std::get_if<StatusReply>(&reply->body);
            status && status->code == status::kEof)
            return std::string();
    }
    auto data = body_as<DataReply>(std::move(reply));
    if (!data) return std::move(data).take_error();
    return std::move(data->data);
}

Result<std::vector<NameEntry>> expect_names(Result<Reply> reply) {
    // A directory listing ends with this status, so it has to be told apart from a failure before
    // body_as sees it.
    if (reply) {
        if (const auto* status = std::get_if<StatusReply>(&reply->body);
            status && status->code == status::kEof)
            return std::vector<NameEntry>();
    }
    auto names = body_as<NameReply>(std::move(reply));
    if (!names) return std::move(names).take_error();
    return std::move(names->names);
}

Result<Attributes> expect_attrs(Result<Reply> reply) {
    auto attrs = body_as<AttrsReply>(std::move(reply));
    if (!attrs) return std::move(attrs).take_error();
    return std::move(attrs->attrs);
}

Result<std::string> expect_first_name(Result<Reply> reply) {
    // End of file gets no special treatment here: a path lookup has no end to reach, so that
    // status stays an error. Names after the first are dropped.
    auto names = body_as<NameReply>(std::move(reply));
    if (!names) return std::move(names).take_error();
    if (names->names.empty()) return fail(std::string(kUnexpectedPacket));
    return std::move(names->names.front().filename);
}

Result<std::string> expect_extended(Result<Reply> reply) {
    // An extension the server refuses with a status arrives as that status's text; a successful
    // payload is passed on unparsed.
    auto extended = body_as<ExtendedReply>(std::move(reply));
    if (!extended) return std::move(extended).take_error();
    return std::move(extended->payload);
}

}  // namespace velmoxia::sftp
