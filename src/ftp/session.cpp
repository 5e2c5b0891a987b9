/*
 * Opens, replaces, probes and closes the control connection of one session, and holds the helpers
 * for folder paths. Each coroutine here packs its blocking work into a job that captures copies or
 * shared pointers, not the session itself, and awaits it on the blocking pool; an exception from
 * there becomes an error, or false in ping. connect and reconnect share open_logged_in, but
 * connect builds the session only after its job has succeeded, while reconnect swaps the client
 * inside the existing slot under the stream lock.
 */
#include "ftp/session.h"

#include <fmt/format.h>

#include "ftp/command.h"

namespace velmoxia::ftp {
namespace {

constexpr std::string_view kTlsAdvice =
    ". If this server does not support TLS/FTPS, try connecting with 'FTP (Plain)' protocol.";

// A logged-in connection: open, TLS when secure, USER/PASS, then the binary type (a server left in
// ASCII mode rewrites line endings and may refuse SIZE). A refused TYPE I is not fatal.
Result<std::unique_ptr<FtpClient>> open_logged_in(const FtpConnectSettings& settings, bool reconnecting) {
    const std::string address = fmt::format("{}:{}", settings.host, settings.port);
    // Stays null for a plain connection, where nothing uses it.
    SslCtxPtr ctx;
    if (settings.secure) {
        auto made = make_tls_client_context();
        if (!made) {
            return fail(fmt::format("Failed to establish TLS encryption (FTPS): {}{}", made.error(),
                                    reconnecting ? "" : kTlsAdvice));
        }
        ctx = std::move(*made);
    }
    auto client = FtpClient::open(settings.host, settings.port, settings.timeouts);
    if (!client) return fail(fmt::format("Failed to connect to FTP server {}: {}", address, client.error()));
    // The upgrade comes before login, so that USER and PASS already travel encrypted. A failure
    // ends the attempt; there is no fall back to plain FTP.
    if (settings.secure) {
        if (auto upgraded = (*client)->upgrade_tls(ctx, settings.host); !upgraded) {
            return fail(fmt::format("Failed to establish TLS encryption (FTPS): {}{}", upgraded.error(),
                                    reconnecting ? "" : kTlsAdvice));
        }
    }
    if (auto logged = (*client)->login(settings.username, settings.password.value_or("")); !logged) {
        return fail(fmt::format("FTP authentication failed for user '{}': {}", settings.username, logged.error()));
    }
    if (auto typed = (*client)->type_binary(); !typed)
        log::debug("app_lib::ftp::session", "[ftp] TYPE I refused: {}", typed.error());
    return std::move(*client);
}

}  // namespace

FtpSession::FtpSession(FtpConnectSettings settings, std::unique_ptr<FtpClient> client, std::string start_dir)
    : settings_(std::move(settings)),
      stream_(std::make_shared<FtpStream>()),
      current_dir_(std::make_shared<FtpCurrentDir>()) {
    stream_->client = std::move(client);
    current_dir_->path = std::move(start_dir);
}

asio::awaitable<Result<std::shared_ptr<FtpSession>>> FtpSession::connect(FtpConnectSettings settings) {
    struct Opened {
        std::unique_ptr<FtpClient> client;
        std::string start_dir;
    };
    // settings is copied, not moved, because the session built at the end needs it too.
    auto job = [settings]() -> Result<Opened> {
        auto client = open_logged_in(settings, false);
        if (!client) return std::move(client).take_error();
        auto folder = (*client)->pwd();
        return Opened{std::move(*client), folder ? std::move(*folder) : std::string("/")};
    };
    // Empty after the await means that the job threw; a filled one may still hold an error from
    // open_logged_in. The two cases give different messages below.
    std::optional<Result<Opened>> opened;
    std::string worker_failure;
    try {
        opened.emplace(co_await runtime::run_blocking(std::move(job)));
    } catch (const std::exception& error) {
        worker_failure = error.what();
    }
    if (!opened) co_return fail(fmt::format("FTP worker thread failed: {}", worker_failure));
    if (!*opened) co_return std::move(*opened).take_error();
    std::string start = std::move((*opened)->start_dir);
    if (start.empty()) start = "/";
    co_return std::make_shared<FtpSession>(std::move(settings), std::move((*opened)->client), std::move(start));
}

asio::awaitable<Result<void>> FtpSession::reconnect() {
    auto job = [settings = settings_, stream = stream_, dir = current_dir_]() -> Result<void> {
        // Held while the new connection is opened and logged in, so other operations on this
        // session wait and none can use the client during the swap. A failure returns before the
        // swap.
        std::lock_guard hold(stream->lock);
        auto client = open_logged_in(settings, true);
        if (!client) return std::move(client).take_error();
        const std::string folder = dir->copy();
        stream->client = std::move(*client);  // the old connection closes without QUIT
        if (!folder.empty() && folder != "/") static_cast<void>(stream->client->cwd(folder));
        return {};
    };
    std::optional<Result<void>> outcome;
    std::string worker_failure;
    try {
        outcome.emplace(co_await runtime::run_blocking(std::move(job)));
    } catch (const std::exception& error) {
        worker_failure = error.what();
    }
    if (!outcome) co_return fail(fmt::format("FTP reconnect failed: {}", worker_failure));
    co_return std::move(*outcome);
}

asio::awaitable<bool> FtpSession::ping() {
    auto job = [stream = stream_]() -> bool {
        // Only tries the lock: waiting for it would hold up the answer until a long transfer ends.
        std::unique_lock hold(stream->lock, std::try_to_lock);
        if (!hold.owns_lock()) return true;  // busy with another operation: alive
        return stream->client->noop().ok();
    };
    try {
        co_return co_await runtime::run_blocking(std::move(job));
    } catch (const std::exception&) {
        co_return false;
    }
}

asio::awaitable<Result<void>> FtpSession::close() {
    auto job = [stream = stream_]() {
        std::lock_guard hold(stream->lock);
        // The client stays in its slot afterwards, which keeps the rule that FtpStream's pointer
        // is never null.
        static_cast<void>(stream->client->quit());
    };
    try {
        co_await runtime::run_blocking(std::move(job));
    } catch (const std::exception& error) {
        co_return fail(fmt::format("Failed to close FTP session: {}", error.what()));
    }
    co_return Result<void>{};
}

std::shared_ptr<FtpSession> as_ftp_session(const std::shared_ptr<ActiveFtpSession>& session) {
    return std::dynamic_pointer_cast<FtpSession>(session);
}

// "/a/b//" gives "/a/b"; "/" gives the empty text, which ensure_dir_chain takes as nothing to
// create.
std::string ftp_folder_form(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

void ensure_dir_chain(FtpClient& client, std::string_view path) {
    const std::string folder = ftp_folder_form(path);
    if (folder.empty() || has_line_breaking_bytes(folder)) return;
    // One command is enough when only the last folder is missing. The reason for a refusal is not
    // examined, so the walk below also runs when the folder already exists.
    if (client.mkd(folder)) return;
    // Keeps an absolute path absolute and a relative one relative: "/a//b" sends "/a", then
    // "/a/b"; "a/b" sends "a", then "a/b".
    std::string prefix = folder.front() == '/' ? "/" : "";
    std::size_t at = 0;
    while (at < folder.size()) {
        std::size_t end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        // An empty piece, from the leading slash or a doubled one, adds nothing to the prefix.
        if (end > at) {
            if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
            prefix.append(folder, at, end - at);
            static_cast<void>(client.mkd(prefix));
        }
        at = end + 1;
    }
}

}  // namespace velmoxia::ftp
