// What the remote file command tests share: one SSH session on the private sshd, a folder tree in
// /tmp owned by the test account (so the server, which works as that account, can use it), calls of
// the remote commands with the session id filled in, and a request log of the server's sftp-server
// for the tests that count requests.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "remote/sftp_channel.h"
#include "commands/sftp_remote.h"
#include "support/ssh_session_rig.h"
#include "support/temp_tree.h"

namespace velmoxia::testing {

// A folder in /tmp owned by the test account; every item made through it belongs to that account.
class RemoteTree {
  public:
    explicit RemoteTree(const std::string& user) {
        const passwd* account = ::getpwnam(user.c_str());
        if (account == nullptr) throw std::runtime_error("no account " + user);
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
        home_ = account->pw_dir;
        std::string pattern = "/tmp/velmoxia-remote-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        own(root_);
    }
    ~RemoteTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    RemoteTree(const RemoteTree&) = delete;
    RemoteTree& operator=(const RemoteTree&) = delete;

    [[nodiscard]] const std::string& root() const { return root_; }
    [[nodiscard]] const std::string& home() const { return home_; }
    [[nodiscard]] std::string path(std::string_view relative) const {
        return root_ + "/" + std::string(relative);
    }

    std::string write(std::string_view relative, std::string_view content, mode_t mode = 0644) const {
        const std::string file = path(relative);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        own(file);
        ::chmod(file.c_str(), mode);
        return file;
    }
    // A file of `size` zero bytes (sparse: made in no time whatever its size).
    std::string sized(std::string_view relative, off_t size) const {
        const std::string file = write(relative, "");
        if (::truncate(file.c_str(), size) != 0) throw std::runtime_error("truncate failed");
        return file;
    }
    std::string mkdir(std::string_view relative, mode_t mode = 0755) const {
        const std::string dir = path(relative);
        std::filesystem::create_directory(dir);
        own(dir);
        ::chmod(dir.c_str(), mode);
        return dir;
    }
    std::string link(std::string_view target, std::string_view relative) const {
        const std::string at = path(relative);
        std::filesystem::create_symlink(std::string(target), at);
        ::lchown(at.c_str(), uid_, gid_);
        return at;
    }
    void own(const std::string& item) const { ::lchown(item.c_str(), uid_, gid_); }

    [[nodiscard]] uid_t uid() const { return uid_; }

  private:
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string home_;
    std::string root_;
};

[[nodiscard]] inline bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

[[nodiscard]] inline mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class RemoteTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (IsSkipped()) return;
        open_session();
        if (HasFatalFailure()) return;
        tree = std::make_unique<RemoteTree>(server->user());
    }
    void TearDown() override {
        SessionTest::TearDown();
        tree.reset();
    }

    // The command with {"sessionId": id} and `fields` as its body.
    Result<Json> run(std::string_view name, TaskHandler handler, Json fields = Json::object()) {
        Json body = id_body();
        for (auto& [key, value] : fields.items()) body[key] = value;
        return call(name, handler, std::move(body));
    }

    // The session's SFTP client, for the helpers that take one.
    std::shared_ptr<sftp::SftpClient> sftp() {
        auto client = run_on_workers(remote::session_sftp(session));
        if (!client) throw std::runtime_error(client.error());
        return *client;
    }

    // From here on the server's sftp-server writes every request it carries out to a log file
    // (INFO: one line per mkdir, open, rename, ...; VERBOSE adds opendir and stat). Restarts the
    // server and reconnects.
    void log_requests(const std::string& level = "INFO") {
        request_log = tree->write(".sftp-requests.log", "", 0644);
        auto changed = set_sftp_subsystem(*server, "/usr/lib/openssh/sftp-server -e -l " + level + " 2>>" +
                                                       request_log);
        ASSERT_TRUE(changed) << changed.error();
        reconnect();
    }

    // The paths of every MKDIR the server received since log_requests, in order.
    [[nodiscard]] std::vector<std::string> mkdirs_sent() const {
        std::ifstream in(request_log);
        std::vector<std::string> paths;
        std::string line;
        const std::string head = "mkdir name \"";
        while (std::getline(in, line)) {
            const auto at = line.find(head);
            if (at == std::string::npos) continue;
            const auto start = at + head.size();
            const auto end = line.rfind("\" mode ");
            if (end != std::string::npos && end >= start) paths.push_back(line.substr(start, end - start));
        }
        return paths;
    }

    std::unique_ptr<RemoteTree> tree;
    std::string request_log;
};

}  // namespace velmoxia::testing
