/*
 * Builds the temporary tree of noise files that the benchmarks transfer, and checks copies against
 * their sources byte by byte. BenchTree::make looks up the account and creates the root; the other
 * methods hand what they make below it to that account through own. Contents come from
 * write_noise, which streams a seeded generator to disk in blocks, so the same size and seed give
 * the same bytes again. The tree lasts as long as its object. The comparison functions need just
 * paths, not a tree.
 */
#include "bench/bench_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace velmoxia::bench {
namespace {

constexpr std::size_t kBlock = 1 << 20;  // bytes written or compared per call

// xorshift64*: fast enough to make a gibibyte in well under a second.
class Noise {
  public:
    // The low bit is forced on because a zero state would stay zero through every shift and xor.
    explicit Noise(std::uint64_t seed) : state_(seed | 1) {}
    void fill(char* data, std::size_t size) {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const std::uint64_t word = next();
            std::memcpy(data + i, &word, 8);
        }
        // The tail takes one fresh word per byte and keeps its low byte: 13 bytes are one whole
        // word and five such bytes.
        for (; i < size; ++i) data[i] = static_cast<char>(next());
    }

  private:
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    std::uint64_t state_;
};

// An owned descriptor.
class File {
  public:
    explicit File(int fd) : fd_(fd) {}
    // A negative number is a failed open, which leaves nothing to close.
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_;
};

Result<void> write_noise(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
    const File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.fd() < 0) return fail(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
    Noise noise(seed);
    std::vector<char> block(kBlock);
    for (std::uint64_t done = 0; done < size;) {
        // The last piece may be short: 2.5 MiB goes out as 1 MiB, 1 MiB and 512 KiB. A size of 0
        // leaves an empty file.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
        noise.fill(block.data(), piece);
        // write may take less than it was offered, so the rest of the block is offered again from
        // `put`.
        for (std::size_t put = 0; put < piece;) {
            const ssize_t n = ::write(file.fd(), block.data() + put, piece - put);
            if (n <= 0) return fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
            put += static_cast<std::size_t>(n);
        }
        done += piece;
    }
    return {};
}

// Reads up to `size` bytes, fewer only at the end of the file.
ssize_t read_full(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

Result<std::unique_ptr<BenchTree>> BenchTree::make(const std::string& user) {
    const passwd* account = ::getpwnam(user.c_str());
    if (account == nullptr) return fail(fmt::format("no account {}", user));
    // mkdtemp replaces the X's in place, so this must be a writable string; afterwards it holds
    // the real folder name.
    std::string pattern = "/tmp/velmoxia-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return fail("mkdtemp failed in /tmp");
    // The constructor is private, out of make_unique's reach. From here on the destructor removes
    // the folder, whichever way this ends.
    std::unique_ptr<BenchTree> tree(new BenchTree(pattern, account->pw_uid, account->pw_gid));
    ::chmod(pattern.c_str(), 0755);
    tree->own(tree->root_);
    return tree;
}

BenchTree::~BenchTree() {
    // The error_code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// lchown changes a symbolic link itself, not its target. The "!" uses the result, which a void
// cast alone does not do for GCC's warning.
void BenchTree::own(const std::filesystem::path& item) const { (void)!::lchown(item.c_str(), uid_, gid_); }

Result<std::filesystem::path> BenchTree::make_big(std::uint64_t size) {
    const auto path = root_ / "big.bin";
    if (auto made = write_noise(path, size, 0x5eed); !made) return std::move(made).take_error();
    own(path);
    return path;
}

Result<std::vector<std::string>> BenchTree::make_files(const std::string& folder, std::size_t count,
                                                       std::size_t size) {
    auto dir = fresh(folder);
    if (!dir) return std::move(dir).take_error();
    std::vector<std::string> names;
    // Seeds differ per folder too, so no two sources of a run hold the same bytes.
    const std::uint64_t seed = 1000 + (std::hash<std::string>{}(folder) % 1000) * 1'000'000;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(fmt::format("f{:05}.bin", i));
        const auto path = *dir / names.back();
        if (auto made = write_noise(path, size, seed + i); !made) return std::move(made).take_error();
        own(path);
    }
    return names;
}

Result<std::filesystem::path> BenchTree::fresh(const std::string& name) const {
    const auto dir = root_ / name;
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    // This is also false when the folder still exists, so one that could not be removed is a
    // failure and is not reused.
    if (!std::filesystem::create_directory(dir, error)) {
        return fail(fmt::format("cannot make {}: {}", dir.string(), error.message()));
    }
    ::chmod(dir.c_str(), 0755);
    own(dir);
    return dir;
}

Result<void> same_file(const std::filesystem::path& expected, const std::filesystem::path& got) {
    const File a(::open(expected.c_str(), O_RDONLY | O_CLOEXEC));
    const File b(::open(got.c_str(), O_RDONLY | O_CLOEXEC));
    if (a.fd() < 0) return fail(fmt::format("cannot open {}", expected.string()));
    if (b.fd() < 0) return fail(fmt::format("{} is missing", got.string()));
    std::vector<char> left(kBlock);
    std::vector<char> right(kBlock);
    for (std::uint64_t offset = 0;; offset += kBlock) {
        const ssize_t x = read_full(a.fd(), left.data(), kBlock);
        const ssize_t y = read_full(b.fd(), right.data(), kBlock);
        if (x < 0 || y < 0) return fail(fmt::format("read error comparing {}", got.string()));
        // The lengths are compared first, so memcmp sees only bytes both reads delivered. `offset`
        // is where the block starts: a difference at byte 1,500,000 is reported as after byte
        // 1048576.
        if (x != y || std::memcmp(left.data(), right.data(), static_cast<std::size_t>(x)) != 0) {
            return fail(
                fmt::format("{} differs from {} after byte {}", got.string(), expected.string(), offset));
        }
        // Both files ended together; two empty files get here on the first pass.
        if (x == 0) return {};
    }
}

Result<void> same_files(const std::filesystem::path& expected, const std::filesystem::path& got,
                        const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (auto same = same_file(expected / name, got / name); !same) return same;
    }
    return {};
}

}  // namespace velmoxia::bench
