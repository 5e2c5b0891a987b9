/*
 * Checks the SFTP packet layer against bytes built by hand. A second, minimal encoder (`Bytes`
 * with its helpers) writes the expected packets, so a mistake in PacketBuilder cannot cancel
 * itself out in the comparison. The same helpers make the input for the parsers, which take a
 * packet without its length prefix. Later tests start from parsed replies and check how they
 * become values or error texts, and the last one cuts a byte stream into packets. No state is
 * shared between the tests.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "sftp/packet.h"

namespace velmoxia::sftp {
namespace {

using namespace std::string_literals;

// Expected wire bytes, built by appending: a chain of these never goes through std::string's
// operator+, whose inlined copies g++ 12 misreads as overlapping (-Wrestrict) in an optimised build.
struct Bytes {
    // May hold zero bytes, so its size, not a terminator, marks the end.
    std::string s;
    operator std::string() const { return s; }  // NOLINT: used where the tests want the bytes
    operator std::string_view() const { return s; }  // NOLINT
};
// The left side is taken by value and handed back, so a chain keeps appending to one string.
Bytes operator+(Bytes a, const Bytes& b) {
    a.s.append(b.s);
    return a;
}
Bytes operator+(Bytes a, std::string_view b) {
    a.s.append(b);
    return a;
}
// Covers chains that begin with a literal, such as "\x01"s + u32(3). There is no `Bytes` on the
// left to append to, so a new one is made with room for both parts.
Bytes operator+(std::string_view a, const Bytes& b) {
    Bytes out;
    out.s.reserve(a.size() + b.s.size());
    out.s.append(a);
    out.s.append(b.s);
    return out;
}
// Needed because std::string's own comparison is a template, and template deduction does not look
// through the conversion operators above.
bool operator==(const std::string& a, const Bytes& b) { return a == b.s; }
// gtest prints a failed comparison with this. PrintToString escapes unprintable bytes, which would
// otherwise be unreadable.
std::ostream& operator<<(std::ostream& out, const Bytes& b) { return out << ::testing::PrintToString(b.s); }

// High byte first, as the protocol orders integers: 0x01020304 becomes 01 02 03 04. Each cast
// keeps only the low eight bits of the shifted value.
Bytes u32(std::uint32_t v) {
    return {std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                        static_cast<char>(v)}};
}
Bytes u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v)); }
// A length and then the raw bytes, with no terminator: "/x" becomes 00 00 00 02 2F 78.
Bytes str(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
// The length counts the body but not itself. The INIT body is 5 bytes, type and version, so the
// framed packet is 9.
Bytes framed(const Bytes& body) { return u32(static_cast<std::uint32_t>(body.s.size())) + body; }
Bytes type(PacketType t) { return {std::string(1, static_cast<char>(t))}; }

TEST(SftpRequests, carryTheirFieldsInWireOrderWithTheIdSetLater) {
    struct Case {
        const char* name;
        std::string built;
        std::string wire;
    };
    // Builders leave the id at 0, and INIT has none: its version follows the type directly. In the
    // OPEN case 0x1A is write (0x02), create (0x08) and truncate (0x10), and the final 0 is an
    // attribute block with no flags. The READ offset is above 32 bits, so both halves of the
    // 64-bit field are checked.
    const Case cases[] = {
        {"init", request::init(), framed("\x01"s + u32(3))},
        {"open for create with an empty attribute block",
         request::open("/a b", open_flag::kCreateTruncate, {}),
         framed(type(PacketType::Open) + u32(0) + str("/a b") + u32(0x1A) + u32(0))},
        {"read", request::read("h1", 0x1'0000'0002, 261'120),
         framed(type(PacketType::Read) + u32(0) + str("h1") + u64(0x1'0000'0002) + u32(261'120))},
        {"write", request::write("h1", 7, "data"),
         framed(type(PacketType::Write) + u32(0) + str("h1") + u64(7) + str("data"))},
        {"rename", request::rename("/old", "/new"),
         framed(type(PacketType::Rename) + u32(0) + str("/old") + str("/new"))},
        {"symlink sends the target first, as OpenSSH reads it", request::symlink("target", "/link"),
         framed(type(PacketType::Symlink) + u32(0) + str("target") + str("/link"))},
        {"fsync", request::fsync("h1"),
         framed(type(PacketType::Extended) + u32(0) + str("fsync@openssh.com") + str("h1"))},
        {"limits", request::limits(),
         framed(type(PacketType::Extended) + u32(0) + str("limits@openssh.com"))},
        {"stat", request::stat("/x"), framed(type(PacketType::Stat) + u32(0) + str("/x"))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.wire) << c.name;

    std::string packet = request::stat("/x");
    // Overwrites bytes 5 to 8, just after the length and type, so the packet's size and its other
    // fields stay as they were.
    set_request_id(packet, 0xA1B2C3D4);
    EXPECT_EQ(packet, framed(type(PacketType::Stat) + u32(0xA1B2C3D4) + str("/x")));
    EXPECT_EQ(request_id_of(packet), 0xA1B2C3D4u);
}

TEST(SftpAttributes, encodeOnlyWhatIsSetAndReadBackTheSame) {
    Attributes full;
    full.size = 1ULL << 40;
    full.uid = 1000;
    full.gid = 100;
    full.permissions = 0100644;
    full.atime = 11;
    full.mtime = 22;
    full.extended = {{"a@x", "1"}};
    const std::string wire = std::move(PacketBuilder(PacketType::Attrs).attrs(full)).finish();
    // The flags are size (0x1), uid and gid (0x2), permissions (0x4), both times (0x8) and
    // extended (0x80000000). The fields follow in that order, with the extended pairs preceded by
    // their count.
    EXPECT_EQ(wire, framed(type(PacketType::Attrs) + u32(0x8000000F) + u64(1ULL << 40) + u32(1000) +
                           u32(100) + u32(0100644) + u32(11) + u32(22) + u32(1) + str("a@x") + str("1")));
    // Skips the length and the type. No id was written into this packet, so the attribute flags
    // come next.
    PacketReader reader(std::string_view(wire).substr(5));
    EXPECT_EQ(reader.attrs(), full);
    EXPECT_TRUE(reader.ok() && reader.at_end());
    EXPECT_TRUE(full.is_regular());

    Attributes mtime_only;
    mtime_only.mtime = 1'700'000'000;
    mtime_only.uid = 5;  // without a gid: not sent
    // The two times share one flag, so a lone mtime is sent as the atime as well. The uid and gid
    // also share one, and with the gid missing neither is sent.
    EXPECT_EQ(std::move(PacketBuilder(PacketType::Attrs).attrs(mtime_only)).finish(),
              framed(type(PacketType::Attrs) + u32(0x8) + u32(1'700'000'000) + u32(1'700'000'000)));
}

// The string parameter lets `Bytes` convert. That temporary is gone by the time the tests look at
// the result, so a parsed reply must own its text rather than point into the body.
Result<ParsedReply> parse(const std::string& body) { return parse_reply(body); }

TEST(SftpReplies, parseEveryReplyKind) {
    auto status = parse(type(PacketType::Status) + u32(9) + u32(2) + str("No such file") + str("en"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->id, 9u);
    ASSERT_TRUE(status->body);
    const auto& s = std::get<StatusReply>(*status->body);
    EXPECT_EQ(s.code, 2u);
    EXPECT_EQ(s.message, "No such file");
    EXPECT_EQ(s.language, "en");

    // A status that ends after its code is accepted, with the message left empty.
    auto short_status = parse(type(PacketType::Status) + u32(1) + u32(0));
    ASSERT_TRUE(short_status && short_status->body) << "a status without message is read";
    EXPECT_EQ(std::get<StatusReply>(*short_status->body).message, "");

    // A handle is opaque and may contain zero bytes; the `s` suffix keeps both bytes of the
    // literal.
    auto handle = parse(type(PacketType::Handle) + u32(2) + str("\x00\x01"s));
    ASSERT_TRUE(handle && handle->body);
    EXPECT_EQ(std::get<HandleReply>(*handle->body).handle, "\x00\x01"s);

    auto data = parse(type(PacketType::Data) + u32(3) + str("bytes"));
    ASSERT_TRUE(data && data->body);
    EXPECT_EQ(std::get<DataReply>(*data->body).data, "bytes");

    // The entries carry different attributes. The second is found only if the first one's flags
    // and eight-byte size are consumed exactly.
    auto names =
        parse(type(PacketType::Name) + u32(4) + u32(2) + str("a") + str("-rw a") + u32(attr_flag::kSize) +
              u64(5) + str("b") + str("drwx b") + u32(attr_flag::kPermissions) + u32(040755));
    ASSERT_TRUE(names && names->body);
    const auto& list = std::get<NameReply>(*names->body).names;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].filename, "a");
    EXPECT_EQ(list[0].attrs.size, 5u);
    EXPECT_EQ(list[1].longname, "drwx b");
    EXPECT_TRUE(list[1].attrs.is_dir());

    auto attrs = parse(type(PacketType::Attrs) + u32(5) + u32(attr_flag::kSize) + u64(99));
    ASSERT_TRUE(attrs && attrs->body);
    EXPECT_EQ(std::get<AttrsReply>(*attrs->body).attrs.size, 99u);

    // The payload is the rest of the body as it stands, without a string length in front.
    auto extended = parse(type(PacketType::ExtendedReply) + u32(6) + "raw");
    ASSERT_TRUE(extended && extended->body);
    EXPECT_EQ(std::get<ExtendedReply>(*extended->body).payload, "raw");
}

TEST(SftpReplies, refuseWhatCannotBeRead) {
    struct Case {
        const char* name;
        std::string body;
        bool id_readable;
        const char* error;
    };
    // Errors come at two levels. Without a readable id the whole parse fails, since no request can
    // be named. With one, the parse succeeds and only `body` holds the error, which lets the core
    // fail that single request. In "no id" just two of the four id bytes are present.
    const Case cases[] = {
        {"a request type", type(PacketType::Open) + u32(1), false, "Unexpected packet"},
        {"no id", type(PacketType::Status) + "\x00\x01"s, false, "Malformed packet: reply without an id"},
        {"string past the end", type(PacketType::Data) + u32(7) + u32(100) + "short", true,
         "Malformed packet: reply shorter than its fields"},
        {"name count the packet cannot hold", type(PacketType::Name) + u32(8) + u32(0xFFFFFFFF), true,
         "Malformed packet: name count past the packet"},
        {"extended attribute count past the packet",
         type(PacketType::Attrs) + u32(9) + u32(attr_flag::kExtended) + u32(0x7FFFFFFF), true,
         "Malformed packet: reply shorter than its fields"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.body);
        if (!c.id_readable) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
            continue;
        }
        ASSERT_TRUE(parsed);
        ASSERT_FALSE(parsed->body);
        EXPECT_EQ(parsed->body.error(), c.error);
    }
}

TEST(SftpReplies, versionAndLimits) {
    const auto version = parse_version(type(PacketType::Version) + u32(3) + str("limits@openssh.com") +
                                       str("1") + str("fsync@openssh.com") + str("1"));
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->version, 3u);
    ASSERT_EQ(version->extensions.size(), 2u);
    EXPECT_EQ(version->extensions[1].first, "fsync@openssh.com");
    // A name without its data is refused rather than dropped.
    EXPECT_FALSE(parse_version(type(PacketType::Version) + u32(3) + str("half")));
    EXPECT_FALSE(parse_version(type(PacketType::Status) + u32(3)));

    // Takes the payload of an extended reply, so there is no type or id in front. All four numbers
    // are required, and a single one is refused below.
    const auto limits = parse_limits(u64(262'144) + u64(261'120) + u64(261'120) + u64(0));
    ASSERT_TRUE(limits) << limits.error();
    EXPECT_EQ(*limits, (ServerLimits{262'144, 261'120, 261'120, 0}));
    EXPECT_FALSE(parse_limits(u64(1)));
}

// The id is an arbitrary 1, as these checks concern only the body.
Result<Reply> reply(ReplyBody body) { return Reply{1, std::move(body)}; }

TEST(SftpReplyKinds, errorStatusesBecomeTheirTextAndOtherKindsAreUnexpected) {
    // The text is the status name, a colon and the server's message, so a server that repeats the
    // name yields it twice.
    EXPECT_EQ(expect_attrs(reply(StatusReply{2, "No such file", ""})).error(), "No such file: No such file");
    EXPECT_EQ(expect_ok(reply(StatusReply{3, "Permission denied", ""})).error(),
              "Permission denied: Permission denied");
    // Code 42 has no name, so the message stands in for it. Only when the message is empty too
    // does the number appear, as in "Unknown status 42: ".
    EXPECT_EQ(expect_ok(reply(StatusReply{42, "odd", ""})).error(), "odd: odd");
    EXPECT_EQ(expect_ok(reply(StatusReply{11, "File already exists", ""})).error(),
              "File already exists: File already exists");
    EXPECT_EQ(expect_ok(reply(StatusReply{11, "", ""})).error(), "File already exists: ");
    EXPECT_EQ(expect_ok(reply(StatusReply{42, "", ""})).error(), "Unknown status 42: ");
    EXPECT_TRUE(expect_ok(reply(StatusReply{0, "", ""})));
    // A success status is no handle, so code 0 is an error wherever a value is expected.
    EXPECT_EQ(expect_handle(reply(StatusReply{0, "Success", ""})).error(), "Unexpected packet");
    EXPECT_EQ(expect_attrs(reply(DataReply{"x"})).error(), "Unexpected packet");
    EXPECT_EQ(expect_ok(reply(HandleReply{"h"})).error(), "Unexpected packet");
    // End of file gives an empty result instead of an error, for data and for names alike.
    EXPECT_EQ(*expect_data(reply(StatusReply{1, "EOF", ""})), "") << "end of file reads as nothing";
    EXPECT_TRUE(expect_names(reply(StatusReply{1, "EOF", ""}))->empty());
    // An empty list is a valid NAME reply, but it has no first entry to return.
    EXPECT_EQ(expect_first_name(reply(NameReply{})).error(), "Unexpected packet");
    EXPECT_EQ(*expect_first_name(reply(NameReply{{NameEntry{"/home/ana", "", {}}}})), "/home/ana");
    EXPECT_EQ(expect_data(Result<Reply>(fail("Timeout"))).error(), "Timeout")
        << "a failed request passes through";
}

TEST(SftpStatusNames, areTheProtocolsNames) {
    const char* names[] = {
        "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
        "Bad message", "No connection", "Connection lost", "Operation unsupported"};
    // The table is indexed by status code, 0 to 8. The checks after it cover some higher codes and
    // 32, the first one past the named range.
    for (std::uint32_t code = 0; code < 9; ++code) EXPECT_EQ(status_name(code), names[code]);
    EXPECT_EQ(status_name(9), "Invalid handle");
    EXPECT_EQ(status_name(11), "File already exists");
    EXPECT_EQ(status_name(31), "No matching byte range lock");
    EXPECT_EQ(status_name(32), "Unknown status 32");
}

TEST(SftpFramer, cutsAStreamFedInAnyPiecesAndRefusesBadLengths) {
    // The first bytes are the reply types Status (0x65) and Data (0x67).
    const std::string stream = framed("\x65" + u32(1) + u32(0)) + framed("\x67" + u32(2) + str("abc"));
    PacketFramer framer;
    std::vector<std::string> packets;
    // Feeding single bytes tries every possible split, including inside the length. next() has to
    // answer "nothing yet" without an error until a packet is complete.
    for (char byte : stream) {
        framer.feed(std::string_view(&byte, 1));
        while (true) {
            auto next = framer.next();
            ASSERT_TRUE(next);
            if (!*next) break;
            // Copied out before more bytes are fed to the framer.
            packets.emplace_back(**next);
        }
    }
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1], "\x67" + u32(2) + str("abc"));
    EXPECT_EQ(framer.buffered(), 0u);

    PacketFramer zero;
    // A packet needs at least its type byte, so a length of 0 is an error, not an empty packet.
    zero.feed(u32(0) + "x");
    EXPECT_EQ(zero.next().error(), "Malformed packet: packet of length 0");
    PacketFramer big(1024);
    // Only the length is fed: one byte over the limit of 1024 is refused before any of the body
    // arrives.
    big.feed(u32(1025));
    EXPECT_EQ(big.next().error(), "Limit exceeded: packet of 1025 bytes");
}

}  // namespace
}  // namespace velmoxia::sftp
