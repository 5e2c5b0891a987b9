/*
 * A digest is looked for by two routes. remote_checksum runs a shell line on the server and passes
 * the result through server_digest; when that comes back empty, sftp_file_digest pulls the file
 * through a FileReader and feeds the chunks to a Digest. The algorithm is chosen once and handed
 * to the command, the output check and the local hash, so they agree on it. A Digest has an order
 * of use: ready, then update, then hex once.
 */
#include "remote/checksum.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <iterator>
#include <memory>

#include "remote/paths.h"
#include "remote/sftp_channel.h"
#include "remote/shell_quote.h"
#include "remote/tools.h"
#include "sftp/client_stream.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// One running digest; move-only owner of the OpenSSL context.
class Digest {
  public:
    // A failed allocation or initialisation throws nothing; it leaves ready_ false, so the caller
    // has to ask before feeding bytes.
    explicit Digest(ChecksumAlgorithm algorithm) : ctx_(EVP_MD_CTX_new()) {
        const EVP_MD* md = algorithm == ChecksumAlgorithm::Md5 ? EVP_md5() : EVP_sha256();
        ready_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), md, nullptr) == 1;
    }

    [[nodiscard]] bool ready() const { return ready_; }
    void update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

    // Lower-case hexadecimal; "" when the digest could not be finished.
    [[nodiscard]] std::string hex() {
        // The buffer fits the largest OpenSSL digest and length receives the real size: 16 bytes
        // for MD5 gives 32 characters, 32 bytes for SHA-256 gives 64.
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1) return {};
        std::string out;
        out.reserve(length * 2);
        for (unsigned int i = 0; i < length; ++i)
            fmt::format_to(std::back_inserter(out), "{:02x}", digest[i]);
        return out;
    }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
    bool ready_ = false;
};

// Folding only A to Z by hand keeps the answer independent of the locale. "Md5" matches; "md5 "
// fails on its length of 4 and so selects SHA-256.
bool is_ascii_md5(std::string_view algorithm) {
    constexpr std::string_view md5 = "md5";
    if (algorithm.size() != md5.size()) return false;
    for (std::size_t i = 0; i < md5.size(); ++i) {
        char c = algorithm[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != md5[i]) return false;
    }
    return true;
}

}  // namespace

ChecksumAlgorithm checksum_algorithm_from(std::string_view algorithm) {
    return is_ascii_md5(algorithm) ? ChecksumAlgorithm::Md5 : ChecksumAlgorithm::Sha256;
}

// The tool after "||" runs only when the first exits non-zero, as it does when it is not
// installed. If both fail, the line's own status is non-zero and server_digest turns the run down.
std::string remote_checksum_command(ChecksumAlgorithm algorithm, std::string_view path) {
    const std::string quoted = shell_quote(path);
    if (algorithm == ChecksumAlgorithm::Md5)
        return "md5sum -- " + quoted + " 2>/dev/null || md5 -q -- " + quoted + " 2>/dev/null";
    return "sha256sum -- " + quoted + " 2>/dev/null || shasum -a 256 -- " + quoted + " 2>/dev/null";
}

std::optional<std::string> server_digest(const Result<ssh::ExecResult>& run, ChecksumAlgorithm algorithm) {
    if (!run || !run->outcome.succeeded()) return std::nullopt;
    std::string_view word = first_output_word(run->output);
    while (!word.empty() && word.front() == '\\') word.remove_prefix(1);
    const std::size_t digits = algorithm == ChecksumAlgorithm::Md5 ? 32 : 64;
    // The length test also rejects an empty word, which the character search alone would let
    // through.
    if (word.size() != digits || word.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    return std::string(word);
}

asio::awaitable<Result<std::string>> sftp_file_digest(std::shared_ptr<SftpClient> sftp, std::string path,
                                                      ChecksumAlgorithm algorithm) {
    auto opening = sftp->open(path, open_flag::kRead);
    auto file = co_await std::move(opening);
    if (!file)
        co_return fail(fmt::format("Failed to open remote file '{}': {}", bounded(path), file.error()));

    Digest digest(algorithm);
    if (!digest.ready()) co_return fail("Failed to read remote file: digest unavailable");
    // A few READs in flight keep a distant server busy; what is held stays a fixed handful of chunks.
    StreamOptions options;
    options.chunk = kRemoteDigestChunk;
    FileReader reader(sftp, *file, 0, options);
    while (true) {
        auto reading = reader.next();
        auto chunk = co_await std::move(reading);
        if (!chunk) co_return fail(fmt::format("Failed to read remote file: {}", chunk.error()));
        // An empty chunk means the end of the file. An empty file stops on the first pass and
        // still gets a valid digest, that of zero bytes.
        if (chunk->empty()) break;
        digest.update(*chunk);
    }
    std::string hex = digest.hex();
    if (hex.empty()) co_return fail("Failed to read remote file: digest unavailable");
    co_return hex;  // the handle is released as the file goes out of scope
}

asio::awaitable<Result<std::string>> remote_checksum(std::shared_ptr<ssh::SshSession> session,
                                                     std::string path, std::string algorithm) {
    const std::string& remote = path;
    const ChecksumAlgorithm chosen = checksum_algorithm_from(algorithm);
    auto running = session->run_command(remote_checksum_command(chosen, remote), kRemoteChecksumLimit);
    const auto run = co_await std::move(running);
    // A failed run is not reported from here; it falls through, and the caller sees only what the
    // SFTP route says.
    if (auto digest = server_digest(run, chosen)) co_return std::move(*digest);

    auto opening = remote::session_sftp(session);
    auto sftp = co_await std::move(opening);
    if (!sftp) co_return fail(sftp.error());
    auto hashing = sftp_file_digest(std::move(*sftp), remote, chosen);
    co_return co_await std::move(hashing);
}

}  // namespace velmoxia::sftp
