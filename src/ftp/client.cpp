/*
 * Speaks FTP over one control connection and opens a data connection for each transfer. A command
 * runs through expect, exchange, send_line and read_reply, and the reply code decides its outcome.
 * A transfer goes through open_data and start_transfer into a DataStream, which the caller must
 * hand back to finish so that its final reply is read before the next command. They share
 * out_of_step_, which is set once the replies can no longer be matched to commands and which
 * nothing here clears.
 */
#include "ftp/client.h"

#include <fmt/format.h>

#include <algorithm>

#include "ftp/command.h"
#include "ftp/errors.h"
#include "ftp/pasv.h"
#include "base/log.h"
#include "util/text.h"

namespace velmoxia::ftp {
namespace {

constexpr std::string_view kLogTarget = "app_lib::ftp::client";
constexpr std::size_t kReadChunk = 16 * 1024;  // control-connection reads

bool accepted_code(int code, std::initializer_list<int> accepted) {
    return std::find(accepted.begin(), accepted.end(), code) != accepted.end();
}

Error out_of_step_error() {
    return connection_error("the control connection is out of step after an unfinished transfer");
}

}  // namespace

// ---- DataStream -------------------------------------------------------------------------------------

DataStream::DataStream(DataStream&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), transport_(std::move(other.transport_)), upload_(other.upload_) {}

// Moving a stream and finish() both clear owner_, so only the last holder of an unfinished
// transfer marks the client. owner_ is a plain pointer: the client must outlive its streams.
DataStream::~DataStream() {
    // Dropped without finish(): the final reply of this transfer is still to come.
    if (owner_ != nullptr) owner_->out_of_step_ = true;
}

Result<std::size_t> DataStream::read(char* data, std::size_t size) {
    return transport_.read_some(data, size, owner_ != nullptr ? owner_->timeouts_.data : Millis{0});
}

Result<void> DataStream::write(std::string_view bytes) {
    return transport_.write_all(bytes, owner_ != nullptr ? owner_->timeouts_.data : Millis{0});
}

// ---- FtpClient ----------------------------------------------------------------------------------------

FtpClient::FtpClient(Transport control, FtpTimeouts timeouts)
    : control_(std::move(control)), timeouts_(timeouts) {}

FtpClient::~FtpClient() = default;

Result<std::unique_ptr<FtpClient>> FtpClient::open(const std::string& host, std::uint16_t port,
                                                   FtpTimeouts timeouts) {
    auto control = Transport::connect(host, port, timeouts.connect);
    if (!control) return std::move(control).take_error();
    std::unique_ptr<FtpClient> client(new FtpClient(std::move(*control), timeouts));
    auto greeting = client->read_reply();
    if (!greeting) return std::move(greeting).take_error();
    if (greeting->code != 220) return invalid_response(greeting->code, greeting->last_line);
    return client;
}

Result<void> FtpClient::usable() const {
    if (out_of_step_) return out_of_step_error();
    if (!control_.is_open()) return connection_error("not connected");
    return {};
}

// The line is built before anything else, so a refused argument leaves the connection usable. A
// failed write may have sent part of the line, and what the server has seen is then unknown, hence
// the flag.
Result<void> FtpClient::send_line(std::string_view word, std::optional<std::string_view> argument) {
    auto line = command_line(word, argument);
    if (!line) return std::move(line).take_error();
    if (auto ready = usable(); !ready) return ready;
    log::trace(kLogTarget, "CC OUT: {}", trace_form(*line));
    auto written = control_.write_all(*line, timeouts_.reply);
    if (!written) out_of_step_ = true;
    return written;
}

Result<Reply> FtpClient::read_reply() {
    // One deadline covers the whole reply, however many reads it takes. With a limit of 60 s, a
    // first piece arriving after 45 s leaves 15 s for the rest.
    const auto deadline = std::chrono::steady_clock::now() + timeouts_.reply;
    char buffer[kReadChunk];
    for (;;) {
        // The reader is asked before the socket, because an earlier read may already have brought
        // in this reply.
        auto next = reader_.next();
        if (!next) {
            out_of_step_ = true;
            return std::move(next).take_error();
        }
        if (*next) {
            for (const auto& line : (*next)->lines) log::trace(kLogTarget, "CC IN: {}", utf8_lossy(line));
            return std::move(**next);
        }
        const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            out_of_step_ = true;
            return connection_error("waiting for the server's reply timed out");
        }
        auto got = control_.read_some(buffer, sizeof buffer, left);
        if (!got) {
            out_of_step_ = true;
            // The match relies on the transport's error text containing "timed out"; a change of
            // that wording would let the transport's own message through.
            if (got.error().find("timed out") != std::string::npos)
                return connection_error("waiting for the server's reply timed out");
            return std::move(got).take_error();
        }
        if (*got == 0) {
            out_of_step_ = true;
            return connection_error("connection closed by the server");
        }
        reader_.feed(std::string_view(buffer, *got));
    }
}

Result<Reply> FtpClient::exchange(std::string_view word, std::optional<std::string_view> argument) {
    if (auto sent = send_line(word, argument); !sent) return std::move(sent).take_error();
    return read_reply();
}

Result<Reply> FtpClient::expect(std::string_view word, std::optional<std::string_view> argument,
                                std::initializer_list<int> accepted) {
    auto reply = exchange(word, argument);
    if (!reply) return reply;
    // A refusal does not set out_of_step_: its reply has been read in full, so the next command
    // can follow.
    if (!accepted_code(reply->code, accepted)) return invalid_response(reply->code, reply->last_line);
    return reply;
}

Result<void> FtpClient::upgrade_tls(const SslCtxPtr& ctx, const std::string& server_name) {
    auto auth = expect("AUTH", "TLS", {234});
    if (!auth) return std::move(auth).take_error();
    // Bytes buffered at this point came in plain text. Kept, they would later be parsed as replies
    // received over TLS.
    if (reader_.has_buffered()) {
        out_of_step_ = true;
        return secure_error("the server sent data before the TLS handshake");
    }
    if (auto shaken = control_.start_tls(ctx, server_name, nullptr, timeouts_.connect); !shaken) {
        out_of_step_ = true;
        return shaken;
    }
    // Set only after the handshake: a non-null tls_ctx_ makes secure() true and has start_transfer
    // encrypt the data connections.
    tls_ctx_ = ctx;
    server_name_ = server_name;
    if (auto pbsz = expect("PBSZ", "0", {200}); !pbsz) return std::move(pbsz).take_error();
    if (auto prot = expect("PROT", "P", {200}); !prot) return std::move(prot).take_error();
    return {};
}

Result<void> FtpClient::login(std::string_view user, std::string_view password) {
    // 230 means no password is wanted. Codes other than 230 and 331 fail, 332 (account needed)
    // included.
    auto reply = expect("USER", user, {230, 331});
    if (!reply) return std::move(reply).take_error();
    if (reply->code == 230) return {};
    auto pass = expect("PASS", password, {230});
    if (!pass) return std::move(pass).take_error();
    return {};
}

Result<std::string> FtpClient::pwd() {
    auto reply = expect("PWD", std::nullopt, {257});
    if (!reply) return std::move(reply).take_error();
    const std::string& line = reply->last_line;
    const auto first = line.find('"');
    const auto last = line.rfind('"');
    // With only one double quote, find and rfind meet at the same place. Two adjacent quotes pass
    // and give an empty name.
    if (first == std::string::npos || last == first) return invalid_syntax();
    // RFC 959: a quote inside the name is written twice.
    std::string folder;
    const std::string_view inner = std::string_view(line).substr(first + 1, last - first - 1);
    // Example: 257 "/a""b" gives the inner text /a""b; at the first quote of the pair one is kept
    // and the index skips the second, so the result is /a"b.
    for (std::size_t at = 0; at < inner.size(); ++at) {
        folder.push_back(inner[at]);
        if (inner[at] == '"' && at + 1 < inner.size() && inner[at + 1] == '"') ++at;
    }
    return folder;
}

Result<void> FtpClient::cwd(std::string_view path) {
    auto reply = expect("CWD", path, {250});
    if (!reply) return std::move(reply).take_error();
    return {};
}

Result<std::uint64_t> FtpClient::size(std::string_view path) {
    auto reply = expect("SIZE", path, {213});
    if (!reply) return std::move(reply).take_error();
    // Skips the code and its separator: "213 1048576" leaves "1048576". The min keeps substr from
    // throwing on a line shorter than four characters.
    std::string_view text = std::string_view(reply->last_line).substr(std::min<std::size_t>(4, reply->last_line.size()));
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Nineteen digits at most: the largest such number, 9999999999999999999, still fits 64
    // unsigned bits, so stoull cannot overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos || text.size() > 19)
        return invalid_syntax();
    return static_cast<std::uint64_t>(std::stoull(std::string(text)));
}

Result<void> FtpClient::mkd(std::string_view path) {
    auto reply = expect("MKD", path, {257});
    if (!reply) return std::move(reply).take_error();
    return {};
}

Result<void> FtpClient::rmd(std::string_view path) {
    auto reply = expect("RMD", path, {250});
    if (!reply) return std::move(reply).take_error();
    return {};
}

Result<void> FtpClient::dele(std::string_view path) {
    auto reply = expect("DELE", path, {250});
    if (!reply) return std::move(reply).take_error();
    return {};
}

Result<void> FtpClient::rename(std::string_view from, std::string_view to) {
    // Both names are checked before the first is sent: a refused RNTO must not leave an RNFR open.
    if (has_line_breaking_bytes(from) || has_line_breaking_bytes(to)) return fail(std::string(kControlCharacters));
    // 350 says the server waits for the new name, so RNTO must be the very next command.
    auto first = expect("RNFR", from, {350});
    if (!first) return std::move(first).take_error();
    auto second = expect("RNTO", to, {250});
    if (!second) return std::move(second).take_error();
    return {};
}

Result<void> FtpClient::site(std::string_view argument) {
    auto reply = expect("SITE", argument, {200});
    if (!reply) return std::move(reply).take_error();
    return {};
}

Result<void> FtpClient::noop() {
    auto reply = expect("NOOP", std::nullopt, {200});
    if (!reply) return std::move(reply).take_error();
    return {};
}

Result<void> FtpClient::quit() {
    auto reply = expect("QUIT", std::nullopt, {221});
    if (!reply) return std::move(reply).take_error();
    return {};
}

// The transfer methods do not send this themselves, and an FTP session starts in ASCII type, where
// line ends may be converted, so the caller asks for it before moving files.
Result<void> FtpClient::type_binary() {
    auto reply = expect("TYPE", "I", {200});
    if (!reply) return std::move(reply).take_error();
    return {};
}

// A failed connect does not set out_of_step_: PASV has had its reply and no transfer command has
// gone out yet.
Result<Transport> FtpClient::open_data() {
    auto reply = expect("PASV", std::nullopt, {227});
    if (!reply) return std::move(reply).take_error();
    auto port = parse_pasv_port(reply->last_line);
    if (!port) return std::move(port).take_error();
    return Transport::connect_to(control_.peer(), *port, timeouts_.connect);
}

// The data connection is already open when the command goes out, but its TLS handshake waits for
// 125 or 150. On a refusal such as 550 data is simply dropped, since no final reply is owed.
Result<Transport> FtpClient::start_transfer(Transport data, std::string_view word,
                                            std::optional<std::string_view> argument) {
    auto reply = expect(word, argument, {125, 150});
    if (!reply) return std::move(reply).take_error();
    if (tls_ctx_) {
        auto session = control_.tls_session();
        if (auto shaken = data.start_tls(tls_ctx_, server_name_, session.get(), timeouts_.connect); !shaken) {
            // The server still owes this transfer's final reply.
            out_of_step_ = true;
            return std::move(shaken).take_error();
        }
    }
    return data;
}

Result<std::vector<std::string>> FtpClient::list() {
    if (auto ready = usable(); !ready) return std::move(ready).take_error();
    auto data = open_data();
    if (!data) return std::move(data).take_error();
    auto started = start_transfer(std::move(*data), "LIST", std::nullopt);
    if (!started) return std::move(started).take_error();
    DataStream stream(this, std::move(*started), false);

    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        auto got = stream.read(buffer, sizeof buffer);
        if (!got) return invalid_syntax();  // the stream is dropped: out of step
        if (*got == 0) break;
        bytes.append(buffer, *got);
    }
    // The lines are built only once the server has confirmed the transfer; a listing it broke off
    // is an error, not a short list.
    if (auto finished = finish(std::move(stream)); !finished) return std::move(finished).take_error();

    std::vector<std::string> lines;
    std::size_t start = 0;
    // Example: "a\r\n\r\nb" gives "a" and "b". The last piece has no LF, so end becomes the size
    // and start moves past it, which ends the loop.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string_view line(bytes.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(utf8_lossy(line));
        start = end + 1;
    }
    return lines;
}

Result<DataStream> FtpClient::retr(std::string_view path) {
    // command_line would refuse such a path too, but only after PASV had opened a data connection
    // for nothing.
    if (has_line_breaking_bytes(path)) return fail(std::string(kControlCharacters));
    if (auto ready = usable(); !ready) return std::move(ready).take_error();
    auto data = open_data();
    if (!data) return std::move(data).take_error();
    auto started = start_transfer(std::move(*data), "RETR", path);
    if (!started) return std::move(started).take_error();
    return DataStream(this, std::move(*started), false);
}

Result<DataStream> FtpClient::stor(std::string_view path) {
    if (has_line_breaking_bytes(path)) return fail(std::string(kControlCharacters));
    if (auto ready = usable(); !ready) return std::move(ready).take_error();
    auto data = open_data();
    if (!data) return std::move(data).take_error();
    auto started = start_transfer(std::move(*data), "STOR", path);
    if (!started) return std::move(started).take_error();
    // The true marks an upload, for which finish() closes the sending side first: in STOR the end
    // of the connection is the end of the file.
    return DataStream(this, std::move(*started), true);
}

Result<void> FtpClient::finish(DataStream stream) {
    // From here on this call owns the final reply.
    stream.owner_ = nullptr;
    if (stream.upload_) {
        if (auto closed = stream.transport_.finish_sending(timeouts_.data); !closed) {
            out_of_step_ = true;
            return closed;
        }
    }
    // Closed before the reply is awaited, as the server may hold its final answer until the data
    // connection has ended.
    stream.transport_.close();
    auto reply = read_reply();
    if (!reply) return std::move(reply).take_error();
    // A code such as 426 or 552 fails the transfer but not the connection, because the reply has
    // been read.
    if (reply->code != 226 && reply->code != 250) return invalid_response(reply->code, reply->last_line);
    return {};
}

}  // namespace velmoxia::ftp
