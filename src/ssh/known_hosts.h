// The program's own store of trusted SSH host keys: "known_hosts.json" in the application-data
// directory. OpenSSH's known_hosts files are never read or written.
//
// File layout (2-space indented JSON, no newline at the end):
//
//     {
//       "hosts": {
//         "example.org:22": [
//           {
//             "algorithm": "ssh-ed25519",
//             "fingerprint": "SHA256:..."
//           }
//         ]
//       }
//     }
//
// Host ids are written in byte order. A host keeps at most one entry per algorithm, in the order they
// were trusted, the newest last. A file that is missing, not valid JSON or UTF-8, has an entry without
// "algorithm" or "fingerprint", repeats "hosts", "algorithm" or "fingerprint" inside one object, or
// has a value of the wrong type reads as an empty store (silently). Unknown members are ignored and a
// host id given twice keeps its last list.
//
// Every check and every trust holds one process-wide lock for its whole load (and save), so two
// connections that trust keys at once cannot lose each other's entries. All calls are blocking.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "util/result.h"

namespace velmoxia::ssh {

struct HostKeyEntry {
    std::string algorithm;
    std::string fingerprint;

    friend bool operator==(const HostKeyEntry&, const HostKeyEntry&) = default;
};

struct HostKeyStatus {
    enum class Kind { Trusted, Unknown, Changed };
    Kind kind = Kind::Unknown;
    std::string old_fingerprint;  // Changed: the fingerprint trusted before

    friend bool operator==(const HostKeyStatus&, const HostKeyStatus&) = default;
};

struct KnownHosts {
    std::map<std::string, std::vector<HostKeyEntry>> hosts;  // byte order of the host id

    // Never fails: anything unreadable is an empty store.
    [[nodiscard]] static KnownHosts load_from(const std::filesystem::path& path);

    // Drops the host's entries of this algorithm and appends the new one.
    void trust(const std::string& host_id, const std::string& algorithm, const std::string& fingerprint);

    // The file's text, exactly as save_to writes it.
    [[nodiscard]] std::string to_text() const;

    // Writes "<path minus extension>.json.tmp" and renames it over `path`. Fails with "Failed to
    // write known hosts: {}" or "Failed to persist known hosts: {}" (the operating system's text).
    Result<void> save_to(const std::filesystem::path& path) const;

    friend bool operator==(const KnownHosts&, const KnownHosts&) = default;
};

namespace known_hosts {

// The host with Unicode white space trimmed and Unicode lower-cased, ":", the port: "myserver:22".
[[nodiscard]] std::string host_id(std::string_view host, std::uint16_t port);

// <application-data directory>/known_hosts.json. The directory is created (with its parents) when
// its metadata cannot be read. Fails with "Failed to get app data directory: {}" or "Failed to
// create app data directory: {}".
Result<std::filesystem::path> store_path(const AppHandle& app);

Result<HostKeyStatus> check(const AppHandle& app, const std::string& host_id, const std::string& algorithm,
                            const std::string& fingerprint);

// Stores the key as trusted. A store file that exists but cannot be read is first renamed to
// "known_hosts.json.unreadable-<unix seconds>" so the user's entries are not lost by the rewrite.
Result<void> trust(const AppHandle& app, const std::string& host_id, const std::string& algorithm,
                   const std::string& fingerprint);

}  // namespace known_hosts

}  // namespace velmoxia::ssh
