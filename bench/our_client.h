// Our side of the benchmark: the program's own command dispatcher, driven from this thread as the
// window's main thread drives it, with an application handle whose data folder is a temporary one
// (its known_hosts.json trusts the bench server) and an event sink that only counts.
//
// Times and CPU are those of whole batches of requests: from the first dispatch to the last reply,
// CPU as getrusage(RUSAGE_SELF) of this process (every thread: workers, session I/O, blocking pool).
// Nothing else runs in the process meanwhile; the delay relay lives in a child process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/openssh_client.h"
#include "lib/dispatcher.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia::bench {

class CountingSink;

class OurClient {
  public:
    explicit OurClient(std::filesystem::path data_home);
    ~OurClient();
    OurClient(const OurClient&) = delete;
    OurClient& operator=(const OurClient&) = delete;

    // Trusts the server's host key (of type `type`, fingerprint "SHA256:...") for 127.0.0.1:`port`.
    Result<void> trust(std::uint16_t port, const std::string& type, const std::string& fingerprint);

    // "ssh_connect" with key-file authentication; answers the session id.
    Result<std::string> connect(std::uint16_t port, const std::string& user,
                                const std::filesystem::path& key);
    // "ftp_connect" to 127.0.0.1:`port`, explicit TLS when `secure` (the CA comes from SSL_CERT_FILE);
    // answers the session id.
    Result<std::string> connect_ftp(std::uint16_t port, const std::string& user, const std::string& password,
                                    bool secure);
    Result<void> disconnect(const std::string& session_id);

    // Sends every body to `command`, at most `parallel` requests at a time; fails with the first
    // error answered (after every request has been answered).
    Result<Measured> run_all(std::string_view command, const std::vector<Json>& bodies, std::size_t parallel);

    // Events the commands have emitted so far.
    [[nodiscard]] std::size_t events() const;

  private:
    // One command, answered: its reply, or its error text.
    Result<Json> call(std::string_view command, const Json& body);

    std::shared_ptr<CountingSink> sink_;
    std::shared_ptr<AppHandle> app_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace velmoxia::bench
