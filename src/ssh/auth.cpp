/*
 * Logs a user in on an SSH session and tells the user interface about each step through
 * "ssh:connect_log" events. authenticate picks the method from the configuration. For a key file,
 * the path typed by the user is first resolved to a private key, the key is loaded, and then it is
 * offered once or, for RSA, once per signature hash until the server accepts one. libssh calls run
 * inside IoLoop::drive, which is told that SSH_AUTH_AGAIN means the call has not finished.
 */
#include "ssh/auth.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>

#include "ssh/keys.h"
#include "util/text.h"

namespace velmoxia::ssh {
namespace {

// The result of emit is dropped on purpose: a progress line that cannot be delivered must not end
// the login.
void emit_log(const AppHandle& app, std::string line) {
    static_cast<void>(app.events.emit("ssh:connect_log", Json(std::move(line))));
}

// File names may hold any bytes, while these texts end up in JSON messages, so they pass through
// utf8_lossy first.
std::string display(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

// Ignores case, so "id_rsa.PUB" counts. A file named just ".pub" has no extension in
// std::filesystem's sense and does not.
bool has_pub_extension(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();  // ".pub", or "" for none
    if (extension.size() != 4 || extension[0] != '.') return false;
    // The length check above guarantees the three characters read here.
    const std::string_view rest(extension.data() + 1, 3);
    return std::equal(rest.begin(), rest.end(), "pub",
                      [](char a, char b) { return g_ascii_tolower(a) == b; });
}

// Removes whole runs at either end, whether or not they pair up. The result points into the
// caller's text, which must outlive it.
std::string_view trim_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// The lambda may run several times for one login, so it passes the same arguments on each call, as
// libssh expects when a call is resumed.
Result<void> password_auth(IoLoop& loop, const AppHandle& app, const SshConnectConfig& config) {
    const auto rc = loop.drive(
        [&] {
            return ssh_userauth_password(loop.session(), config.username.c_str(),
                                         config.auth.password.c_str());
        },
        SSH_AUTH_AGAIN);
    if (rc && *rc == SSH_AUTH_SUCCESS) return {};
    // An answer from the server, and so worth a line in the connect log; anything else, including
    // a loop that gave no code at all, is reported as an error with the library's own text.
    if (rc && (*rc == SSH_AUTH_DENIED || *rc == SSH_AUTH_PARTIAL)) {
        constexpr std::string_view kRejected = "Authentication failed: invalid password";
        emit_log(app, std::string(kRejected));
        return fail(std::string(kRejected));
    }
    return fail(fmt::format("Password auth error: {}", loop.library_error()));
}

Result<void> key_file_auth(IoLoop& loop, const AppHandle& app, const SshConnectConfig& config) {
    auto path = resolve_private_key_path(config.auth.path, app);
    if (!path) return std::move(path).take_error();

    std::optional<std::string_view> passphrase;
    // An empty passphrase, as an untouched input field would give, counts as none. The view points
    // into config, which outlives the loading.
    if (config.auth.passphrase && !config.auth.passphrase->empty()) passphrase = *config.auth.passphrase;
    auto loaded = load_private_key(*path, passphrase);
    if (!loaded) {
        // A path resolved from "id.pub" no longer has the extension; one resolved from
        // "id.pub.pub" is "id.pub" and can still end up here.
        if (has_pub_extension(*path)) {
            return fail(
                fmt::format("Failed to load private key: '{}' is a public key (.pub). Please select the "
                            "matching private key file (without the .pub extension).",
                            bounded(display(*path))));
        }
        return fail(
            fmt::format("Failed to load private key '{}': {}", bounded(display(*path)), loaded.error()));
    }

    // The label is shown in the log and, for RSA, is also the value handed to libssh, so it has to
    // be the exact algorithm name.
    struct Attempt {
        std::string label;
        bool restrict_rsa;  // limit libssh to this one RSA signature algorithm
    };
    std::vector<Attempt> attempts;
    if (loaded->is_rsa) {
        // libssh 0.10 does not say which RSA hashes the server announced (it only uses that to pick
        // one itself), so the server's best counts as unknown.
        for (const RsaHash hash : rsa_hash_candidates(std::nullopt)) {
            attempts.push_back({std::string(rsa_hash_label(hash)), true});
        }
    } else {
        attempts.push_back({loaded->algorithm, false});
    }

    std::optional<std::string> last_error;
    for (const Attempt& attempt : attempts) {
        emit_log(app, fmt::format("Attempting public key authentication ({})...", attempt.label));
        if (attempt.restrict_rsa) {
            // Each pass replaces the restriction of the pass before it. Without it libssh would
            // choose the hash itself, and the attempts could all be the same.
            ssh_options_set(loop.session(), SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, attempt.label.c_str());
        }
        const auto rc = loop.drive(
            [&] {
                return ssh_userauth_publickey(loop.session(), config.username.c_str(), loaded->key.get());
            },
            SSH_AUTH_AGAIN);
        if (rc && *rc == SSH_AUTH_SUCCESS) {
            emit_log(app, fmt::format("Authentication verified ({}).", attempt.label));
            return {};
        }
        // A plain refusal leaves no error text. If each attempt is refused, last_error stays empty
        // and the general message is returned; after a real error, the latest such text is
        // returned instead.
        if (!rc || *rc == SSH_AUTH_ERROR) last_error = loop.library_error();
        // A server may hang up after too many failed attempts; the remaining ones could not
        // succeed on a closed connection.
        if (!loop.connected() || !ssh_is_connected(loop.session())) break;
    }
    emit_log(app, "Authentication failed: private key rejected by server");
    return fail(last_error ? *last_error : std::string("Authentication failed: private key rejected"));
}

}  // namespace

std::string_view auth_label(SshAuthMethod::Kind kind) {
    switch (kind) {
        case SshAuthMethod::Kind::Password:
            return "password";
        case SshAuthMethod::Kind::KeyFile:
            return "private key";
        case SshAuthMethod::Kind::Agent:
            return "SSH agent";
    }
    // Reached only for a value outside the enum; without it the function would end without a
    // result.
    return "password";
}

// These are the protocol's own names for the signature algorithms, and key_file_auth passes them
// to libssh unchanged. Rewording one for display would break the login.
std::string_view rsa_hash_label(RsaHash hash) {
    switch (hash) {
        case RsaHash::Sha512:
            return "rsa-sha2-512";
        case RsaHash::Sha256:
            return "rsa-sha2-256";
        case RsaHash::Sha1:
            return "ssh-rsa";
    }
    return "ssh-rsa";
}

// Puts the server's best hash first, then the others from strongest to weakest, without repeating
// it: Sha256 gives 256, 512, 1, and no known best gives 512, 256, 1.
std::vector<RsaHash> rsa_hash_candidates(std::optional<RsaHash> server_best) {
    std::vector<RsaHash> list;
    if (server_best) list.push_back(*server_best);
    for (const RsaHash hash : {RsaHash::Sha512, RsaHash::Sha256, RsaHash::Sha1}) {
        if (std::find(list.begin(), list.end(), hash) == list.end()) list.push_back(hash);
    }
    return list;
}

// Cleans up a path as a user may paste it. With the home /home/u, the text "~/.ssh/id" in double
// quotes becomes /home/u/.ssh/id. Without a home directory the tilde stays as it is, as does a
// form like "~name/key".
Result<std::filesystem::path> resolve_private_key_path(std::string_view path, const AppHandle& app,
                                                       const std::optional<std::filesystem::path>& home) {
    const std::string trimmed = unicode_trim(path);
    // Double quotes go first, then single ones. Both views point into `trimmed`, which therefore
    // has to be a named variable.
    const std::string_view text = trim_char(trim_char(trimmed, '"'), '\'');
    if (text.empty()) return fail("No private key path provided");

    std::filesystem::path resolved;
    if (text == "~") {
        resolved = home ? *home : std::filesystem::path("~");
    } else if (text.starts_with("~/") || text.starts_with("~\\")) {
        resolved = home ? *home / std::filesystem::path(text.substr(2)) : std::filesystem::path(text);
    } else {
        resolved = std::filesystem::path(text);
    }

    // Any other path is returned without a look at the disk; a missing file shows up when the key
    // is loaded.
    if (!has_pub_extension(resolved)) return resolved;
    std::filesystem::path twin = resolved;
    // Drops the last extension only: "id_rsa.pub" becomes "id_rsa", "work.key.pub" becomes
    // "work.key".
    twin.replace_extension();
    std::error_code error;
    // With the error code a missing or unreadable file is simply false instead of an exception,
    // and leads to the message below.
    if (std::filesystem::is_regular_file(twin, error)) {
        static_cast<void>(app.events.emit(
            "ssh:connect_log",
            Json(fmt::format("Selected key had .pub extension; using matching private key '{}'",
                             bounded(display(twin))))));
        return twin;
    }
    return fail(
        fmt::format("Selected file '{}' is a public key (.pub), and no matching private key was found at "
                    "'{}'. Please select your private key file (without .pub).",
                    bounded(display(resolved)), bounded(display(twin))));
}

// Looks up the home directory and passes it on; the overload above takes it as an argument and so
// does not depend on the environment. An empty home counts as none, otherwise "~/key" would turn
// into the relative path "key".
Result<std::filesystem::path> resolve_private_key_path(std::string_view path, const AppHandle& app) {
    const char* home = g_get_home_dir();
    std::optional<std::filesystem::path> home_dir;
    if (home != nullptr && *home != '\0') home_dir = std::filesystem::path(home);
    return resolve_private_key_path(path, app, home_dir);
}

// Returns the chosen method's result unchanged; no other method is tried after a failure. The
// first log line goes out before any exchange with the server, so the user sees the method even if
// the server stays silent.
Result<void> authenticate(IoLoop& loop, const AppHandle& app, const SshConnectConfig& config) {
    emit_log(app, fmt::format("Authenticating as '{}' ({})...", bounded(config.username),
                              auth_label(config.auth.kind)));
    switch (config.auth.kind) {
        case SshAuthMethod::Kind::Password:
            return password_auth(loop, app, config);
        case SshAuthMethod::Kind::KeyFile:
            return key_file_auth(loop, app, config);
        case SshAuthMethod::Kind::Agent:
            return fail("SSH Agent authentication not yet implemented");
    }
    return fail("SSH Agent authentication not yet implemented");
}

}  // namespace velmoxia::ssh
