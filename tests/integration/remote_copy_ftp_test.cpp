// Copies and download scans that meet an FTP session (vsftpd) beside an SSH session on the real
// sshd: the staged route in both directions and on one FTP session, its private temporary file
// gone after every outcome, and the FTP scan answering "sftp_crawl_remote_paths"; and, against the
// scripted FTP server, staged copies whose FTP or SFTP side fails midway.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "commands/ftp.h"
#include "integration/sftp_transfer_rig.h"
#include "support/progress_shape.h"
#include "support/ftp_servers.h"
#include "support/scoped_env.h"
#include "util/ids.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;

// The staged route between an FTP session and the SSH session of the rig: its temporary files
// go to a private folder a test can look into, and copies are asked for as the page asks.
class StagedRouteTest : public TransferTest {
  protected:
    // The rig's SSH session and a private folder for the staged copies' temporary files.
    void SetUp() override {
        TransferTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tmp_env_ = std::make_unique<ScopedEnv>("TMPDIR", staging_.path().string());
    }

    // Opens the FTP session of the copies (`ftp_id_`).
    void connect_ftp(std::uint16_t port, const std::string& user, const std::string& password, bool secure) {
        auto connected = invoke_command(harness, "ftp_connect", commands::ftp_connect,
                                        Json::object({{"host", "127.0.0.1"},
                                                      {"port", port},
                                                      {"username", user},
                                                      {"password", password},
                                                      {"secure", secure}}));
        ASSERT_TRUE(connected.ok()) << connected.error();
        ftp_id_ = connected->get<std::string>();
    }

    Result<Json> copy(const std::string& transfer_id, const std::string& src_session, const std::string& dest_session,
                      const std::string& src, const std::string& dest, Json conflict = nullptr) {
        return invoke_command(harness, "sftp_transfer_remote_to_remote", commands::sftp_transfer_remote_to_remote,
                              Json{{"srcSessionId", src_session},
                                   {"destSessionId", dest_session},
                                   {"transferId", transfer_id},
                                   {"srcPath", src},
                                   {"destPath", dest},
                                   {"fileSize", nullptr},
                                   {"conflictAction", conflict}});
    }

    // Every event of the transfer, as [bytes_transferred, total_bytes, is_complete]; none carries
    // an error.
    std::vector<ProgressStep> steps(const std::string& transfer_id) {
        std::vector<ProgressStep> out;
        for (const auto& e : progress(transfer_id)) {
            EXPECT_TRUE(e["error"].is_null());
            out.emplace_back(e["bytes_transferred"].get<std::uint64_t>(), e["total_bytes"].get<std::uint64_t>(),
                             e["is_complete"].get<bool>());
        }
        return out;
    }

    // What staged copies left in the temporary folder (the FTP servers keep their own folders there).
    [[nodiscard]] std::vector<std::string> left_in_staging() const {
        std::vector<std::string> paths;
        for (const auto& entry : fs::directory_iterator(staging_.path())) {
            if (entry.path().filename().string().starts_with("velmoxia_r2r_")) paths.push_back(entry.path());
        }
        return paths;
    }

    TempDir staging_;
    std::unique_ptr<ScopedEnv> tmp_env_;
    std::string ftp_id_;
};

class RemoteCopyFtp : public StagedRouteTest {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_FTP(FtpServerKind::Vsftpd);
        StagedRouteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto made = TestCa::make(ca_dir_.path(), "r2r");
        ASSERT_TRUE(made.ok()) << made.error();
        cert_env_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", made->ca_pem.string());
        auto started = FtpServer::start(FtpServerKind::Vsftpd, *made);
        ASSERT_TRUE(started.ok()) << started.error();
        ftp_server_ = std::move(*started);
        auto work = ftp_server_->make_work_dir("r2r");
        ASSERT_TRUE(work.ok()) << work.error();
        work_ = *work;
        connect_ftp(ftp_server_->port(), ftp_server_->user(), ftp_server_->password(), true);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!work_.empty()) fs::remove_all(work_, ignored);
        StagedRouteTest::TearDown();
    }

    // The events of an upload, from the first to the last.
    std::vector<ProgressStep> shape(const std::string& transfer_id) {
        for (const auto& e : progress(transfer_id)) EXPECT_EQ(e["direction"], "upload");
        return first_and_last(steps(transfer_id));
    }

    [[nodiscard]] std::string on_ftp(const std::string& relative) const { return (work_ / relative).string(); }

    TempDir ca_dir_;
    std::unique_ptr<ScopedEnv> cert_env_;
    std::unique_ptr<FtpServer> ftp_server_;
    fs::path work_;
};

using Shape = std::vector<ProgressStep>;

TEST_F(RemoteCopyFtp, filesGoThroughAPrivateTemporaryFileBothWaysAndOnOneFtpSession) {
    // Line ends and bytes a text-mode transfer would change.
    std::string content;
    for (int i = 0; i < 120'000; ++i) content += static_cast<char>("a\r\n\0\xff"[i % 5]);
    const std::uint64_t size = content.size();
    const auto src = tree->write("it's -up.bin", content);

    struct Case {
        std::string name, src_session, dest_session, src, dest;
        std::function<std::string()> read_dest;
    };
    const std::vector<Case> cases{
        {"ssh to ftp", id, ftp_id_, src, on_ftp("in/it's -up.bin"), [&] { return read_file(work_ / "in/it's -up.bin"); }},
        {"ftp to ssh", ftp_id_, id, on_ftp("in/it's -up.bin"), tree->path("back/up.bin"),
         [&] { return read_bytes(tree->path("back/up.bin")); }},
        // One FTP session: no server-side copy, the same staged route over the one connection.
        {"ftp to ftp", ftp_id_, ftp_id_, on_ftp("in/it's -up.bin"), on_ftp("dup/up.bin"),
         [&] { return read_file(work_ / "dup/up.bin"); }},
    };
    for (const auto& c : cases) {
        const std::string transfer_id = fresh_id("r2r");
        // "resume" plays no part on this route: the whole file is copied.
        auto copied = copy(transfer_id, c.src_session, c.dest_session, c.src, c.dest, "resume");
        ASSERT_TRUE(copied) << c.name << ": " << copied.error();
        EXPECT_EQ(c.read_dest(), content) << c.name;
        EXPECT_EQ(shape(transfer_id), (Shape{{0, 0, false}, {size, size, true}})) << c.name;
        EXPECT_TRUE(left_in_staging().empty()) << c.name << ": " << fmt::format("{}", fmt::join(left_in_staging(), ", "));
    }
}

TEST_F(RemoteCopyFtp, failuresLeaveNoTemporaryFileAndNameTheirCause) {
    tree->write("s.txt", "abc");
    // The source is fetched first; the missing destination session is found only then.
    const std::string lost = fresh_id("r2r");
    tree->write("ignored.txt", "x");
    fs::create_directories(work_ / "f");
    {
        std::ofstream out(work_ / "f/one.txt");
        out << "one";
    }
    EXPECT_EQ(copy(lost, ftp_id_, "nope", on_ftp("f/one.txt"), "/x/one.txt").error(),
              "Destination session 'nope' not found");
    EXPECT_TRUE(left_in_staging().empty());
    EXPECT_EQ(shape(lost), (Shape{{0, 0, false}}));

    // A missing source on either side: the fetch's own text, nothing written at the destination.
    const auto from_ftp = copy(fresh_id("r2r"), ftp_id_, id, on_ftp("absent"), tree->path("a.txt"));
    ASSERT_FALSE(from_ftp);
    EXPECT_TRUE(from_ftp.error().starts_with(fmt::format("Failed to retrieve file '{}'", on_ftp("absent"))))
        << from_ftp.error();
    EXPECT_FALSE(fs::exists(tree->path("a.txt")));
    const auto from_ssh = copy(fresh_id("r2r"), id, ftp_id_, tree->path("absent"), on_ftp("b.txt"));
    ASSERT_FALSE(from_ssh);
    EXPECT_TRUE(from_ssh.error().starts_with(fmt::format("Failed to open remote file '{}'", tree->path("absent"))))
        << from_ssh.error();
    EXPECT_FALSE(fs::exists(work_ / "b.txt"));
    EXPECT_TRUE(left_in_staging().empty());

    // Skip with an existing FTP destination (SIZE answers): nothing is copied.
    const std::string skipped = fresh_id("r2r");
    ASSERT_TRUE(copy(skipped, id, ftp_id_, tree->path("s.txt"), on_ftp("f/one.txt"), "skip"));
    EXPECT_EQ(read_file(work_ / "f/one.txt"), "one");
    EXPECT_EQ(shape(skipped), (Shape{{0, 0, false}, {0, 0, true}}));
}

TEST_F(RemoteCopyFtp, anSftpDestinationThatDiesMidwayFailsTheCopyAndLeavesNoTemporaryFile) {
    const auto src = work_ / "large.bin";
    write_pattern(src, 256u << 20, 13);
    ASSERT_EQ(::chown(src.c_str(), ftp_server_->uid(), ftp_server_->gid()), 0);
    const auto dest = tree->path("in/large.bin");
    const std::string transfer_id = fresh_id("r2r");
    auto copying = std::async(std::launch::async, [&] { return copy(transfer_id, ftp_id_, id, src.string(), dest); });
    // The SFTP side is killed once the upload from the temporary file has begun.
    const bool writing = eventually(
        [&] {
            std::error_code ignored;
            return fs::file_size(dest, ignored) > 0 && !ignored;
        },
        std::chrono::seconds(180));
    const std::size_t killed = server->kill_processes_named(sftp_server_name());
    const auto copied = copying.get();
    ASSERT_TRUE(writing);
    ASSERT_GE(killed, 1u);
    ASSERT_FALSE(copied) << "the upload ended before the server was stopped";
    EXPECT_FALSE(copied.error().empty());
    EXPECT_TRUE(progress(transfer_id).size() == 1u) << "no end event after a failure";
    EXPECT_TRUE(left_in_staging().empty()) << fmt::format("{}", fmt::join(left_in_staging(), ", "));

    // The session's next copy opens a new SFTP channel and goes through.
    {
        std::ofstream(work_ / "small.txt") << "small";
    }
    ASSERT_TRUE(copy(fresh_id("r2r"), ftp_id_, id, on_ftp("small.txt"), tree->path("in/small.txt")));
    EXPECT_EQ(read_bytes(tree->path("in/small.txt")), "small");
}

TEST_F(RemoteCopyFtp, theDownloadScanOfAnFtpSessionRunsOverFtp) {
    fs::create_directories(work_ / "docs/sub");
    {
        std::ofstream(work_ / "docs/a.txt") << "aaa";
        std::ofstream(work_ / "docs/sub/b.txt") << "bbbbb";
        std::ofstream(work_ / "docs/node_modules") << "n";
    }
    for (const auto& entry : fs::recursive_directory_iterator(work_))
        static_cast<void>(::chown(entry.path().c_str(), ftp_server_->uid(), ftp_server_->gid()));

    auto tasks = invoke_command(harness, "sftp_crawl_remote_paths", commands::sftp_crawl_remote_paths,
                                Json{{"sessionId", ftp_id_},
                                     {"paths", Json::array({on_ftp("docs")})},
                                     {"targetLocalDir", "/home/u/dl"},
                                     {"ignorePatterns", Json::array({"node_modules"})}});
    ASSERT_TRUE(tasks) << tasks.error();
    std::vector<std::string> pairs;
    for (const auto& t : *tasks) {
        ASSERT_EQ(t.size(), 4u);
        pairs.push_back(fmt::format("{} -> {} ({} bytes)", t["remote_path"].get<std::string>(),
                                    t["local_path"].get<std::string>(), t["size"].get<std::uint64_t>()));
    }
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{on_ftp("docs/a.txt") + " -> /home/u/dl/docs/a.txt (3 bytes)",
                                               on_ftp("docs/sub/b.txt") + " -> /home/u/dl/docs/sub/b.txt (5 bytes)"}));
    const auto events = harness.payloads("sftp:crawl:progress");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), Json::parse(R"({"scan_type":"download","files":0,"directories":0})"));
    EXPECT_EQ(events.back(), Json::parse(R"({"scan_type":"download","files":2,"directories":2})"));

    // A cancel-all stops it with the scan's own text.
    harness.state->cancel_all();
    auto cancelled = invoke_command(harness, "sftp_crawl_remote_paths", commands::sftp_crawl_remote_paths,
                                    Json{{"sessionId", ftp_id_},
                                         {"paths", Json::array({on_ftp("docs")})},
                                         {"targetLocalDir", "/dl"},
                                         {"ignorePatterns", nullptr}});
    harness.state->reset_cancel_all();
    EXPECT_EQ(cancelled.error(), "Download crawl cancelled by user");
}

// The bytes as the scripted server's JSON config carries them: each byte one code point, which the
// server turns back into bytes.
std::string as_config_text(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// Staged copies with the scripted FTP server on one side and the real sshd on the other.
class RemoteCopyFakeFtp : public StagedRouteTest {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_FAKE_FTP();
        StagedRouteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (int i = 0; i < 200'000; ++i) content_ += "ab\r\n\0\xff\x80z"[i % 8];
    }

    // Starts the server with `config` (the start folder added) and connects to it.
    void start(Json config) {
        config["start_dir"] = "/home/u";
        auto started = FakeFtpServer::start(std::move(config));
        ASSERT_TRUE(started.ok()) << started.error();
        ftp_server_ = std::move(*started);
        connect_ftp(ftp_server_->port(), "u", "p", false);
    }

    std::vector<ProgressStep> shape(const std::string& transfer_id) { return steps(transfer_id); }

    // Bytes in the staged copy's temporary files while they are being filled.
    [[nodiscard]] std::uintmax_t staged_bytes() const {
        std::uintmax_t bytes = 0;
        std::error_code ignored;
        for (const auto& name : left_in_staging()) {
            for (const auto& entry : fs::recursive_directory_iterator(name, ignored)) {
                if (entry.is_regular_file(ignored)) bytes += entry.file_size(ignored);
            }
        }
        return bytes;
    }
    [[nodiscard]] std::size_t sent(std::string_view word) const {
        std::size_t n = 0;
        for (const auto& line : ftp_server_->commands()) {
            const auto text = line.substr(line.find(' ') + 1);
            if (text.starts_with(word)) ++n;
        }
        return n;
    }

    std::unique_ptr<FakeFtpServer> ftp_server_;
    std::string content_;
};

TEST_F(RemoteCopyFakeFtp, aDownloadDroppedMidwayIsFetchedAgainWholeOrFailsLeavingNothing) {
    struct Case {
        std::string name;
        bool let_back_in;
    };
    for (const Case& c : {Case{"dropped, fetched again", true}, Case{"dropped, not let back in", false}}) {
        SCOPED_TRACE(c.name);
        Json config;
        config["files"] = Json::object({{"/home/u/f.bin", as_config_text(content_)}});
        config["drop_during_retr"] = true;  // half of the file, then both connections close
        if (!c.let_back_in) config["refuse_after_first"] = true;
        ASSERT_NO_FATAL_FAILURE(start(config));
        const auto dest = tree->path(fmt::format("in/{}.bin", c.let_back_in ? "whole" : "none"));
        const std::string transfer_id = fresh_id("r2r");
        const auto copied = copy(transfer_id, ftp_id_, id, "/home/u/f.bin", dest);
        if (c.let_back_in) {
            ASSERT_TRUE(copied) << copied.error();
            // The second RETR's bytes replace the first one's half, not follow it.
            EXPECT_EQ(read_bytes(dest), content_);
            EXPECT_EQ(shape(transfer_id), (Shape{{0, 0, false}, {content_.size(), content_.size(), true}}));
        } else {
            ASSERT_FALSE(copied);
            EXPECT_TRUE(copied.error().starts_with("Failed to finalize FTP download: Connection error: "))
                << copied.error();
            EXPECT_FALSE(fs::exists(dest)) << "nothing is sent to the destination";
            EXPECT_EQ(shape(transfer_id), (Shape{{0, 0, false}}));
        }
        EXPECT_TRUE(left_in_staging().empty()) << fmt::format("{}", fmt::join(left_in_staging(), ", "));
    }
}

TEST_F(RemoteCopyFakeFtp, anUploadTheServerGivesUpOnNamesItsReplyAndLeavesNoTemporaryFile) {
    Json config;
    config["stor_fails_with"] = "451 Local error: disk full";
    ASSERT_NO_FATAL_FAILURE(start(config));
    const auto src = tree->write("up.bin", content_);
    const std::string transfer_id = fresh_id("r2r");
    const auto copied = copy(transfer_id, id, ftp_id_, src, "/home/u/up.bin");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Failed to upload file '/home/u/up.bin': Invalid response: [451] 451 Local error: disk full");
    EXPECT_EQ(shape(transfer_id), (Shape{{0, 0, false}}));
    EXPECT_TRUE(left_in_staging().empty()) << fmt::format("{}", fmt::join(left_in_staging(), ", "));
}

TEST_F(RemoteCopyFakeFtp, anSftpSourceThatDiesMidwaySendsNothingToTheFtpSide) {
    ASSERT_NO_FATAL_FAILURE(start(Json::object()));
    const std::string src = tree->path("large.bin");
    write_pattern(src, 256u << 20, 11);
    tree->own(src);
    const std::string transfer_id = fresh_id("r2r");
    auto copying = std::async(std::launch::async, [&] { return copy(transfer_id, id, ftp_id_, src, "/home/u/large.bin"); });
    // Killed once the temporary file is being filled.
    const bool filling = eventually([&] { return staged_bytes() > 0; }, std::chrono::seconds(120));
    const std::size_t killed = server->kill_processes_named(sftp_server_name());
    const auto copied = copying.get();
    ASSERT_TRUE(filling);
    ASSERT_GE(killed, 1u);
    ASSERT_FALSE(copied) << "the download ended before the server was stopped";
    EXPECT_FALSE(copied.error().empty());
    EXPECT_EQ(sent("STOR"), 0u) << "nothing is uploaded";
    EXPECT_EQ(shape(transfer_id), (Shape{{0, 0, false}}));
    EXPECT_TRUE(left_in_staging().empty()) << fmt::format("{}", fmt::join(left_in_staging(), ", "));

    // The session's next copy opens a new SFTP channel and goes through.
    const auto small = tree->write("small.bin", "small");
    const auto next = copy(fresh_id("r2r"), id, ftp_id_, small, "/home/u/small.bin");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(sent("STOR"), 1u);
}

}  // namespace
}  // namespace velmoxia::testing
