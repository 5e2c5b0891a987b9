// `FtpClient`: one FTP control connection and the data connections it opens, plain or with
// explicit TLS. This is the session's `FtpClientStream`. Blocking: used from blocking-pool threads,
// by one caller at a time (the session's stream lock).
//
// Every command is the word, a space and the argument, ended by CR LF, and succeeds only on the
// reply codes listed beside it; anything else is "Invalid response: [code] last line". Arguments
// holding CR, LF or NUL are refused before anything is sent. Data connections are passive (PASV)
// and go to the control connection's own peer, with the port from the reply; on a secure
// connection each is a TLS client connection that resumes the control connection's TLS session.
//
// Traffic is traced at the lowest log level as "CC OUT: {}" and "CC IN: {}"; the argument of PASS
// never appears.
//
// Out of step: a data transfer dropped without being finished leaves its final reply unread, and a
// reply that timed out or could not be read may still arrive. From then on every command fails at
// once with "Connection error: …", so a late reply is never taken for the answer to a later command
// and the session's reconnect rule replaces the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/reply.h"
#include "ftp/transport.h"
#include "util/result.h"

namespace velmoxia::ftp {

// Time limits of every socket wait.
struct FtpTimeouts {
    Millis connect{10'000};  // TCP connect, of the control and of each data connection
    Millis reply{60'000};    // from sending a command to its whole reply
    Millis data{60'000};     // one read or write on a data connection making no progress
};

class FtpClient;

// One open data connection: the caller reads a RETR or writes a STOR, then hands it to
// FtpClient::finish. Dropping it unfinished puts the control connection out of step.
class DataStream {
  public:
    DataStream(DataStream&& other) noexcept;
    DataStream& operator=(DataStream&&) = delete;
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;
    ~DataStream();

    // Some bytes, 0 at the end of the file.
    [[nodiscard]] Result<std::size_t> read(char* data, std::size_t size);
    [[nodiscard]] Result<void> write(std::string_view bytes);

  private:
    friend class FtpClient;
    DataStream(FtpClient* owner, Transport transport, bool upload)
        : owner_(owner), transport_(std::move(transport)), upload_(upload) {}

    FtpClient* owner_;
    Transport transport_;
    bool upload_;
};

class FtpClient {
  public:
    // TCP connection to "{host}:{port}" (each resolved address in turn), then the greeting (220).
    [[nodiscard]] static Result<std::unique_ptr<FtpClient>> open(const std::string& host, std::uint16_t port,
                                                                 FtpTimeouts timeouts = {});
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // "AUTH TLS" (234), the handshake for `server_name`, "PBSZ 0" (200), "PROT P" (200).
    [[nodiscard]] Result<void> upgrade_tls(const SslCtxPtr& ctx, const std::string& server_name);
    // "USER" (230 ends it), then "PASS" only after 331 (230).
    [[nodiscard]] Result<void> login(std::string_view user, std::string_view password);

    // "PWD" (257): the text between the first and the last double quote, a doubled quote inside it
    // read as one; "Response contains an invalid syntax" without two quotes.
    [[nodiscard]] Result<std::string> pwd();
    [[nodiscard]] Result<void> cwd(std::string_view path);          // 250
    [[nodiscard]] Result<std::uint64_t> size(std::string_view path);  // 213 and a decimal size
    [[nodiscard]] Result<void> mkd(std::string_view path);          // 257
    [[nodiscard]] Result<void> rmd(std::string_view path);          // 250
    [[nodiscard]] Result<void> dele(std::string_view path);         // 250
    [[nodiscard]] Result<void> rename(std::string_view from, std::string_view to);  // 350, 250
    [[nodiscard]] Result<void> site(std::string_view argument);    // 200
    [[nodiscard]] Result<void> noop();                              // 200
    [[nodiscard]] Result<void> quit();                              // 221
    [[nodiscard]] Result<void> type_binary();                       // "TYPE I", 200

    // "LIST" without argument: the data as lines (split at LF, a CR before it removed, empty lines
    // dropped), then the final reply (226 or 250). A read failure while collecting the lines is
    // "Response contains an invalid syntax".
    [[nodiscard]] Result<std::vector<std::string>> list();
    // "RETR"/"STOR" (125 or 150): the open data connection.
    [[nodiscard]] Result<DataStream> retr(std::string_view path);
    [[nodiscard]] Result<DataStream> stor(std::string_view path);
    // Ends a transfer: an upload's sending side is closed cleanly, the data connection closed, and
    // the final reply read (226 or 250).
    [[nodiscard]] Result<void> finish(DataStream stream);

    [[nodiscard]] bool secure() const { return tls_ctx_ != nullptr; }
    [[nodiscard]] bool out_of_step() const { return out_of_step_; }
    [[nodiscard]] const FtpTimeouts& timeouts() const { return timeouts_; }

  private:
    friend class DataStream;
    FtpClient(Transport control, FtpTimeouts timeouts);

    // Sends one command line and reads its reply.
    [[nodiscard]] Result<Reply> exchange(std::string_view word, std::optional<std::string_view> argument);
    [[nodiscard]] Result<Reply> expect(std::string_view word, std::optional<std::string_view> argument,
                                       std::initializer_list<int> accepted);
    [[nodiscard]] Result<void> send_line(std::string_view word, std::optional<std::string_view> argument);
    [[nodiscard]] Result<Reply> read_reply();
    [[nodiscard]] Result<void> usable() const;
    // PASV and the data connection; the transfer command is sent by the caller.
    [[nodiscard]] Result<Transport> open_data();
    // Sends the transfer command on an open data connection and waits for 125/150 and TLS.
    [[nodiscard]] Result<Transport> start_transfer(Transport data, std::string_view word,
                                                   std::optional<std::string_view> argument);

    Transport control_;
    ReplyReader reader_;
    FtpTimeouts timeouts_;
    SslCtxPtr tls_ctx_;
    std::string server_name_;
    bool out_of_step_ = false;
};

}  // namespace velmoxia::ftp
