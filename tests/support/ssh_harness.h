// What the SSH tests share: an application handle whose data directory and XDG data home are a
// temporary folder, a recording event sink, the shared state, and ways to run the ssh commands the
// way the dispatcher does (arguments read by the command table's readers) on the worker pool.
#pragma once

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/ssh.h"
#include "base/app_handle.h"
#include "lib/command_table.h"
#include "runtime/runtime.h"
#include "ssh/known_hosts.h"
#include "state/app_state.h"
#include "support/recording_sink.h"
#include "support/sshd_fixture.h"

namespace velmoxia::testing {

namespace detail {
template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) {
    promise->set_value(co_await std::move(task));
}
}  // namespace detail

// Runs a coroutine on the worker pool and waits for its result; a hang past `limit` fails the test
// and ends the process (nothing sane can follow).
template <class T>
T run_on_workers(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    runtime::spawn(detail::deliver(std::move(task), promise));
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "coroutine did not finish within " << limit.count() << " s";
        std::abort();
    }
    return future.get();
}

class SshHarness {
  public:
    SshHarness() {
        ::setenv("XDG_DATA_HOME", data_home_.path().c_str(), 1);
        app = std::make_shared<AppHandle>(AppHandle{Emitter(sink), data_home_.path() / kAppIdentifier, {}});
    }

    [[nodiscard]] CommandContext context() const { return CommandContext{state, app}; }

    // "ssh_connect" with {"config": config}, arguments read as the dispatcher reads them.
    Result<Json> connect(const Json& config) {
        const auto* command = find_command("ssh_connect");
        Json body = Json::object();
        body["config"] = config;
        auto args = read_args(command->name, command->args, body);
        if (!args) return std::move(args).take_error();
        return run_on_workers(commands::ssh_connect(context(), std::move(*args)));
    }

    Result<Json> respond(const std::string& request_id, bool accept) {
        const auto* command = find_command("ssh_host_key_respond");
        Json body = Json::object();
        body["requestId"] = request_id;
        body["accept"] = accept;
        auto args = read_args(command->name, command->args, body);
        if (!args) return std::move(args).take_error();
        return run_on_workers(commands::ssh_host_key_respond(context(), std::move(*args)));
    }

    // The payloads of every event with this name, parsed.
    [[nodiscard]] std::vector<Json> payloads(const std::string& name) const {
        std::vector<Json> out;
        for (const auto& event : sink->events()) {
            if (event.name == name) out.push_back(Json::parse(event.payload));
        }
        return out;
    }

    [[nodiscard]] std::vector<std::string> connect_log() const {
        std::vector<std::string> lines;
        for (const auto& payload : payloads("ssh:connect_log")) lines.push_back(payload.get<std::string>());
        return lines;
    }

    // Waits until `count` events of this name have arrived; answers the last of them.
    std::optional<Json> wait_for_event(const std::string& name, std::size_t count = 1,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto found = payloads(name);
            if (found.size() >= count) return found[count - 1];
            sink->wait_for_count(sink->events().size() + 1, std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    // Marks the server's host key as trusted for 127.0.0.1 and its port.
    void trust(const SshdServer& server, const std::string& type = "ed25519") const {
        std::filesystem::create_directories(app->data_dir);
        auto store = ssh::KnownHosts::load_from(app->data_dir / "known_hosts.json");
        store.trust(ssh::known_hosts::host_id("127.0.0.1", server.port()), "ssh-" + type,
                    server.host_key_fingerprint(type));
        ASSERT_TRUE(store.save_to(app->data_dir / "known_hosts.json"));
    }

    [[nodiscard]] std::filesystem::path known_hosts_path() const {
        return app->data_dir / "known_hosts.json";
    }

  private:
    TempDir data_home_;

  public:
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

inline Json password_config(const SshdServer& server, const std::string& password) {
    Json auth = Json::object();
    auth["type"] = "Password";
    auth["value"] = password;
    Json config = Json::object();
    config["host"] = "127.0.0.1";
    config["port"] = server.port();
    config["username"] = server.user();
    config["auth"] = auth;
    return config;
}

inline Json key_config(const SshdServer& server, const std::string& path,
                       const std::string& passphrase = "") {
    Json value = Json::object();
    value["path"] = path;
    if (!passphrase.empty()) value["passphrase"] = passphrase;
    Json auth = Json::object();
    auth["type"] = "KeyFile";
    auth["value"] = value;
    Json config = Json::object();
    config["host"] = "127.0.0.1";
    config["port"] = server.port();
    config["username"] = server.user();
    config["auth"] = auth;
    return config;
}

}  // namespace velmoxia::testing
