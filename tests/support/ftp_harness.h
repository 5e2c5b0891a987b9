// What the FTP integration tests share: the application handle with a recording sink, the shared
// state, commands run the way the dispatcher runs them, a test CA in SSL_CERT_FILE, and sessions
// opened straight through FtpSession::connect.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ftp/session.h"
#include "lib/command_table.h"
#include "support/ftp_servers.h"
#include "support/ssh_session_rig.h"
#include "support/scoped_env.h"
#include "support/ssh_harness.h"

namespace velmoxia::testing {

class FtpHarness : public SshHarness {
  public:
    // Runs a command of the table with a JSON body.
    Result<Json> call(std::string_view name, const Json& body) {
        const auto* command = find_command(name);
        if (command == nullptr || command->task_handler == nullptr) return fail("no such task command");
        auto args = read_args(command->name, command->args, body);
        if (!args) return std::move(args).take_error();
        return as_page_reads(run_on_workers(command->task_handler(context(), std::move(*args))));
    }

    template <class T>
    T await(asio::awaitable<T> task) {
        if constexpr (std::is_void_v<T>) {
            run_on_workers(as_value(std::move(task)));
        } else {
            return run_on_workers(std::move(task));
        }
    }

  private:
    static asio::awaitable<bool> as_value(asio::awaitable<void> task) {
        co_await std::move(task);
        co_return true;
    }
};

// One server and one way of talking to it: plain FTP or explicit TLS on the same port. Suites that
// must hold on every server run over all of them: INSTANTIATE_TEST_SUITE_P(Servers, Suite,
// ::testing::ValuesIn(every_ftp_variant()), ftp_variant_name).
struct FtpVariant {
    FtpServerKind kind;
    bool secure;
};

inline std::vector<FtpVariant> every_ftp_variant() {
    std::vector<FtpVariant> variants;
    for (const auto kind : {FtpServerKind::Vsftpd, FtpServerKind::Proftpd, FtpServerKind::PureFtpd})
        for (const bool secure : {false, true}) variants.push_back({kind, secure});
    return variants;
}

// "vsftpdPlain", "pureftpdTls", ...
inline std::string ftp_variant_name(const ::testing::TestParamInfo<FtpVariant>& info) {
    std::string name(ftp_server_name(info.param.kind));
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name + (info.param.secure ? "Tls" : "Plain");
}

inline void PrintTo(const FtpVariant& variant, std::ostream* out) {
    *out << ftp_server_name(variant.kind) << (variant.secure ? " over TLS" : " plain");
}

inline ftp::FtpConnectSettings settings_for(std::uint16_t port, const std::string& user,
                                            const std::string& password, bool secure) {
    ftp::FtpConnectSettings settings;
    settings.id = "ftp-test";
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.username = user;
    settings.password = password;
    settings.secure = secure;
    return settings;
}

inline std::shared_ptr<ftp::FtpSession> open_session(ftp::FtpConnectSettings settings) {
    auto connected = run_on_workers(ftp::FtpSession::connect(std::move(settings)));
    if (!connected) {
        ADD_FAILURE() << connected.error();
        return nullptr;
    }
    return *connected;
}

}  // namespace velmoxia::testing
