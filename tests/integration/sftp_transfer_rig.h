// What the transfer command tests share: the remote tree of RemoteTest plus a local folder, the
// upload and download commands called as the dispatcher calls them (at once, or started in the
// background to cancel them), the progress events of one transfer, files of pseudo-random bytes
// and their comparison, and a second session through the delay relay.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "commands/transfers.h"
#include "integration/sftp_remote_rig.h"
#include "base/log.h"
#include "ssh/known_hosts.h"
#include "support/temp_tree.h"

namespace velmoxia::testing {

// `size` bytes of a splitmix64 stream: fast to make at any size, different for every seed.
inline void write_pattern(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& word : block) {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 20));
        if (::write(fd, block.data(), piece) != static_cast<ssize_t>(piece)) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        done += piece;
    }
    ::close(fd);
}

// Byte-for-byte equality of two files (both must exist).
inline bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec) return false;
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(4 << 20), bb(4 << 20);
    while (same) {
        const ssize_t ga = ::read(fa, ba.data(), ba.size());
        const ssize_t gb = ::read(fb, bb.data(), bb.size());
        if (ga != gb || ga < 0) same = false;
        if (!same || ga == 0) break;
        same = std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(ga)) == 0;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::int64_t mtime_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

// Every log line written while it lives, in a file of its own.
class TransferLog {
  public:
    TransferLog() : facility_(std::make_shared<log::Facility>(dir_.path(), nullptr)) {
        if (!facility_->start()) throw std::runtime_error("log facility did not start");
        log::install(facility_);
    }
    ~TransferLog() { log::install(nullptr); }
    TransferLog(const TransferLog&) = delete;
    TransferLog& operator=(const TransferLog&) = delete;

    // True when a line of this level ends with exactly `message`.
    [[nodiscard]] bool has(std::string_view level, const std::string& message) const {
        return read_bytes(facility_->file_path()).find(fmt::format("[{}] {}\n", level, message)) !=
               std::string::npos;
    }
    [[nodiscard]] bool mentions(std::string_view text) const {
        return read_bytes(facility_->file_path()).find(text) != std::string::npos;
    }

  private:
    TempDir dir_;
    std::shared_ptr<log::Facility> facility_;
};

// The fields of a transfer's command besides the session id.
struct TransferArgs {
    std::string transfer_id;
    std::string source;
    std::string destination;
    Json conflict = nullptr;   // text or null
    Json file_size = nullptr;  // number or null
};

class TransferTest : public RemoteTest {
  protected:
    // A transfer id no other transfer of the process uses.
    static std::string fresh_id(std::string_view prefix) {
        static std::atomic<int> counter{0};
        return fmt::format("{}-{}-{}", prefix, ::getpid(), ++counter);
    }

    [[nodiscard]] Json upload_body(const TransferArgs& a) const {
        return Json{{"transferId", a.transfer_id},
                    {"localPath", a.source},
                    {"remotePath", a.destination},
                    {"conflictAction", a.conflict},
                    {"fileSize", a.file_size}};
    }
    [[nodiscard]] Json download_body(const TransferArgs& a) const {
        return Json{{"transferId", a.transfer_id},
                    {"remotePath", a.source},
                    {"localPath", a.destination},
                    {"conflictAction", a.conflict},
                    {"fileSize", a.file_size}};
    }

    Result<Json> upload(const TransferArgs& a) {
        return run("sftp_upload", commands::sftp_upload, upload_body(a));
    }
    Result<Json> download(const TransferArgs& a) {
        return run("sftp_download", commands::sftp_download, download_body(a));
    }

    // The command on another thread, for tests that act while it runs; `session_id` defaults to the
    // test's own session.
    std::future<Result<Json>> start_upload(const TransferArgs& a, std::string session_id = {}) {
        return start("sftp_upload", commands::sftp_upload, upload_body(a), std::move(session_id));
    }
    std::future<Result<Json>> start_download(const TransferArgs& a, std::string session_id = {}) {
        return start("sftp_download", commands::sftp_download, download_body(a), std::move(session_id));
    }

    // Every "sftp:progress:<id>" payload so far, in order.
    [[nodiscard]] std::vector<Json> progress(const std::string& transfer_id) const {
        return harness.payloads("sftp:progress:" + transfer_id);
    }
    // Waits for the transfer's first event; false when none came within 20 s.
    bool wait_for_progress(const std::string& transfer_id) {
        return harness.wait_for_event("sftp:progress:" + transfer_id).has_value();
    }

    // A session on the same server through a relay on `port` (its host key trusted for that port).
    std::string connect_through(std::uint16_t port) {
        auto store = ssh::KnownHosts::load_from(harness.known_hosts_path());
        store.trust(ssh::known_hosts::host_id("127.0.0.1", port), "ssh-ed25519",
                    server->host_key_fingerprint());
        if (!store.save_to(harness.known_hosts_path())) throw std::runtime_error("cannot save known hosts");
        Json config = password_config(*server, server->password());
        config["port"] = port;
        auto connected = harness.connect(config);
        if (!connected) throw std::runtime_error(connected.error());
        return connected->get<std::string>();
    }

    TempTree local;

  private:
    std::future<Result<Json>> start(std::string_view name, TaskHandler handler, Json fields,
                                    std::string session_id) {
        Json body = id_body();
        if (!session_id.empty()) body["sessionId"] = session_id;
        for (auto& [key, value] : fields.items()) body[key] = value;
        return std::async(std::launch::async, [this, name, handler, body = std::move(body)] {
            return invoke_command(harness, name, handler, body);
        });
    }
};

}  // namespace velmoxia::testing
