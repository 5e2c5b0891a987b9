/*
 * Hashes files, reports a folder's git state and hands items to the desktop's opener. Hashing
 * opens and reads the file in two blocking_call steps, with the coroutine holding the descriptor
 * between them. Git state comes from up to four git runs in sequence, all through git_output: the
 * first decides whether there is a repository, and a later failure only leaves its part of the
 * status unfilled.
 */
#include "local/tools.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "local/blocking.h"
#include "local/fs.h"
#include "local/paths.h"
#include "runtime/child_process.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::sftp {
namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

using Fd = UniqueFd;

// Reads from the descriptor's current position to the end and feeds each block to one digest, so
// memory use does not grow with the file. The caller keeps ownership of the descriptor.
Result<std::string> hash_file(const Fd& file, const EVP_MD* algorithm) {
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), algorithm, nullptr) != 1) return fail("digest unavailable");
    std::array<unsigned char, kChecksumChunk> buffer{};
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal can interrupt read before any byte arrives; that is no failure of the file,
            // so the read is tried again.
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    // The array fits the largest digest; length tells how much of it was filled: 16 bytes for MD5,
    // 32 for SHA-256, which give 32 or 64 characters.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return fail("digest unavailable");
    std::string hex;
    hex.reserve(length * 2);
    // Two digits per byte keep leading zeros: 10 becomes "0a", not "a".
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// "https://…", "file://…": a scheme of two or more characters (one letter and a colon is a drive).
bool is_web_link(std::string_view text) {
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon < 2) return false;
    const char first = text.front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        if (!is_scheme_char(text[i])) return false;
    }
    return true;
}

asio::awaitable<std::optional<std::string>> git_output(const std::filesystem::path& folder,
                                                       std::vector<std::string> arguments) {
    runtime::ChildOptions options;
    options.cwd = folder;
    // Makes git fail instead of waiting for a user name or password on a terminal.
    options.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
    auto running = runtime::run_process(git_command(std::move(arguments)), std::move(options));
    auto output = co_await std::move(running);
    // A failed run, a missing exit code and a non-zero code all become nullopt, so callers cannot
    // tell them apart.
    if (!output || !output->exit_code || *output->exit_code != 0) co_return std::nullopt;
    co_return utf8_lossy(output->out);
}

// The folder itself, or the folder holding a file.
asio::awaitable<std::filesystem::path> working_folder(std::filesystem::path path) {
    auto meta = co_await blocking_call([&] { return stat_following(path); });
    if (meta && S_ISDIR(meta->st_mode)) co_return path;
    // Also reached when stat fails; a path without a parent is returned itself.
    co_return parent_of(path).value_or(path);
}

}  // namespace

asio::awaitable<Result<std::string>> calculate_local_checksum(std::string path, std::string algorithm) {
    const NativePath target = normalize_to_native_path(path);
    if (!path_exists(target.path)) co_return fail(fmt::format("File '{}' does not exist", bounded(path)));
    auto file = co_await blocking_call([&]() -> Result<Fd> {
        const int fd = ::open(target.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(os_error_text(errno));
        return Fd(fd);
    });
    if (!file) co_return fail(fmt::format("Failed to open file: {}", file.error()));
    const EVP_MD* md = algorithm == "md5" ? EVP_md5() : EVP_sha256();
    auto digest = co_await blocking_call([&] { return hash_file(*file, md); });
    if (!digest) co_return fail(fmt::format("Failed to read file: {}", digest.error()));
    co_return digest;
}

std::vector<std::string> git_command(std::vector<std::string> arguments) {
    // These options must stand before the subcommand, since git takes them only there: "branch
    // --show-current" becomes "git -c core.fsmonitor=false --no-optional-locks branch
    // --show-current".
    std::vector<std::string> argv{"git", "-c", "core.fsmonitor=false", "--no-optional-locks"};
    for (auto& argument : arguments) argv.push_back(std::move(argument));
    return argv;
}

asio::awaitable<GitRepoStatus> get_local_git_status(std::string path) {
    const NativePath target = normalize_to_native_path(path);
    if (!path_exists(target.path)) co_return GitRepoStatus::not_a_repository();
    auto choosing = working_folder(target.path);
    const std::filesystem::path folder = co_await std::move(choosing);

    auto asking_top = git_output(folder, {"rev-parse", "--show-toplevel"});
    auto top = co_await std::move(asking_top);
    if (!top) co_return GitRepoStatus::not_a_repository();
    std::string root = path_text(unicode_trim(*top));
    while (!root.empty() && root.back() == '/') root.pop_back();

    GitRepoStatus status;
    status.is_repo = true;
    status.root = root;
    auto asking_branch = git_output(folder, {"branch", "--show-current"});
    auto branch = co_await std::move(asking_branch);
    std::string name = branch ? unicode_trim(*branch) : std::string();
    // With a detached HEAD git succeeds but prints no branch; the short commit hash then stands in
    // for the name.
    if (name.empty()) {
        auto asking_head = git_output(folder, {"rev-parse", "--short", "HEAD"});
        auto head = co_await std::move(asking_head);
        if (head) name = unicode_trim(*head);
    }
    if (!name.empty()) status.branch = std::move(name);

    // -uall lists each file inside an untracked folder, where git's default names just the folder.
    auto asking_status = git_output(folder, {"status", "--porcelain=v1", "-uall"});
    auto porcelain = co_await std::move(asking_status);
    if (porcelain) status.files = parse_git_status_porcelain(*porcelain, root);
    co_return status;
}

Result<void> open_in_default_app(const std::string& path) {
    const std::string trimmed = unicode_trim(path);
    // Only a web link is passed on trimmed; a path goes in untrimmed, because blanks may belong to
    // an existing item's name.
    std::string target = is_web_link(trimmed) ? trimmed : normalize_to_native_path(path).text;
    auto started = runtime::start_detached({"xdg-open", std::move(target)});
    if (!started) return fail(fmt::format("Failed to open file: {}", started.error()));
    return {};
}

std::vector<std::string> get_wsl_distros() { return {}; }

}  // namespace velmoxia::sftp
