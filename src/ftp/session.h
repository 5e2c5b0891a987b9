// `FtpSession`: one open FTP or FTPS session, the FTP kind of the registry's `ActiveFtpSession`.
//
// It owns exactly one control connection (`FtpClient`) in a slot behind the stream lock, and the
// folder last listed (`current_dir`) behind its own reader-writer lock. Every operation runs its
// blocking body on the blocking pool and holds the stream lock from its first command to its last,
// so the FTP work of one session runs strictly one after another; a caller that stops waiting
// leaves the body running to its end. Lock order: the stream lock before the folder lock, the folder
// lock held only to copy or replace the text. A body that throws gives "Worker thread error: {}".
//
// A dropped connection is noticed only when an operation fails; `reconnect` opens a fresh one with
// the same settings and puts it in place of the old one (which is closed without QUIT). Five
// operations (list_dir, read_file_binary, write_file_binary, download_to_local_file,
// upload_from_local_file) repeat themselves once after a reconnect when their error passes
// is_connection_error.
//
// The password is kept for reconnects only: it is never logged, put into an event or an error text.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "ftp/client.h"
#include "ftp/list_parser.h"
#include "state/session_handles.h"
#include "util/result.h"

namespace velmoxia::ftp {

struct FtpConnectSettings {
    std::string id;  // "ftp-" and a random UUID
    std::string host;
    std::uint16_t port = 21;
    std::string username;
    std::optional<std::string> password;  // absent is sent as the empty text
    bool secure = false;
    FtpTimeouts timeouts{};
};

// The control connection and its lock.
struct FtpStream {
    std::mutex lock;
    std::unique_ptr<FtpClient> client;  // never null
};

// The folder last listed.
struct FtpCurrentDir {
    mutable std::shared_mutex lock;
    std::string path;

    [[nodiscard]] std::string copy() const {
        std::shared_lock read(lock);
        return path;
    }
    void replace(std::string value) {
        std::unique_lock write(lock);
        path = std::move(value);
    }
};

// One folder as the server listed it: the folder (PWD's answer) and its entries in server order.
struct FtpListing {
    std::string folder;
    std::vector<FtpListEntry> entries;
};

class FtpSession final : public ActiveFtpSession, public std::enable_shared_from_this<FtpSession> {
  public:
    // Opens, upgrades (secure), logs in, sets the binary type and asks for the start folder, on the
    // blocking pool. Errors: "Failed to connect to FTP server {host}:{port}: {}", "Failed to
    // establish TLS encryption (FTPS): {}. If this server does not support TLS/FTPS, try connecting
    // with 'FTP (Plain)' protocol.", "FTP authentication failed for user '{}': {}", "FTP worker
    // thread failed: {}". A failed or empty PWD gives the start folder "/".
    [[nodiscard]] static asio::awaitable<Result<std::shared_ptr<FtpSession>>> connect(FtpConnectSettings settings);

    [[nodiscard]] const std::string& id() const override { return settings_.id; }
    [[nodiscard]] const std::string& host() const override { return settings_.host; }
    [[nodiscard]] const std::string& username() const override { return settings_.username; }
    [[nodiscard]] std::uint16_t port() const override { return settings_.port; }
    [[nodiscard]] bool secure() const override { return settings_.secure; }
    // "QUIT" under the stream lock, whatever the reply; fails only when the blocking work does
    // ("Failed to close FTP session: {}").
    [[nodiscard]] asio::awaitable<Result<void>> close() override;

    // A fresh connection in place of the old one, under the stream lock for its whole length; the
    // remembered folder is entered again (CWD, its failure ignored) unless it is empty or "/".
    // On failure the old connection stays. "FTP reconnect failed: {}" when the blocking work fails.
    [[nodiscard]] asio::awaitable<Result<void>> reconnect();

    // NOOP when the stream is free; a busy session answers true at once. False when the blocking
    // work fails.
    [[nodiscard]] asio::awaitable<bool> ping();

    [[nodiscard]] std::string current_dir() const { return current_dir_->copy(); }
    [[nodiscard]] const std::shared_ptr<FtpStream>& stream() const { return stream_; }
    [[nodiscard]] const std::shared_ptr<FtpCurrentDir>& current_dir_slot() const { return current_dir_; }

    // ---- listing ----------------------------------------------------------------------------------
    [[nodiscard]] asio::awaitable<Result<FtpListing>> try_list_dir(std::string path);
    [[nodiscard]] asio::awaitable<Result<FtpListing>> list_dir(std::string path);

    // ---- file operations --------------------------------------------------------------------------
    [[nodiscard]] asio::awaitable<Result<std::string>> canonicalize_path(std::string path);
    [[nodiscard]] asio::awaitable<Result<std::uint64_t>> file_size(std::string path);
    // exists, size; never fails (a failing SIZE is "does not exist").
    [[nodiscard]] asio::awaitable<std::pair<bool, std::uint64_t>> check_file_exists(std::string path);
    [[nodiscard]] asio::awaitable<Result<void>> create_file(std::string path, bool overwrite);
    [[nodiscard]] asio::awaitable<Result<void>> remove_file(std::string path);
    [[nodiscard]] asio::awaitable<Result<void>> rename(std::string old_path, std::string new_path);
    [[nodiscard]] asio::awaitable<Result<void>> set_permissions(std::string path, std::uint32_t mode);
    [[nodiscard]] asio::awaitable<Result<std::string>> try_read_file_binary(std::string path);
    [[nodiscard]] asio::awaitable<Result<std::string>> read_file_binary(std::string path);
    [[nodiscard]] asio::awaitable<Result<void>> try_write_file_binary(std::string path, std::string bytes);
    [[nodiscard]] asio::awaitable<Result<void>> write_file_binary(std::string path, std::string bytes);
    [[nodiscard]] asio::awaitable<void> ensure_dir_recursive(std::string path);
    [[nodiscard]] asio::awaitable<Result<void>> remove_dir(std::string path);
    [[nodiscard]] asio::awaitable<Result<std::string>> calculate_checksum(std::string path, std::string algorithm);

    // Runs `body(FtpClient&)` on the blocking pool under the stream lock; "Worker thread error: {}"
    // when it throws. For the operations of this room and of the FTP transfers.
    template <class T, class Body>
    [[nodiscard]] asio::awaitable<Result<T>> with_stream(Body body);

    // The retry-once rule around a "try" form (a callable answering the operation's awaitable):
    // one reconnect and one more attempt when the first error passes is_connection_error.
    template <class T, class Try>
    [[nodiscard]] asio::awaitable<Result<T>> retry_once(std::string_view operation, Try attempt);

    explicit FtpSession(FtpConnectSettings settings, std::unique_ptr<FtpClient> client, std::string start_dir);

  private:
    FtpConnectSettings settings_;
    std::shared_ptr<FtpStream> stream_;
    std::shared_ptr<FtpCurrentDir> current_dir_;
};

// The FTP session behind a registry handle, or null (for handles of other kinds).
[[nodiscard]] std::shared_ptr<FtpSession> as_ftp_session(const std::shared_ptr<ActiveFtpSession>& session);

// The folder form the folder operations work on (ensure_dir_recursive, the parent folders of an
// upload, remove_dir): the path without its trailing "/" characters, nothing else. A path is used
// exactly as given: blanks at either end and "\" are ordinary characters of a name on the server
// ("trail " and "trail" are two folders), so nothing is trimmed or rewritten.
[[nodiscard]] std::string ftp_folder_form(std::string_view path);

// ensure_dir_recursive on a connection the caller holds: MKD of the whole path, and when that is
// refused MKD of each prefix in turn; every refusal ignored. A path holding CR, LF or NUL sends
// nothing.
void ensure_dir_chain(FtpClient& client, std::string_view path);

}  // namespace velmoxia::ftp

#include "ftp/session_inl.h"
