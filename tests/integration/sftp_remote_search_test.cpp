// Remote search against a real OpenSSH server: the find/grep command, the fall-back to the SFTP
// walk, cancellation, the limits, and names and patterns full of shell syntax.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "commands/remote_search.h"
#include "integration/sftp_remote_rig.h"
#include "remote/search.h"

namespace velmoxia::testing {
namespace {

using commands::sftp_cancel_search;
using commands::sftp_search_remote;
using Clock = std::chrono::steady_clock;

// Exercises remote search end to end: a query goes to the server as a find or grep command, and
// the SFTP walk over names takes over when that command finds nothing or cannot run. query_json
// builds the fields each query needs, and optional ones such as search_id, max_results and
// max_depth are added by the tests. HoldingRelay and SilentFifo make a search stall on purpose, so
// cancellation and the deadline can be observed. SftpRemoteSearchInjection adds a tree of names
// full of shell syntax and verifies after each test that nothing ran and nothing changed.
Json query_json(const std::string& session, const std::string& base, const std::string& text,
                const std::string& type, bool case_sensitive) {
    Json q = Json::object();
    q["session_id"] = session;
    q["base_path"] = base;
    q["query"] = text;
    q["search_type"] = type;
    q["case_sensitive"] = case_sensitive;
    return q;
}

// A TCP relay on 127.0.0.1 in front of the server, for one connection. It forwards both ways until
// told to hold: it then passes a number of further bytes from the server and nothing after them, as
// if the server had gone quiet; what the client sends still goes through.
class HoldingRelay {
  public:
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
    // socket already listens when the constructor returns, so a client may connect at once, even
    // before the thread has reached accept.
    explicit HoldingRelay(std::uint16_t target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("relay: cannot listen");
        }
        port_ = ntohs(addr.sin_port);
        // Started last, because run reads listener_ without a lock and must find it set.
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the descriptors are closed, since run may still be using them.
    // Its polls time out after 50 ms, so an idle relay notices the flag soon.
    ~HoldingRelay() {
        stop_ = true;
        thread_.join();
        for (int fd : {client_, server_, listener_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    // The thread holds a pointer to this object, so a copy would share descriptors that both
    // destructors close.
    HoldingRelay(const HoldingRelay&) = delete;
    HoldingRelay& operator=(const HoldingRelay&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // The count starts at this call, not at the start of the connection. Calling it after the
    // login leaves the handshake out of the budget.
    void hold_after(std::size_t bytes) {
        std::lock_guard guard(lock_);
        limited_ = true;
        budget_ = bytes;
    }
    [[nodiscard]] bool holding() const {
        std::lock_guard guard(lock_);
        // The budget is spent just before the bytes are sent on, so this can turn true a moment
        // before the client has the last of them.
        return limited_ && budget_ == 0;
    }

  private:
    static bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a SIGPIPE that would end the test program.
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    // How much may come from the server now.
    std::size_t allowance(std::size_t wanted) const {
        std::lock_guard guard(lock_);
        return limited_ ? std::min(wanted, budget_) : wanted;
    }
    void spend(std::size_t bytes) {
        std::lock_guard guard(lock_);
        // hold_after may set a smaller budget between the read and this call. Taking the minimum
        // stops the unsigned value from wrapping: 65536 bytes read against a fresh budget of 100
        // leaves 0.
        if (limited_) budget_ -= std::min(bytes, budget_);
    }

    void run() {
        pollfd waiting{listener_, POLLIN, 0};
        // A timeout gives 0 and an error gives -1, and both go round again, so the destructor can
        // end the wait even if no client ever comes.
        while (!stop_ && ::poll(&waiting, 1, 50) <= 0) {
        }
        if (stop_) return;
        client_ = ::accept(listener_, nullptr, nullptr);
        server_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(target_);
        if (client_ < 0 || ::connect(server_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        std::vector<char> buffer(65536);
        while (!stop_) {
            const bool from_server = allowance(buffer.size()) > 0;
            // Once the budget is used up, POLLIN is no longer asked for on the server side. Unread
            // bytes would otherwise make every poll return at once and turn the hold into a busy
            // loop.
            pollfd fds[2] = {{client_, POLLIN, 0},
                             {server_, static_cast<short>(from_server ? POLLIN : 0), 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            // Any event counts, including a hang-up: recv then returns 0 or an error, and the
            // relay ends.
            if (fds[0].revents != 0) {
                const ssize_t got = ::recv(client_, buffer.data(), buffer.size(), 0);
                if (got <= 0 || !send_all(server_, buffer.data(), static_cast<std::size_t>(got))) return;
            }
            if (from_server && fds[1].revents != 0) {
                // The allowance is asked for again because hold_after may have been called during
                // the poll. The read then takes no more than the new budget.
                const ssize_t got = ::recv(server_, buffer.data(), allowance(buffer.size()), 0);
                if (got <= 0) return;
                spend(static_cast<std::size_t>(got));
                if (!send_all(client_, buffer.data(), static_cast<std::size_t>(got))) return;
            }
        }
    }

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int client_ = -1;
    int server_ = -1;
    std::atomic<bool> stop_{false};
    // Mutable because the const functions holding and allowance lock it too. It guards limited_
    // and budget_, which the test and the relay thread share.
    mutable std::mutex lock_;
    bool limited_ = false;
    std::size_t budget_ = 0;
    std::thread thread_;
};

// True while a grep runs with `path` among its arguments.
bool grep_running_on(const std::string& path) {
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(process.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> argv;
        for (std::size_t at = 0; at < line.size();) {
            // The arguments in cmdline are separated by zero bytes. "grep\0-n\0" gives "grep" from
            // 0 to 4, then "-n" from 5 to 7, and position 8 ends the loop. The minimum covers a
            // last argument without a terminator.
            const auto end = std::min(line.find('\0', at), line.size());
            argv.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        // ends_with also accepts a full path such as /usr/bin/grep. A shell that merely has the
        // command in its text does not match, since its own first argument is different.
        if (!argv.empty() && argv[0].ends_with("grep") &&
            std::find(argv.begin(), argv.end(), path) != argv.end())
            return true;
    }
    return false;
}

// A FIFO that nobody writes to: a server command that opens it waits there without a word. Lets the
// reader go (end of file) when dropped.
class SilentFifo {
  public:
    SilentFifo(const RemoteTree& tree, const std::string& relative) : path_(tree.path(relative)) {
        if (::mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
        tree.own(path_);
    }
    ~SilentFifo() {
        // Opening for writing and closing again gives a waiting reader its end of file. With
        // O_NONBLOCK the open fails when nobody reads, where a plain open would block the test for
        // good.
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    SilentFifo(const SilentFifo&) = delete;
    SilentFifo& operator=(const SilentFifo&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Every name below `root` with its size and change time, to see that a search changed nothing.
std::set<std::string> snapshot(const std::string& root) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // The change time moves on a write, a chmod or a change of owner and cannot be set back
        // through the usual calls, so even a rewrite with the same content shows up.
        out.insert(fmt::format("{} {} {}.{}", entry.path().string(), st.st_size, st.st_ctim.tv_sec,
                               st.st_ctim.tv_nsec));
    }
    return out;
}

std::vector<std::string> sorted_paths(const Json& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit["path"].get<std::string>());
    // find and grep report in directory order, which is not fixed, so both sides of a comparison
    // are sorted.
    std::sort(out.begin(), out.end());
    return out;
}

class SftpRemoteSearch : public RemoteTest {
  protected:
    // The session id travels inside the query object here, so this uses call and not run, which
    // would put it at the top level.
    Result<Json> search(const Json& query) {
        Json body = Json::object();
        body["query"] = query;
        return call("sftp_search_remote", sftp_search_remote, body);
    }
    Result<Json> search(const std::string& base, const std::string& text, const std::string& type,
                        bool case_sensitive = false, Json extra = Json::object()) {
        Json q = query_json(id, base, text, type, case_sensitive);
        // Extra fields are written last and may therefore replace a standard one as well as add a
        // new one.
        for (auto& [key, value] : extra.items()) q[key] = value;
        return search(q);
    }
    void cancel(const std::string& search_id) {
        Json body = Json::object();
        body["searchId"] = search_id;
        const auto answer = call("sftp_cancel_search", sftp_cancel_search, body);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }

    // Adds a line to the server's configuration, restarts it and connects again.
    void configure_server(const std::string& line) {
        {
            // The inner block closes the stream, so the line is on disk before the server starts
            // again and reads the file.
            std::ofstream config(server->dir() / "sshd_config", std::ios::app);
            config << line << "\n";
        }
        const auto restarted = server->restart_with_new_host_keys();
        // A failed assertion leaves only this function. Tests must check HasFatalFailure after
        // calling it, or they go on without a usable connection.
        ASSERT_TRUE(restarted) << restarted.error();
        reconnect();
    }

    // A folder `name` directly in the test account's home (for relative base folders).
    std::string home_folder(const std::string& name) {
        const std::string dir = tree->home() + "/" + name;
        std::filesystem::create_directories(dir);
        tree->own(dir);
        // These folders lie outside the temporary tree, whose removal would not reach them, so
        // TearDown deletes them from this list.
        home_made_.push_back(dir);
        return dir;
    }
    void TearDown() override {
        for (const auto& dir : home_made_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
        RemoteTest::TearDown();
    }

    // A search running on its own thread. When the test leaves early, the search is cancelled and
    // waited for, so it never outlives the fixture it calls into.
    struct RunningSearch {
        std::future<Result<Json>> future;
        std::shared_ptr<AppState> state;
        std::string search_id;

        RunningSearch() = default;
        // Moving leaves the source without a valid future, so the destructor of a moved-from
        // object returns at once and cancels nothing.
        RunningSearch(RunningSearch&&) = default;
        ~RunningSearch() {
            // get also uses up the future. A test that has fetched its result therefore triggers
            // no late cancel of an id that might be in use again.
            if (!future.valid()) return;
            state->cancel_search(search_id);
            // The wait is bounded, so a search that ignores its cancel delays the test by at most
            // 30 seconds instead of hanging it.
            future.wait_for(std::chrono::seconds(30));
        }
        std::future_status wait_for(std::chrono::milliseconds limit) const { return future.wait_for(limit); }
        Result<Json> get() { return future.get(); }
    };

    // Starts the search (its query carries a search id) without waiting for it.
    RunningSearch start_search(Json query) {
        RunningSearch running;
        running.state = harness.state;
        // The query must already hold a search id as a string, and it is read here before the
        // query is moved into the thread.
        running.search_id = query["search_id"].get<std::string>();
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        running.future = promise->get_future();
        // A detached thread with a promise is used because a future from std::async blocks in its
        // destructor, which would undo the time limits. The thread uses the fixture through this,
        // so RunningSearch has to be gone before the fixture is.
        std::thread([this, promise, query = std::move(query)] {
            promise->set_value(search(query));
        }).detach();
        return running;
    }

  private:
    std::vector<std::string> home_made_;
};

TEST_F(SftpRemoteSearch, contentSearchFindsTheLineWithItsNumber) {
    tree->mkdir("src");
    // The matching line has blanks in front and a tab behind. The expected content shows both
    // trimmed, while the number 2 still counts from the top of the file.
    tree->write("src/a.txt", "first line\n  the needle is here\t\nlast\n");
    tree->mkdir("src/deep");
    tree->write("src/deep/b.md", "needle\n");
    // Each of these folders holds a matching line, so a search that entered even one of them would
    // return more than the two hits expected.
    for (const char* skipped : {".git", "node_modules", "dist", "build", "vendor", ".vscode", ".idea"}) {
        tree->mkdir(fmt::format("src/{}", skipped));
        tree->write(fmt::format("src/{}/c.txt", skipped), "needle\n");
    }
    // The length is given because a zero byte would end a plain literal: 6 letters and 3 control
    // bytes make 9. The word is there, yet a binary file gives no hit.
    tree->write("src/binary.bin", std::string("needle\0\1\2", 9));

    const auto found = search(tree->path("src"), "NEEDLE", "content");
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 2u) << found->dump();
    Json by_path = Json::object();
    for (const auto& hit : *found) by_path[hit["path"].get<std::string>()] = hit;
    const Json& a = by_path[tree->path("src/a.txt")];
    // Comparing the dumps covers the whole object, so an additional or missing field fails too.
    EXPECT_EQ(a.dump(),
              Json::parse(fmt::format(R"({{"path":"{}","filename":"a.txt","line_number":2,)"
                                      R"("line_content":"the needle is here","is_dir":false,"size":null}})",
                                      tree->path("src/a.txt")))
                  .dump());
    EXPECT_EQ(by_path[tree->path("src/deep/b.md")]["line_number"], 1);

    // Matching case exactly: no line has NEEDLE and no name either, so nothing at all.
    const auto exact = search(tree->path("src"), "NEEDLE", "content", true);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_TRUE(exact->empty()) << exact->dump();
}

TEST_F(SftpRemoteSearch, nameSearchMatchesShellWildcardsBelowTheFolder) {
    tree->mkdir("n");
    for (const char* file : {"config.json", "my-CONFIG.json.bak", "app.log", "abc", "a-c", "ac"}) {
        tree->write(fmt::format("n/{}", file), "");
    }
    tree->mkdir("n/node_modules");
    tree->write("n/node_modules/config.json", "");
    tree->mkdir("n/build");
    tree->write("n/build/config.json", "");

    struct Case {
        std::string query;
        bool case_sensitive;
        std::vector<std::string> files;
    };
    // Without a wildcard the text may stand anywhere in the name, so config.json also finds
    // my-CONFIG.json.bak when case is ignored. With one it must fit the whole name: "a?c" takes
    // abc and a-c but not ac, since "?" needs exactly one character. The copies in node_modules
    // and build never appear.
    for (const Case& c : {Case{"config.json", false, {"config.json", "my-CONFIG.json.bak"}},
                          Case{"config.json", true, {"config.json"}}, Case{"*.log", false, {"app.log"}},
                          Case{"a?c", false, {"a-c", "abc"}}}) {
        const auto found = search(tree->path("n"), c.query, "filename", c.case_sensitive);
        ASSERT_TRUE(found) << found.error();
        std::vector<std::string> want;
        for (const auto& file : c.files) want.push_back(tree->path("n/" + file));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted_paths(*found), want) << c.query;
        for (const auto& hit : *found) {
            EXPECT_TRUE(hit["size"].is_null()) << "found by find, not by the walk: " << hit.dump();
            EXPECT_TRUE(hit["line_number"].is_null());
        }
    }
}

TEST_F(SftpRemoteSearch, contentSearchWithoutHitsFallsBackToTheNameWalk) {
    tree->mkdir("w");
    tree->write("w/app.conf.yaml", "port: 80\n");
    tree->mkdir("w/confs");
    tree->write("w/confs/readme", "nothing to see\n");

    // No line contains the text, so the answer comes from names instead, a file and a folder. Hits
    // of the walk have no line number but do have a size: "port: 80\n" is 9 bytes.
    const auto found = search(tree->path("w"), "CONF", "content");
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 2u) << found->dump();
    Json by_name = Json::object();
    for (const auto& hit : *found) by_name[hit["filename"].get<std::string>()] = hit;
    EXPECT_EQ(by_name["app.conf.yaml"].dump(),
              Json::parse(fmt::format(R"({{"path":"{}","filename":"app.conf.yaml","line_number":null,)"
                                      R"("line_content":null,"is_dir":false,"size":9}})",
                                      tree->path("w/app.conf.yaml")))
                  .dump());
    EXPECT_EQ(by_name["confs"]["is_dir"], true);
    EXPECT_TRUE(by_name["confs"]["size"].is_number());
}

TEST_F(SftpRemoteSearch, cancelledSearchAnswersItsPartialHitsAtOnce) {
    tree->mkdir("c");
    std::string lines;
    // Each line is 19 + 400 + 1 = 420 bytes, so 500 of them make 210,000 bytes, far more than the
    // 64 KiB the relay lets through later.
    for (int i = 1; i <= 500; ++i) lines += fmt::format("needle number {:04} {}\n", i, std::string(400, 'x'));
    tree->write("c/lines.txt", lines);

    // A second connection, through a relay that will stop passing the server's bytes part way.
    HoldingRelay relay(server->port());
    auto store = ssh::KnownHosts::load_from(harness.known_hosts_path());
    // Known hosts are kept by address and port. The relay has a port of its own but passes on the
    // server's key, so that key must be trusted under the relay's port and saved before
    // connecting.
    store.trust(ssh::known_hosts::host_id("127.0.0.1", relay.port()), "ssh-ed25519",
                server->host_key_fingerprint("ed25519"));
    ASSERT_TRUE(store.save_to(harness.known_hosts_path()));
    Json config = password_config(*server, server->password());
    config["port"] = relay.port();
    const auto connected = harness.connect(config);
    ASSERT_TRUE(connected) << connected.error();

    const std::string search_id = fmt::format("srch-{}-cancel", ::getpid());
    Json q = query_json(connected->get<std::string>(), tree->path("c"), "needle", "content", true);
    q["search_id"] = search_id;
    q["max_results"] = 500;
    relay.hold_after(64 * 1024);  // about a third of the output
    auto running = start_search(q);
    ASSERT_TRUE(eventually([&] { return relay.holding(); }, std::chrono::seconds(20)));
    // Gives the client time to read what the relay passed, so the hits counted later do not depend
    // on how quickly it was scheduled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The search must still be waiting at this point, otherwise the cancel below would prove
    // nothing.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    const auto cancelled_at = Clock::now();
    cancel(search_id);
    // The relay holds the rest of the output for good: only the cancel check can end this search.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled_at);
    const auto found = running.get();
    ASSERT_TRUE(found) << found.error();
    RecordProperty("cancel_to_answer_ms", static_cast<int>(took.count()));

    ASSERT_GE(found->size(), 50u) << "what had arrived";
    EXPECT_LT(found->size(), 500u);
    std::uint64_t expected_line = 1;
    for (const auto& hit : *found) {
        EXPECT_EQ(hit["path"], tree->path("c/lines.txt"));
        EXPECT_EQ(hit["line_number"], expected_line++) << "the hits in output order, none missing";
    }
    EXPECT_FALSE(harness.state->is_search_cancelled(search_id)) << "a search removes its id when it ends";
}

TEST_F(SftpRemoteSearch, onlyItsOwnIdStopsASearch) {
    // Declared before the running search and so destroyed after it: on an early exit the search is
    // cancelled first, and only then is the reader let go.
    SilentFifo fifo(*tree, "waits");
    Json q = query_json(id, fifo.path(), "needle", "content", true);
    q["search_id"] = "srch-mine";
    auto running = start_search(q);
    // Waiting for grep itself makes sure the cancels below meet a command that is running and not
    // one still being set up.
    ASSERT_TRUE(eventually([&] { return grep_running_on(fifo.path()); }, std::chrono::seconds(20)))
        << "grep never started";
    cancel("srch-other");
    harness.state->cancel_all();
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(800)), std::future_status::timeout)
        << "neither another search id nor cancel-all stops a search";
    cancel("srch-mine");
    // grep reading a FIFO nobody writes never ends by itself: an answer at all is the cancel's doing.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto found = running.get();
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty()) << found->dump();
    // An id is removed by the search that carries it. No search used this one, so it stays marked.
    EXPECT_TRUE(harness.state->is_search_cancelled("srch-other")) << "an id nobody clears stays";
    EXPECT_FALSE(harness.state->is_search_cancelled("srch-mine"));
}

TEST_F(SftpRemoteSearch, silentCommandIsCutOffAtTheDeadlineAndTheWalkRuns) {
    log_requests();
    // log_requests can fail inside its own assertions, which does not stop this test by itself.
    ASSERT_FALSE(HasFatalFailure());
    SilentFifo fifo(*tree, "silent");

    auto query = sftp::parse_search_query(query_json(id, fifo.path(), "needle", "content", true));
    ASSERT_TRUE(query);
    sftp::ExecSearchTimes times;
    times.deadline = std::chrono::milliseconds(1500);
    const auto started = Clock::now();
    // Called below the command level, because the shorter deadline is handed over as an argument
    // here and the query has no field for it in these tests.
    const auto found = run_on_workers(
        sftp::search_ssh_session(harness.state, session, *query, fifo.path(), sftp::SearchLimits{}, times));
    const auto took = Clock::now() - started;
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty());
    // The lower bound shows that the command really was waited for. An earlier answer would mean
    // it had never blocked on the FIFO.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(15));
    std::ifstream log(request_log);
    const std::string requests((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The result is empty whether or not the walk ran, so the opendir request in the server's log
    // is the only sign that it did.
    EXPECT_NE(requests.find(fmt::format("opendir \"{}\"", fifo.path())), std::string::npos)
        << "the walk listed the folder: " << requests;
}

TEST_F(SftpRemoteSearch, limitsAreClampedAndDefaulted) {
    // hit files at 1..17 levels below the base: L1/hit, L1/L2/hit, ...
    std::string rel = "deep";
    tree->mkdir(rel);
    for (int level = 1; level <= 17; ++level) {
        rel += fmt::format("/L{}", level);
        tree->mkdir(rel);
        tree->write(rel + "/hit", "");
    }
    const auto hit_levels = [&](const Json& hits) {
        std::size_t deepest = 0;
        for (const auto& hit : hits) {
            // The base is cut off before counting, because the random part of the temporary
            // folder's name may itself contain an L.
            const auto below = hit["path"].get<std::string>().substr(tree->path("deep").size());
            deepest = std::max<std::size_t>(deepest, std::count(below.begin(), below.end(), 'L'));
        }
        return std::pair<std::size_t, std::size_t>(hits.size(), deepest);
    };
    // find -maxdepth n reaches files n levels below the base: L{n-1}/hit.
    const auto clamped = search(tree->path("deep"), "hit", "filename", true, {{"max_depth", 40}});
    ASSERT_TRUE(clamped) << clamped.error();
    // A depth of 40 is cut to 15. L14/hit lies 15 levels below the base, so there is one hit for
    // each level from L1 to L14.
    EXPECT_EQ(hit_levels(*clamped), (std::pair<std::size_t, std::size_t>(14, 14)));
    const auto defaulted = search(tree->path("deep"), "hit", "filename", true);
    ASSERT_TRUE(defaulted) << defaulted.error();
    // Four hits mean a default depth of 5, by the same count.
    EXPECT_EQ(hit_levels(*defaulted), (std::pair<std::size_t, std::size_t>(4, 4)));
    // Depth 0 is a valid value and not a request for the default: only the base itself is looked
    // at, and its own name matches.
    const auto only_base = search(tree->path("deep"), "deep", "filename", true, {{"max_depth", 0}});
    ASSERT_TRUE(only_base) << only_base.error();
    EXPECT_EQ(sorted_paths(*only_base), std::vector<std::string>{tree->path("deep")});

    tree->mkdir("many");
    // 600 files lie above both the cap of 500 and the default of 200, so each limit shows as an
    // exact count.
    for (int i = 0; i < 600; ++i) tree->write(fmt::format("many/item-{:03}", i), "needle\n");
    const auto capped = search(tree->path("many"), "item", "filename", true, {{"max_results", 1000}});
    ASSERT_TRUE(capped) << capped.error();
    EXPECT_EQ(capped->size(), 500u);
    const auto default_count = search(tree->path("many"), "needle", "content", true);
    ASSERT_TRUE(default_count) << default_count.error();
    EXPECT_EQ(default_count->size(), 200u);
    const auto few = search(tree->path("many"), "needle", "content", true, {{"max_results", 3}});
    ASSERT_TRUE(few) << few.error();
    EXPECT_EQ(few->size(), 3u);
}

TEST_F(SftpRemoteSearch, outputPastOneMebibyteIsCutAndItsHitsKept) {
    tree->mkdir("big");
    std::string lines;
    // A line is 11 + 4000 + 1 = 4012 bytes, and grep adds the path and number in front. About 258
    // such lines fit into 1,048,576 bytes, hence the bounds of 200 and 300.
    for (int i = 1; i <= 500; ++i) lines += fmt::format("needle {:03} {}\n", i, std::string(4000, 'y'));
    tree->write("big/long-lines.txt", lines);  // about 2 MB of grep output

    // 500 results are allowed so that the size of the output, not the number of hits, ends the
    // search.
    const auto found = search(tree->path("big"), "needle", "content", true, {{"max_results", 500}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_GT(found->size(), 200u);
    EXPECT_LT(found->size(), 300u) << "about 1 MiB of 4 KB lines";
    EXPECT_EQ((*found)[0]["line_number"], 1);
}

TEST_F(SftpRemoteSearch, folderWithALeadingDashIsSearchedAsAFolder) {
    const std::string name = fmt::format("-ls-{}", ::getpid());
    const std::string dir = home_folder(name);
    std::filesystem::create_directory(dir + "/sub");
    tree->own(dir + "/sub");
    for (const char* file : {"/match-1", "/sub/match-2", "/other"}) {
        std::ofstream(dir + file) << "x\n";
        tree->own(dir + file);
    }
    // The relative name is resolved in the login folder, and the hits keep that relative form.
    const auto found = search(name, "match", "filename", true);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(sorted_paths(*found), (std::vector<std::string>{name + "/match-1", name + "/sub/match-2"}));
    for (const auto& hit : *found) EXPECT_TRUE(hit["size"].is_null()) << "find ran: " << hit.dump();

    const auto content = search(name, "x", "content", true);
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content->size(), 3u) << content->dump();

    // Read as an action, "-fprint" would create a file named by find's next word in the home folder.
    const std::string stray = tree->home() + "/-maxdepth";
    // A file left by an earlier run would make the check below fail for the wrong reason.
    std::filesystem::remove(stray);
    const auto action = search("-fprint", "x", "filename", true);
    ASSERT_TRUE(action) << action.error();
    EXPECT_TRUE(action->empty()) << action->dump();
    EXPECT_FALSE(std::filesystem::exists(stray));
    std::filesystem::remove(stray);
}

TEST_F(SftpRemoteSearch, serverCommandThatCannotStartFallsBackToTheWalk) {
    tree->mkdir("f");
    tree->write("f/needle.txt", "needle\n");
    // The shell and the SFTP channel take both sessions the server allows this connection.
    configure_server("MaxSessions 2");
    ASSERT_FALSE(HasFatalFailure());
    // Opens the SFTP channel now. With the shell it uses up both sessions, so the search cannot
    // start a command but still has a channel to walk with.
    sftp();
    for (const char* type : {"content", "filename"}) {
        const auto found = search(tree->path("f"), "needle", type, true);
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->size(), 1u) << found->dump();
        // 7 is the length of "needle\n". Hits of find and grep carry no size, so a number here
        // identifies the walk, for a content search too.
        EXPECT_EQ((*found)[0]["size"], 7) << "found by the walk";
        EXPECT_TRUE((*found)[0]["line_number"].is_null());
    }
}

TEST_F(SftpRemoteSearch, withoutServerCommandOrSftpTheSearchFails) {
    const auto no_sftp = set_sftp_subsystem(*server, "");
    ASSERT_TRUE(no_sftp) << no_sftp.error();
    reconnect();
    ASSERT_FALSE(HasFatalFailure());
    tree->mkdir("g");
    tree->write("g/a.txt", "needle\n");

    // Nothing found and no SFTP channel: an empty answer.
    const auto nothing = search(tree->path("g"), "absent-everywhere", "content", true);
    // The command ran and found nothing, so the missing channel for the walk is no error.
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_TRUE(nothing->empty());
    const auto found = search(tree->path("g"), "needle", "content", true);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), 1u);

    configure_server("MaxSessions 1");  // only the shell: no exec channel either
    ASSERT_FALSE(HasFatalFailure());
    // With neither an exec channel nor SFTP there is no way left to search, and only then is the
    // missing channel reported.
    const auto failed = search(tree->path("g"), "needle", "content", true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), fmt::format("SFTP not available for session '{}'", id));
}

// ---- names and patterns with shell syntax ---------------------------------------------------------

struct Token {
    // Used in failure messages, where a lone quote or space would be hard to recognise.
    const char* label;
    std::string text;
};

const std::vector<Token>& tokens() {
    static const std::vector<Token> all = {
        {"quote", "'"},     {"dquote", "\""}, {"dollar", "$"}, {"backslash", "\\"}, {"backquote", "`"},
        {"semicolon", ";"}, {"amp", "&"},     {"pipe", "|"},   {"lt", "<"},         {"gt", ">"},
        {"star", "*"},      {"qmark", "?"},   {"lbr", "["},    {"rbr", "]"},        {"space", " "},
    };
    return all;
}

class SftpRemoteSearchInjection : public SftpRemoteSearch {
  protected:
    void SetUp() override {
        SftpRemoteSearch::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        base = tree->mkdir("inj");
        for (const auto& t : tokens()) {
            // Each character gets a folder, a file and a line of its own: "'" gives d'x, f'x.txt
            // and the text needle'x. A hit therefore tells which character was matched.
            tree->mkdir("inj/d" + t.text + "x");
            tree->write("inj/d" + t.text + "x/f" + t.text + "x.txt", "needle" + t.text + "x\n");
        }
        tree->mkdir("inj/-dx");
        tree->write("inj/-dx/-fx.txt", "-needle\n");
        canary = fmt::format("/tmp/velmoxia-canary-{}", ::getpid());
        std::filesystem::remove(canary);
        // Taken last, once the tree is complete. A test that adds files must take it again, or
        // TearDown reports its own additions as a change.
        before = snapshot(tree->root());
    }
    void TearDown() override {
        // An empty name means that SetUp stopped early, so there is no snapshot to compare with.
        if (!canary.empty()) {
            EXPECT_FALSE(std::filesystem::exists(canary)) << "a search ran a command of its own";
            std::filesystem::remove(canary);
            // Has to come before the base TearDown, which deletes the tree.
            EXPECT_EQ(snapshot(tree->root()), before) << "a search changed the tree";
        }
        SftpRemoteSearch::TearDown();
    }

    // What find, then (when find finds nothing) the walk, answer for a case-sensitive name search.
    // The query is literal but for "*" and "?" (a "\\", "[" or "]" stands for itself), as a pattern
    // for the whole name when it holds a wildcard, else as a part of it; find and the walk agree.
    [[nodiscard]] std::vector<std::string> expected_name_hits(const std::string& text) const {
        std::string literal;
        for (const char c : text) {
            // fnmatch treats these three as special, so they are escaped to stand for themselves:
            // the query "f[x" becomes the pattern "*f\[x*".
            if (c == '\\' || c == '[' || c == ']') literal.push_back('\\');
            literal.push_back(c);
        }
        const bool wildcard = text.find_first_of("*?") != std::string::npos;
        const std::string pattern = wildcard ? literal : "*" + literal + "*";
        std::vector<std::string> hits;
        // find also tests its starting folder, which the directory iterator leaves out, so the
        // base is checked separately.
        if (::fnmatch(pattern.c_str(), "inj", 0) == 0) hits.push_back(base);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
            const std::string name = entry.path().filename();
            if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) hits.push_back(entry.path());
        }
        std::sort(hits.begin(), hits.end());
        return hits;
    }

    std::string base;
    std::string canary;
    std::set<std::string> before;
};

TEST_F(SftpRemoteSearchInjection, namesWithShellSyntaxAreFoundAsNames) {
    std::vector<std::string> queries;
    for (const auto& t : tokens()) queries.push_back("f" + t.text + "x");
    queries.push_back("-fx");
    queries.push_back("-name");
    queries.push_back("x' -o -exec touch " + canary + " ; -o -name 'x");
    queries.push_back("*' -exec touch " + canary + " \\; -print -name '*");
    // Whole file names: as wildcard patterns where they hold "*" or "?"; "\\" and "[" as themselves.
    for (const auto& t : tokens()) queries.push_back("f" + t.text + "x.txt");
    for (const auto& text : queries) {
        const auto found = search(base, text, "filename", true);
        ASSERT_TRUE(found) << text << ": " << found.error();
        // The expectation depends on wildcards: "f?x" must fit a whole name and finds nothing,
        // while "f?x.txt" fits the file of each of the 15 characters.
        EXPECT_EQ(sorted_paths(*found), expected_name_hits(text)) << text;
    }
}

TEST_F(SftpRemoteSearchInjection, foldersWithShellSyntaxAreSearchedAsFolders) {
    for (const auto& t : tokens()) {
        if (t.text == "\\") continue;  // below
        const std::string folder = base + "/d" + t.text + "x";
        const std::string file = folder + "/f" + t.text + "x.txt";
        const auto names = search(folder, "f", "filename", true);
        ASSERT_TRUE(names) << names.error();
        EXPECT_EQ(sorted_paths(*names), std::vector<std::string>{file}) << t.label;
        const auto lines = search(folder, "needle", "content", true);
        ASSERT_TRUE(lines) << lines.error();
        ASSERT_EQ(lines->size(), 1u) << t.label << ": " << lines->dump();
        EXPECT_EQ((*lines)[0]["path"], file) << t.label;
        EXPECT_EQ((*lines)[0]["line_content"], "needle" + t.text + "x") << t.label;
    }
    // A backslash in the folder is a character of its name, never a slash.
    tree->mkdir("inj/d");
    tree->mkdir("inj/d/x");
    tree->write("inj/d/x/by-slash.txt", "needle\n");
    before = snapshot(tree->root());
    const auto slashed = search(base + "/d\\x", "f", "filename", true);
    ASSERT_TRUE(slashed) << slashed.error();
    EXPECT_EQ(sorted_paths(*slashed), std::vector<std::string>{base + "/d\\x/f\\x.txt"});

    const auto dashed = search(base + "/-dx", "needle", "content", true);
    ASSERT_TRUE(dashed) << dashed.error();
    EXPECT_EQ(sorted_paths(*dashed), std::vector<std::string>{base + "/-dx/-fx.txt"});
    for (const std::string& attack : std::vector<std::string>{
             base + "/x'; touch " + canary + "; echo '", "$(touch " + canary + ")", "`touch " + canary + "`",
             "-exec touch " + canary + " ;", "-newer x -o -exec touch " + canary + " ;"}) {
        for (const char* type : {"content", "filename"}) {
            const auto found = search(attack, "needle", type, true);
            ASSERT_TRUE(found) << found.error();
            // No folder has any of these names, so the right answer is empty. TearDown checks that
            // the touch inside them did not run.
            EXPECT_TRUE(found->empty()) << attack << ": " << found->dump();
        }
    }
}

TEST_F(SftpRemoteSearchInjection, contentPatternsReachGrepAsPatterns) {
    const auto file = [&](const std::string& t) { return base + "/d" + t + "x/f" + t + "x.txt"; };
    struct Case {
        std::string pattern;
        std::vector<std::string> files;  // sorted
    };
    std::vector<Case> cases;
    // Plain in a basic regular expression: each finds its own line only.
    for (const std::string& t :
         std::vector<std::string>{"'", "\"", "$", "`", ";", "&", "|", "<", ">", "?", "]", " "}) {
        // These twelve and the three escaped ones below cover all the characters of tokens(). The
        // "$" is plain here because it does not stand at the end of the pattern.
        cases.push_back({"needle" + t + "x", {file(t)}});
    }
    // Special in a basic regular expression: escaped, they find their own line.
    cases.push_back({"needle\\\\x", {file("\\")}});
    // The C++ literal holds two backslashes, and grep receives needle\*x. Unescaped, the star
    // would repeat the letter before it instead of matching a star.
    cases.push_back({"needle\\*x", {file("*")}});
    cases.push_back({"needle\\[x", {file("[")}});
    // A pattern that grep cannot read: no output, and no name holds it either.
    cases.push_back({"needle[x", {}});
    // Option-like patterns are patterns.
    cases.push_back({"-needle", {base + "/-dx/-fx.txt"}});
    cases.push_back({"--version", {}});
    cases.push_back({"-r", {}});
    // A line feed gives grep two patterns.
    {
        std::vector<std::string> two = {file("'"), file(";")};
        // "'" and ";" are sorted by their full paths, because the hits are compared in sorted
        // order.
        std::sort(two.begin(), two.end());
        cases.push_back({"needle'x\nneedle;x", two});
    }
    // Shell syntax does nothing but fail to match.
    for (const std::string& attack : std::vector<std::string>{
             "'; touch " + canary + "; echo '", "$(touch " + canary + ")", "`touch " + canary + "`",
             "\"; touch " + canary + "; \"", "x | touch " + canary, "x' -f '/etc/passwd"}) {
        // An empty answer also needs the walk to find nothing, since it runs after a content
        // search without hits.
        cases.push_back({attack, {}});
    }
    for (const auto& c : cases) {
        const auto found = search(base, c.pattern, "content", true);
        ASSERT_TRUE(found) << c.pattern << ": " << found.error();
        EXPECT_EQ(sorted_paths(*found), c.files) << c.pattern << ": " << found->dump();
    }
}

TEST_F(SftpRemoteSearchInjection, aLineFeedInANameOnlyConfusesThatName) {
    tree->mkdir("inj/nl");
    tree->write("inj/nl/plain.txt", "needle\n");
    tree->write("inj/nl/bad\nname.txt", "needle\n");
    tree->mkdir("inj/nl/sub\ndir");
    tree->write("inj/nl/sub\ndir/inner.txt", "needle\n");
    before = snapshot(tree->root());

    const auto lines = search(base + "/nl", "needle", "content", true);
    ASSERT_TRUE(lines) << lines.error();
    const auto paths = sorted_paths(*lines);
    // The output is read line by line, so a name with a line feed falls into pieces. Only the
    // ordinary file is required, and what becomes of the others is left open.
    EXPECT_NE(std::find(paths.begin(), paths.end(), base + "/nl/plain.txt"), paths.end()) << lines->dump();
    const auto names = search(base + "/nl", "plain", "filename", true);
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(sorted_paths(*names), std::vector<std::string>{base + "/nl/plain.txt"});
    // The folder itself may hold a line feed.
    const auto inside = search(base + "/nl/sub\ndir", "inner", "content", true);
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_FALSE(inside->empty());
}

// ---- without a server --------------------------------------------------------------------------

TEST(SftpRemoteSearchRouting, blankQueryAnswersEmptyWithoutTouchingAnything) {
    SshHarness harness;
    // Marks the id as cancelled beforehand, so that a search that cleaned up after itself would be
    // noticed.
    harness.state->cancel_search("srch-blank");
    Json body = Json::object();
    // The last character is the ideographic space, so blank means Unicode white space and not only
    // ASCII. The session does not exist, yet no error follows, because the blank text is answered
    // first.
    body["query"] = query_json("no-such-session", "/", " \t\u3000", "content", false);
    body["query"]["search_id"] = "srch-blank";
    const auto found = invoke_command(harness, "sftp_search_remote", sftp_search_remote, body);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->dump(), "[]");
    EXPECT_TRUE(harness.state->is_search_cancelled("srch-blank")) << "the id is not touched";
}

TEST(SftpRemoteSearchRouting, unknownSessionFailsAndClearsTheSearchId) {
    SshHarness harness;
    Json cancel_body = Json::object();
    cancel_body["searchId"] = "srch-gone";
    const auto cancelled = invoke_command(harness, "sftp_cancel_search", sftp_cancel_search, cancel_body);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled->is_null());
    EXPECT_TRUE(harness.state->is_search_cancelled("srch-gone"));

    Json body = Json::object();
    body["query"] = query_json("no-such-session", "/", "x", "filename", false);
    body["query"]["search_id"] = "srch-gone";
    const auto found = invoke_command(harness, "sftp_search_remote", sftp_search_remote, body);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Session 'no-such-session' not connected");
    // Failing on the session still counts as the end of this search, so its id is removed, unlike
    // after the blank query above.
    EXPECT_FALSE(harness.state->is_search_cancelled("srch-gone"));
}

}  // namespace
}  // namespace velmoxia::testing
