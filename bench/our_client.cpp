/*
 * Drives the program's dispatcher as a benchmark client and measures batches of its commands. Each
 * request carries a callback into a ReplyQueue, which brings the answer from the thread that
 * replies back to the one that dispatched. call() sends one command and blocks for its answer, and
 * the connect and disconnect methods build their JSON bodies for it. run_all() instead keeps
 * several requests in flight on one queue and times the whole set. trust() must come before
 * connect() when the server's key is not yet in known_hosts.json.
 */
#include "bench/our_client.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ssh/known_hosts.h"
#include "state/app_state.h"

namespace velmoxia::bench {

// The count is atomic because deliver() may be called from any thread while the benchmark thread
// reads count().
class CountingSink : public EventSink {
  public:
    void deliver(std::string /*name*/, std::string /*payload_json*/) override { count_.fetch_add(1); }
    [[nodiscard]] std::size_t count() const { return count_.load(); }

  private:
    std::atomic<std::size_t> count_{0};
};

namespace {

double cpu_seconds_of_process() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Joins the two parts of a timeval: tv_sec 2 and tv_usec 500000 give 2.5.
    const auto seconds = [](const timeval& value) {
        return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Replies, handed from whichever thread answers to the thread that dispatches.
class ReplyQueue {
  public:
    struct Answer {
        bool ok = false;
        std::string json_text;
    };

    // The callback holds a bare pointer to this queue, so the queue must outlive every request it
    // was handed to. Notifying under the lock keeps next() from returning, and its caller from
    // destroying the queue, before notify_one has finished.
    Reply reply_into() {
        return [this](bool ok, std::string json_text) {
            std::lock_guard lock(mutex_);
            answers_.push_back({ok, std::move(json_text)});
            ready_.notify_one();
        };
    }

    // Takes the oldest answer and blocks while there is none. The predicate also covers an answer
    // that came before the wait began. There is no timeout, so call it only when a reply is still
    // due.
    Answer next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !answers_.empty(); });
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Answer> answers_;
};

// The error text inside a failed reply (a JSON string), or the reply itself.
std::string error_of(const std::string& json_text) {
    try {
        const Json error = Json::parse(json_text);
        // The reply "denied", quotes included, comes back as the bare word denied; an object, or
        // text that does not parse, is returned unchanged.
        if (error.is_string()) return error.get<std::string>();
    } catch (const std::exception&) {
    }
    return json_text;
}

}  // namespace

// Each member is built from the one before it: the sink feeds the emitter in app_, and the
// dispatcher takes app_. Creating the data folder throws when it fails.
OurClient::OurClient(std::filesystem::path data_home)
    : sink_(std::make_shared<CountingSink>()),
      app_(std::make_shared<AppHandle>(AppHandle{Emitter(sink_), data_home / kAppIdentifier, {}})),
      dispatcher_(std::make_unique<Dispatcher>(std::make_shared<AppState>(), app_)) {
    std::filesystem::create_directories(app_->data_dir);
}

OurClient::~OurClient() = default;

Result<void> OurClient::trust(std::uint16_t port, const std::string& type, const std::string& fingerprint) {
    const auto path = app_->data_dir / "known_hosts.json";
    auto store = ssh::KnownHosts::load_from(path);
    // The type is passed without its prefix: "ed25519" is stored as "ssh-ed25519".
    store.trust(ssh::known_hosts::host_id("127.0.0.1", port), "ssh-" + type, fingerprint);
    return store.save_to(path);
}

Result<std::string> OurClient::connect(std::uint16_t port, const std::string& user,
                                       const std::filesystem::path& key) {
    Json value = Json::object();
    value["path"] = key.string();
    Json auth = Json::object();
    auth["type"] = "KeyFile";
    auth["value"] = value;
    Json config = Json::object();
    config["host"] = "127.0.0.1";
    config["port"] = port;
    config["username"] = user;
    config["auth"] = auth;
    Json body = Json::object();
    body["config"] = config;

    auto id = call("ssh_connect", body);
    if (!id) return std::move(id).take_error();
    // A successful reply that is not a string cannot be a session id, so it becomes an error
    // showing what was answered.
    if (!id->is_string()) return fail(fmt::format("ssh_connect answered {}", id->dump()));
    return id->get<std::string>();
}

Result<std::string> OurClient::connect_ftp(std::uint16_t port, const std::string& user,
                                           const std::string& password, bool secure) {
    Json body = Json::object();
    body["host"] = "127.0.0.1";
    body["port"] = port;
    body["username"] = user;
    body["password"] = password;
    body["secure"] = secure;
    auto id = call("ftp_connect", body);
    if (!id) return std::move(id).take_error();
    if (!id->is_string()) return fail(fmt::format("ftp_connect answered {}", id->dump()));
    return id->get<std::string>();
}

Result<void> OurClient::disconnect(const std::string& session_id) {
    Json body = Json::object();
    body["sessionId"] = session_id;
    auto done = call("ssh_disconnect", body);
    if (!done) return std::move(done).take_error();
    return {};
}

Result<Json> OurClient::call(std::string_view command, const Json& body) {
    ReplyQueue replies;
    if (!dispatcher_->dispatch({std::string(command), body, replies.reply_into()}))
        return fail(fmt::format("no command {}", command));
    const auto answer = replies.next();
    if (!answer.ok) return fail(error_of(answer.json_text));
    return Json::parse(answer.json_text);
}

// Works as a sliding window: with five bodies and parallel 2, the first two go out at once and
// each later one waits for an answer to free a place.
Result<Measured> OurClient::run_all(std::string_view command, const std::vector<Json>& bodies,
                                    std::size_t parallel) {
    ReplyQueue replies;
    std::size_t next = 0;
    std::size_t running = 0;
    std::string first_error;
    const double cpu_before = cpu_seconds_of_process();
    const auto began = std::chrono::steady_clock::now();
    while (next < bodies.size() || running > 0) {
        // A parallel of 0 counts as 1; otherwise nothing would be sent and next() would wait
        // forever.
        while (running < std::max<std::size_t>(parallel, 1) && next < bodies.size()) {
            if (!dispatcher_->dispatch({std::string(command), bodies[next], replies.reply_into()})) {
                return fail(fmt::format("no command {}", command));
            }
            ++next;
            ++running;
        }
        const auto answer = replies.next();
        --running;
        // An error does not stop the batch: the remaining bodies are still sent and answered, and
        // later errors are dropped.
        if (!answer.ok && first_error.empty()) first_error = error_of(answer.json_text);
    }
    Measured measured;
    measured.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    measured.cpu_seconds = cpu_seconds_of_process() - cpu_before;
    if (!first_error.empty()) return fail(first_error);
    return measured;
}

std::size_t OurClient::events() const { return sink_->count(); }

}  // namespace velmoxia::bench
