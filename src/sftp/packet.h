// SFTP version 3 on the wire: the packet types, status codes and flags, the attribute block, the
// request builders, the reply parser and the error texts of the SFTP client.
//
// Every packet is a 4-byte big-endian length, a type byte and the fields. Requests carry a 32-bit id
// right after the type; the builders here leave it 0 and the client writes the real one
// (`set_request_id`) when it takes the request. Everything here is pure: fed bytes, it answers
// values or the reason a packet cannot be read, and never throws.
//
// Error texts, the forms every caller shows:
//   "{status name}: {server's message}"  an error status ("No such file: No such file")
//   "I/O: {detail}"                       the channel or the connection failed
//   "Timeout"                             no reply within the request's time limit
//   "Limit exceeded: {detail}"            a packet past the client's size limit
//   "Unexpected packet"                   a reply of the wrong kind for its request
//   "Malformed packet: {detail}"          a reply that cannot be read
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace velmoxia::sftp {

inline constexpr std::uint32_t kProtocolVersion = 3;

enum class PacketType : std::uint8_t {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Readlink = 19,
    Symlink = 20,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

// Status codes of SSH_FXP_STATUS.
namespace status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kEof = 1;
inline constexpr std::uint32_t kNoSuchFile = 2;
inline constexpr std::uint32_t kPermissionDenied = 3;
inline constexpr std::uint32_t kFailure = 4;
inline constexpr std::uint32_t kBadMessage = 5;
inline constexpr std::uint32_t kNoConnection = 6;
inline constexpr std::uint32_t kConnectionLost = 7;
inline constexpr std::uint32_t kOpUnsupported = 8;
}  // namespace status

// OPEN pflags.
namespace open_flag {
inline constexpr std::uint32_t kRead = 0x01;
inline constexpr std::uint32_t kWrite = 0x02;
inline constexpr std::uint32_t kAppend = 0x04;
inline constexpr std::uint32_t kCreate = 0x08;
inline constexpr std::uint32_t kTruncate = 0x10;
inline constexpr std::uint32_t kExclusive = 0x20;
// Create a file or empty an existing one (0x1A).
inline constexpr std::uint32_t kCreateTruncate = kWrite | kCreate | kTruncate;
}  // namespace open_flag

// Attribute-block flags.
namespace attr_flag {
inline constexpr std::uint32_t kSize = 0x00000001;
inline constexpr std::uint32_t kUidGid = 0x00000002;
inline constexpr std::uint32_t kPermissions = 0x00000004;
inline constexpr std::uint32_t kAcModTime = 0x00000008;
inline constexpr std::uint32_t kExtended = 0x80000000;
}  // namespace attr_flag

// File-type bits of the permissions word.
inline constexpr std::uint32_t kFileTypeMask = 0170000;
inline constexpr std::uint32_t kTypeDirectory = 0040000;
inline constexpr std::uint32_t kTypeRegular = 0100000;
inline constexpr std::uint32_t kTypeSymlink = 0120000;

// An attribute block; an absent field is not sent and was not received. The wire carries uid with
// gid and atime with mtime: a block with only uid or only gid sends neither, and a block with one
// of the two times sends it for both.
//
// Not an aggregate on purpose: g++ 12 destroys an aggregate argument twice when it is built inside a
// co_await expression (`co_await sftp->mkdir(path, {})`); a declared constructor avoids that.
struct Attributes {
    Attributes() = default;

    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> atime;
    std::optional<std::uint32_t> mtime;
    std::vector<std::pair<std::string, std::string>> extended;

    [[nodiscard]] std::uint32_t file_type() const { return permissions.value_or(0) & kFileTypeMask; }
    [[nodiscard]] bool is_dir() const { return file_type() == kTypeDirectory; }
    [[nodiscard]] bool is_regular() const { return file_type() == kTypeRegular; }
    [[nodiscard]] bool is_symlink() const { return file_type() == kTypeSymlink; }

    friend bool operator==(const Attributes&, const Attributes&) = default;
};

// One entry of a NAME reply.
struct NameEntry {
    std::string filename;
    std::string longname;
    Attributes attrs;

    friend bool operator==(const NameEntry&, const NameEntry&) = default;
};

// ---- error texts ----------------------------------------------------------------------------------

inline constexpr std::string_view kTimeoutText = "Timeout";
inline constexpr std::string_view kUnexpectedPacket = "Unexpected packet";

// "Ok", "Eof", "No such file", "Permission denied", "Failure", "Bad message", "No connection",
// "Connection lost", "Operation unsupported" for 0 to 8; the standard names of the codes later
// protocol versions added for 9 to 31 ("Invalid handle", "No such path", "File already exists",
// ...); "Unknown status {code}" past them.
[[nodiscard]] std::string status_name(std::uint32_t code);
// "{name}: {message}"; past code 8 the name is the server's own message when it sends one.
[[nodiscard]] std::string status_text(std::uint32_t code, std::string_view message);
[[nodiscard]] std::string io_error(std::string_view detail);
[[nodiscard]] std::string limit_error(std::string_view detail);
[[nodiscard]] std::string malformed(std::string_view detail);

// ---- building -------------------------------------------------------------------------------------

// Writes one packet: length placeholder, type, fields; `finish` fills the length in.
class PacketBuilder {
  public:
    explicit PacketBuilder(PacketType type, std::size_t reserve = 64);

    PacketBuilder& u8(std::uint8_t value);
    PacketBuilder& u32(std::uint32_t value);
    PacketBuilder& u64(std::uint64_t value);
    PacketBuilder& string(std::string_view value);
    PacketBuilder& attrs(const Attributes& value);

    [[nodiscard]] std::string finish() &&;

  private:
    std::string bytes_;
};

// Offset of the request id inside a built request (after the length and the type byte).
inline constexpr std::size_t kRequestIdOffset = 5;
void set_request_id(std::string& packet, std::uint32_t id);
[[nodiscard]] std::uint32_t request_id_of(std::string_view packet);

// Requests, with id 0 (see above).
namespace request {
[[nodiscard]] std::string init();
[[nodiscard]] std::string open(std::string_view path, std::uint32_t pflags, const Attributes& attrs);
[[nodiscard]] std::string close(std::string_view handle);
[[nodiscard]] std::string read(std::string_view handle, std::uint64_t offset, std::uint32_t length);
[[nodiscard]] std::string write(std::string_view handle, std::uint64_t offset, std::string_view data);
[[nodiscard]] std::string lstat(std::string_view path);
[[nodiscard]] std::string fstat(std::string_view handle);
[[nodiscard]] std::string setstat(std::string_view path, const Attributes& attrs);
[[nodiscard]] std::string opendir(std::string_view path);
[[nodiscard]] std::string readdir(std::string_view handle);
[[nodiscard]] std::string remove(std::string_view path);
[[nodiscard]] std::string mkdir(std::string_view path, const Attributes& attrs);
[[nodiscard]] std::string rmdir(std::string_view path);
[[nodiscard]] std::string realpath(std::string_view path);
[[nodiscard]] std::string stat(std::string_view path);
[[nodiscard]] std::string rename(std::string_view old_path, std::string_view new_path);
[[nodiscard]] std::string readlink(std::string_view path);
// OpenSSH's sftp-server (and the servers that follow it) reads the target first, then the link's
// own path: the reverse of the draft's order. This sends what OpenSSH expects.
[[nodiscard]] std::string symlink(std::string_view target, std::string_view link_path);
[[nodiscard]] std::string fsync(std::string_view handle);  // fsync@openssh.com
[[nodiscard]] std::string limits();                        // limits@openssh.com
}  // namespace request

// Bytes of one request's own fields the builders add around a WRITE's data, with a handle of
// OpenSSH's size; callers keep data plus this below the server's packet limit.
inline constexpr std::size_t kWriteOverhead = 1024;

// ---- reading --------------------------------------------------------------------------------------

// A cursor over one packet's fields. A read past the end yields zero values and marks the reader
// failed; check ok() once all fields are read.
class PacketReader {
  public:
    explicit PacketReader(std::string_view bytes) : bytes_(bytes) {}

    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    std::string_view string();
    Attributes attrs();

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] bool at_end() const { return pos_ == bytes_.size(); }
    [[nodiscard]] std::string_view rest() const { return bytes_.substr(pos_); }

  private:
    [[nodiscard]] bool take(std::size_t count);

    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Cuts a byte stream into packets. A length of 0 or one past `max_packet` makes the stream
// unreadable (nothing after it can be framed).
class PacketFramer {
  public:
    static constexpr std::size_t kDefaultMaxPacket = 4U << 20;  // bytes; far above any reply we ask for

    explicit PacketFramer(std::size_t max_packet = kDefaultMaxPacket) : max_packet_(max_packet) {}

    void feed(std::string_view bytes);
    // The next whole packet without its length (type byte first), nothing while more bytes are
    // needed, or why the stream cannot be read on. The view stays valid until the next call.
    [[nodiscard]] Result<std::optional<std::string_view>> next();
    [[nodiscard]] std::size_t buffered() const { return buffer_.size() - start_; }

  private:
    std::size_t max_packet_;
    std::string buffer_;
    std::size_t start_ = 0;
};

struct StatusReply {
    std::uint32_t code = status::kOk;
    std::string message;
    std::string language;
};
struct HandleReply {
    std::string handle;
};
struct DataReply {
    std::string data;
};
struct NameReply {
    std::vector<NameEntry> names;
};
struct AttrsReply {
    Attributes attrs;
};
struct ExtendedReply {
    std::string payload;  // the fields after the id, unread
};

using ReplyBody = std::variant<StatusReply, HandleReply, DataReply, NameReply, AttrsReply, ExtendedReply>;

struct Reply {
    std::uint32_t id = 0;
    ReplyBody body;
};

// A reply packet as the framer gives it. Fails when the packet is not a reply or too short to hold
// an id; `body` fails when the id is readable but the rest is not (that request alone is lost).
struct ParsedReply {
    std::uint32_t id = 0;
    Result<ReplyBody> body;
};
[[nodiscard]] Result<ParsedReply> parse_reply(std::string_view packet);

struct ServerVersion {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;  // name, data
};
[[nodiscard]] Result<ServerVersion> parse_version(std::string_view packet);

// The answer to limits@openssh.com; 0 means the server sets no limit on that value.
struct ServerLimits {
    std::uint64_t max_packet_length = 0;
    std::uint64_t max_read_length = 0;
    std::uint64_t max_write_length = 0;
    std::uint64_t max_open_handles = 0;

    friend bool operator==(const ServerLimits&, const ServerLimits&) = default;
};
[[nodiscard]] Result<ServerLimits> parse_limits(std::string_view payload);

// ---- reply kinds ----------------------------------------------------------------------------------
// What a request's reply means: an error status becomes its text, a reply of another kind than the
// request calls for becomes "Unexpected packet".

[[nodiscard]] Result<void> expect_ok(Result<Reply> reply);
[[nodiscard]] Result<std::string> expect_handle(Result<Reply> reply);
// The data; "" for an end-of-file status.
[[nodiscard]] Result<std::string> expect_data(Result<Reply> reply);
// The names; none for an end-of-file status.
[[nodiscard]] Result<std::vector<NameEntry>> expect_names(Result<Reply> reply);
[[nodiscard]] Result<Attributes> expect_attrs(Result<Reply> reply);
// The first name of the reply (REALPATH, READLINK); a reply without names fails.
[[nodiscard]] Result<std::string> expect_first_name(Result<Reply> reply);
[[nodiscard]] Result<std::string> expect_extended(Result<Reply> reply);

}  // namespace velmoxia::sftp
