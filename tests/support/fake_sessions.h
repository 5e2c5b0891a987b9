// Stand-ins for the SSH and FTP session engines, for tests of code that only registers, lists and
// closes sessions. close() counts its calls, can run a hook when it starts, can hold the caller on a
// timer for a while, and (FTP) can fail.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "state/session_handles.h"

namespace velmoxia::testing {

struct FakeCloseBehaviour {
    std::chrono::milliseconds delay{0};  // how long close() stays suspended
    std::function<void()> on_start;      // runs when close() begins, before the delay
    bool fail = false;                   // close() fails (SSH: an exception; FTP: the farewell's error)
    bool throw_instead = false;          // FTP: close() ends with an exception instead
};

class FakeSession final : public ActiveSession {
  public:
    FakeSession(std::string id, std::string host, std::uint16_t port, std::string username)
        : id_(std::move(id)), host_(std::move(host)), username_(std::move(username)), port_(port) {}

    const std::string& session_id() const override { return id_; }
    const std::string& host() const override { return host_; }
    const std::string& username() const override { return username_; }
    std::uint16_t port() const override { return port_; }
    bool is_closed() const override { return closed_->load(); }
    asio::awaitable<void> close() override;

    // What the session's output task does when the remote shell ends.
    void mark_shell_ended() { closed_->store(true); }

    FakeCloseBehaviour behaviour;
    std::atomic<int> close_calls{0};
    std::atomic<bool> close_started{false};
    std::atomic<bool> close_finished{false};

  private:
    std::string id_, host_, username_;
    std::uint16_t port_;
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

class FakeFtpSession final : public ActiveFtpSession {
  public:
    FakeFtpSession(std::string id, std::string host, std::uint16_t port, std::string username, bool secure)
        : id_(std::move(id)),
          host_(std::move(host)),
          username_(std::move(username)),
          port_(port),
          secure_(secure) {}

    const std::string& id() const override { return id_; }
    const std::string& host() const override { return host_; }
    const std::string& username() const override { return username_; }
    std::uint16_t port() const override { return port_; }
    bool secure() const override { return secure_; }
    asio::awaitable<Result<void>> close() override;

    FakeCloseBehaviour behaviour;
    std::atomic<int> close_calls{0};
    std::atomic<bool> close_started{false};
    std::atomic<bool> close_finished{false};

  private:
    std::string id_, host_, username_;
    std::uint16_t port_;
    bool secure_;
};

}  // namespace velmoxia::testing
