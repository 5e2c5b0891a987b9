// Folder pairings and external edits over FTP on vsftpd, proftpd and pure-ftpd, plain and over
// explicit TLS: the same commands, the FTP route.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/ftp_harness.h"
#include "support/ssh_session_rig.h"
#include "support/temp_tree.h"
#include "sync/dir_watcher.h"
#include "sync/external_edit.h"
#include "util/ids.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;

class FtpSync : public ::testing::TestWithParam<FtpVariant> {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_FTP(GetParam().kind);
        auto made = TestCa::make(ca_dir_.path(), "sync");
        ASSERT_TRUE(made.ok()) << made.error();
        env_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", made->ca_pem.string());
        auto started = FtpServer::start(GetParam().kind, *made);
        ASSERT_TRUE(started.ok()) << started.error();
        server_ = std::move(*started);
        auto work = server_->make_work_dir("sync");
        ASSERT_TRUE(work.ok()) << work.error();
        work_ = *work;
        auto settings = settings_for(server_->port(), server_->user(), server_->password(), GetParam().secure);
        settings.id = "ftp-" + uuid_v4();
        session_ = open_session(settings);
        ASSERT_TRUE(session_);
        h.await(h.state->add_ftp_session(session_));
    }
    void TearDown() override {
        h.state->stop_all_dir_watchers();
        h.state->stop_all_external_edits();
        std::error_code ignored;
        if (!work_.empty()) fs::remove_all(work_, ignored);
    }

    FtpHarness h;
    TempDir ca_dir_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<FtpServer> server_;
    std::shared_ptr<ftp::FtpSession> session_;
    fs::path work_;
    TempTree local_;
};

TEST_P(FtpSync, aPairingUploadsNestedFilesOverFtp) {
    auto started = h.call("sftp_start_dir_watcher", Json{{"sessionId", session_->id()},
                                                         {"localDir", local_.root().string()},
                                                         {"remoteDir", work_.string() + "/site/"},
                                                         {"ignorePatterns", Json::array()}});
    ASSERT_TRUE(started) << started.error();
    std::string bytes(512 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    local_.write("css/deep/main.bin", bytes);
    // The new folders are watched and scanned as they appear, so the scan may meet the file while it is
    // still being written and send that much; the file's own events then send it again whole. What must
    // hold is the end: the server's copy is the file, and every send of it succeeded.
    const auto remote = work_ / "site/css/deep/main.bin";
    const auto arrived_whole = [&] {
        std::error_code ignored;
        return fs::file_size(remote, ignored) == bytes.size() && read_file(remote) == bytes;
    };
    const auto settled = [&] {
        std::size_t started = 0;
        std::size_t ended = 0;
        for (auto& e : h.payloads(std::string(sync::kDirWatcherEvent))) {
            if (e["relative_path"] != "css/deep/main.bin") continue;
            (e["status"] == "syncing" ? started : ended) += 1;
        }
        return ended > 0 && ended == started;
    };
    // Both at one moment: a write spread over several batches may send the file once more after it
    // first arrived whole, and while that send runs the server's copy is being rewritten.
    ASSERT_TRUE(eventually([&] { return settled() && arrived_whole(); }, std::chrono::seconds(30)))
        << "the server's copy never became the file with every send of it ended";
    for (auto& e : h.payloads(std::string(sync::kDirWatcherEvent))) {
        if (e["status"] == "syncing") continue;
        EXPECT_EQ(e["status"], "uploaded") << e.dump();
        EXPECT_EQ(e["remote_path"], work_.string() + "/site/css/deep/main.bin");
    }
}

TEST_P(FtpSync, anExternalEditDownloadsOverFtpAndUploadsTheSave) {
    TempTree runtime_dir;
    TempTree bin;
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime_dir.root().string());
    {
        std::ofstream(bin.path("appender")) << "#!/bin/sh\nprintf 'second line\\n' >> \"$1\"\n";
    }
    ::chmod(bin.path("appender").c_str(), 0755);
    ScopedEnv path_env("PATH", bin.root().string());
    std::ofstream(work_ / "remote.txt") << "first line\n";
    ASSERT_EQ(::chown((work_ / "remote.txt").c_str(), server_->uid(), server_->gid()), 0);

    auto started = h.call("sftp_start_external_edit", Json{{"sessionId", session_->id()},
                                                           {"remotePath", (work_ / "remote.txt").string()},
                                                           {"preferredEditor", "appender"}});
    ASSERT_TRUE(started) << started.error();
    const fs::path staging = (*started)["local_path"].get<std::string>();
    struct stat st {};
    ASSERT_EQ(::stat(staging.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto synced = [&] {
        for (auto& e : h.payloads(std::string(sync::kExternalEditEvent)))
            if (e["status"] == "synced" || e["status"] == "error") return true;
        return false;
    };
    ASSERT_TRUE(eventually(synced, std::chrono::seconds(30)));
    EXPECT_EQ(read_file(staging), "first line\nsecond line\n");
    EXPECT_EQ(read_file(work_ / "remote.txt"), "first line\nsecond line\n")
        << Json(h.payloads(std::string(sync::kExternalEditEvent))).dump();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpSync, ::testing::ValuesIn(every_ftp_variant()), ftp_variant_name);

}  // namespace
}  // namespace velmoxia::testing
