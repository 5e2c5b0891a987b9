// The FTP session and "ftp_connect" against vsftpd, proftpd and pure-ftpd, plain and with explicit
// TLS, results checked on the server's disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ftp/session.h"
#include "remote/ftp_files.h"
#include "support/ftp_harness.h"
#include "support/temp_tree.h"
#include "util/ids.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;
using ftp::FtpSession;

std::string slurp(const fs::path& path) { return read_file(path); }

// Binary mode writes the bytes unchanged, and an existing file is replaced. The stream is closed
// on return, so the content is in the file before the caller goes on.
void spit(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Computed here with OpenSSL, apart from the session's own checksum code, so the two can be
// compared. Two digits per byte keep leading zeros: the byte 10 becomes "0a", and the 32 bytes
// give 64 digits.
std::string sha256_hex(std::string_view bytes) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), value, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", value[i]);
    return hex;
}

// Runs every test once per server variant, that is, a kind of server with or without TLS. The
// servers work on the local disk, so a test acts through FTP and checks the result directly in the
// file system, or prepares files there and reads them through FTP.
class FtpReal : public ::testing::TestWithParam<FtpVariant> {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_FTP(GetParam().kind);
        auto made = TestCa::make(ca_dir_.path(), "real");
        ASSERT_TRUE(made.ok()) << made.error();
        ca_ = *made;
        // Set before any session opens, so that the client trusts the authority that the server is
        // started with.
        env_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", ca_.ca_pem.string());
        auto started = FtpServer::start(GetParam().kind, ca_);
        ASSERT_TRUE(started.ok()) << started.error();
        server_ = std::move(*started);
        // A private folder in the account's home, owned by the account so the server may write.
        auto work = server_->make_work_dir("ftp");
        ASSERT_TRUE(work.ok()) << work.error();
        work_ = *work;
        uid_ = server_->uid();
        gid_ = server_->gid();
    }

    void TearDown() override {
        std::error_code ignored;
        // work_ is still empty when SetUp was skipped or failed early, and TearDown runs even
        // then. The error_code form keeps a failed removal from throwing.
        if (!work_.empty()) fs::remove_all(work_, ignored);
    }

    // A file or folder below the work folder, owned by the account.
    fs::path put(const std::string& relative, std::string_view bytes) {
        const auto path = work_ / relative;
        spit(path, bytes);
        // The test may run as another user than the FTP account, and the server could then not
        // change the file. The parent folder must already exist, since put does not create it.
        static_cast<void>(::chown(path.c_str(), uid_, gid_));
        return path;
    }
    // Missing parents are created too, but the owner changes only for the last folder.
    fs::path folder(const std::string& relative) {
        const auto path = work_ / relative;
        fs::create_directories(path);
        static_cast<void>(::chown(path.c_str(), uid_, gid_));
        return path;
    }
    // The server sees the same absolute paths as the test, so a path on disk serves as the remote
    // path without translation.
    [[nodiscard]] std::string remote(const std::string& relative) const { return (work_ / relative).string(); }

    // Each call logs in anew and so starts in the account's home folder, not where an earlier
    // session was.
    std::shared_ptr<FtpSession> session() {
        return open_session(settings_for(server_->port(), server_->user(), server_->password(), GetParam().secure));
    }

    FtpHarness h;
    TempDir ca_dir_;
    TestCa ca_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<FtpServer> server_;
    fs::path work_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_P(FtpReal, ftpConnectRegistersListsAndDisconnects) {
    Json body = Json::object({{"host", "127.0.0.1"},
                              {"port", server_->port()},
                              {"username", server_->user()},
                              {"password", server_->password()},
                              {"secure", GetParam().secure}});
    auto id = h.call("ftp_connect", body);
    ASSERT_TRUE(id.ok()) << id.error() << "\n" << server_->log();
    const std::string text = id->get<std::string>();
    EXPECT_EQ(text.rfind("ftp-", 0), 0u);
    // 4 characters for "ftp-" and 36 for the rest, the length of a UUID written as text.
    EXPECT_EQ(text.size(), 40u);
    // The messages are compared as a whole list, so their order counts and none may be missing or
    // added.
    EXPECT_EQ(h.connect_log(),
              (std::vector<std::string>{
                  fmt::format("Connecting to {} server at 127.0.0.1:{}...", GetParam().secure ? "FTPS" : "FTP",
                              server_->port()),
                  fmt::format("Authenticating as '{}'...", server_->user()),
                  "FTP authentication successful. Session ready."}));
    auto listed = h.call("ssh_list_sessions", Json::object());
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["session_id"], text);
    EXPECT_EQ((*listed)[0]["protocol"], GetParam().secure ? "ftps" : "ftp");
    EXPECT_EQ((*listed)[0]["port"], server_->port());

    auto gone = h.call("ssh_disconnect", Json::object({{"sessionId", text}}));
    ASSERT_TRUE(gone.ok());
    EXPECT_TRUE(h.call("ssh_list_sessions", Json::object())->empty());
    // The server's own log is searched for the QUIT only with vsftpd, which writes the command in
    // quotes; for the others the empty session list has to do.
    if (GetParam().kind == FtpServerKind::Vsftpd) {
        EXPECT_NE(server_->log().find("\"QUIT\""), std::string::npos);
    }
}

TEST_P(FtpReal, aWrongPasswordIsAnAuthenticationFailure) {
    auto settings = settings_for(server_->port(), server_->user(), "wrong-password", GetParam().secure);
    auto connected = h.await(FtpSession::connect(settings));
    ASSERT_FALSE(connected.ok());
    // Only the start up to the code 530 is compared, because the text after it differs from server
    // to server.
    EXPECT_EQ(connected.error().rfind(fmt::format("FTP authentication failed for user '{}': Invalid response: [530]",
                                                  server_->user()),
                                      0),
              0u)
        << connected.error();
}

TEST_P(FtpReal, aCertificateFromAnotherCaOrForAnotherNameFailsAtTheTlsStep) {
    if (!GetParam().secure) GTEST_SKIP() << "TLS only";
    TempDir other_dir;
    auto other = TestCa::make(other_dir.path(), "other");
    ASSERT_TRUE(other.ok());
    {
        // Replaces the fixture's setting for this block only. The connections after it need the
        // right authority again, otherwise they would fail for the wrong reason.
        ScopedEnv wrong("SSL_CERT_FILE", other->ca_pem.string());
        auto connected = h.await(FtpSession::connect(settings_for(server_->port(), server_->user(),
                                                                  server_->password(), true)));
        ASSERT_FALSE(connected.ok());
        EXPECT_EQ(connected.error().rfind("Failed to establish TLS encryption (FTPS): Secure error: certificate "
                                          "verify failed",
                                          0),
                  0u)
            << connected.error();
    }
    // "127.1" reaches the same server but is not a name or address the certificate holds.
    auto settings = settings_for(server_->port(), server_->user(), server_->password(), true);
    settings.host = "127.1";
    auto mismatched = h.await(FtpSession::connect(settings));
    ASSERT_FALSE(mismatched.ok());
    EXPECT_NE(mismatched.error().find("certificate verify failed"), std::string::npos) << mismatched.error();
    // The same settings with a name that the certificate does hold. Success here shows that the
    // failure before came from the host name and not from the authority.
    settings.host = "localhost";
    auto by_name = h.await(FtpSession::connect(settings));
    EXPECT_TRUE(by_name.ok()) << by_name.error();
}

TEST_P(FtpReal, listingsGiveEveryNameExactlyAsStored) {
    // Names that a careless parser would spoil: inner double and leading blanks, the " -> " that
    // also separates a link from its target, UTF-8 letters and quotes.
    const std::vector<std::string> names{"plain.txt", "a b", "a  b", " lead", "arrow -> name", "t\xc3\xa9st \xe2\x82\xac",
                                         "quote'\"$x"};
    for (const auto& name : names) put(name, "12345");
    folder("sub");
    const auto old = put("old.txt", "x");
    // Listings in the ls style show a year in place of the time for files older than about six
    // months. At 400 days this entry takes that form, while the fresh files have the other.
    const auto year_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(old, year_ago);
    fs::create_symlink("plain.txt", work_ / "link");
    // lchown changes the link itself; chown would follow it to plain.txt.
    static_cast<void>(::lchown((work_ / "link").c_str(), uid_, gid_));

    auto ftp = session();
    ASSERT_TRUE(ftp);
    auto listing = h.await(remote::ftp_list_dir(ftp, work_.string()));
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ(listing->folder, work_.string());
    // Listing a folder also makes it the session's current one.
    EXPECT_EQ(ftp->current_dir(), work_.string());
    std::set<std::string> seen;
    for (const auto& entry : listing->entries) {
        seen.insert(entry.name);
        EXPECT_EQ(entry.path, (work_ / entry.name).string());
        // The listing leaves the time at 0, even for the file whose date was set above.
        EXPECT_EQ(entry.modified, 0u);
        if (entry.name == "sub") {
            EXPECT_TRUE(entry.is_dir);
        }
        if (entry.name == "link") {
            EXPECT_TRUE(entry.is_symlink);
            EXPECT_EQ(entry.symlink_target, "plain.txt");
        }
        if (entry.name == "plain.txt") {
            EXPECT_EQ(entry.size, 5u);
            EXPECT_EQ(entry.permissions, 0644u);
        }
    }
    // Comparing whole sets catches missing names as well as extra ones such as "." and "..".
    std::set<std::string> expected(names.begin(), names.end());
    expected.insert({"sub", "old.txt", "link"});
    EXPECT_EQ(seen, expected);
    ASSERT_FALSE(listing->entries.empty());
    EXPECT_EQ(listing->entries.front().name, "sub");  // folders first
}

TEST_P(FtpReal, fileOperationsActOnTheNamedItems) {
    auto ftp = session();
    ASSERT_TRUE(ftp);
    // Blank, quotes and dollar sign must reach the server as plain characters. The steps below
    // build on each other: each works on the file as the one before left it.
    const std::string name = "my 'file' $HOME.txt";
    // The content mixes CR LF with a lone LF, which a transfer in text mode could change.
    ASSERT_TRUE(h.await(ftp->write_file_binary(remote(name), "hello\r\nworld\n")).ok());
    EXPECT_EQ(slurp(work_ / name), "hello\r\nworld\n");
    auto read = h.await(ftp->read_file_binary(remote(name)));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "hello\r\nworld\n");
    auto size = h.await(ftp->file_size(remote(name)));
    ASSERT_TRUE(size.ok()) << size.error();
    // 5 letters, CR LF, 5 letters and LF make 13 bytes.
    EXPECT_EQ(*size, 13u);
    EXPECT_EQ(h.await(ftp->check_file_exists(remote(name))), (std::pair<bool, std::uint64_t>{true, 13}));
    EXPECT_FALSE(h.await(ftp->check_file_exists(remote("nope"))).first);

    auto exists = h.await(ftp->create_file(remote(name), false));
    ASSERT_FALSE(exists.ok());
    EXPECT_EQ(exists.error(), fmt::format("File '{}' already exists on remote server", remote(name)));
    // The last argument allows overwriting: with false the existing file is refused, with true it
    // is emptied.
    ASSERT_TRUE(h.await(ftp->create_file(remote(name), true)).ok());
    EXPECT_EQ(fs::file_size(work_ / name), 0u);

    ASSERT_TRUE(h.await(ftp->write_file_binary(remote(name), "abc")).ok());
    ASSERT_TRUE(h.await(ftp->rename(remote(name), remote("renamed $x"))).ok());
    EXPECT_FALSE(fs::exists(work_ / name));
    EXPECT_EQ(slurp(work_ / "renamed $x"), "abc");

    auto sum = h.await(ftp->calculate_checksum(remote("renamed $x"), "sha256"));
    ASSERT_TRUE(sum.ok()) << sum.error();
    EXPECT_EQ(*sum, sha256_hex("abc"));
    // The algorithm name is accepted in any case, here "Md5". The expected value is the published
    // MD5 of "abc".
    auto md5 = h.await(ftp->calculate_checksum(remote("renamed $x"), "Md5"));
    ASSERT_TRUE(md5.ok());
    EXPECT_EQ(*md5, "900150983cd24fb0d6963f7d28e17f72");

    ASSERT_TRUE(h.await(ftp->set_permissions(remote("renamed $x"), 0600)).ok());
    EXPECT_EQ(fs::status(work_ / "renamed $x").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    {
        // The staged copy goes through the temporary folder; a private one shows nothing is left.
        TempDir private_temp;
        ScopedEnv tmpdir("TMPDIR", private_temp.path().string());
        // Neither "deep" nor "deep/er" exists yet, so the copy has to create the folders of its
        // destination.
        ASSERT_TRUE(h.await(remote::ftp_copy_file(ftp, remote("renamed $x"), remote("deep/er/copy of it"))).ok());
        EXPECT_EQ(slurp(work_ / "deep/er/copy of it"), "abc");
        EXPECT_TRUE(fs::is_empty(private_temp.path()));
    }

    // The call gives no result to check, so the disk has to show that the folders were made. The
    // slash at the end must not get in the way.
    h.await(ftp->ensure_dir_recursive(remote("made/a b/c") + "/"));
    EXPECT_TRUE(fs::is_directory(work_ / "made/a b/c"));

    ASSERT_TRUE(h.await(ftp->remove_file(remote("renamed $x"))).ok());
    EXPECT_FALSE(fs::exists(work_ / "renamed $x"));
    auto missing = h.await(ftp->remove_file(remote("renamed $x")));
    EXPECT_EQ(missing.error().rfind("Failed to delete file: Invalid response: [550]", 0), 0u) << missing.error();

    // Now "deep" holds two files in a subfolder and an empty folder beside it. RMD removes only
    // empty folders, so remove_dir must work from the inside out.
    put("deep/er/second", "2");
    folder("deep/empty");
    ASSERT_TRUE(h.await(ftp->remove_dir(remote("deep") + "/")).ok());
    EXPECT_FALSE(fs::exists(work_ / "deep"));

    auto here = h.await(ftp->canonicalize_path("."));
    ASSERT_TRUE(here.ok());
    EXPECT_EQ(*here, server_->home().string());  // remove_dir went back to where it started
    EXPECT_EQ(*h.await(ftp->canonicalize_path("")), server_->home().string());
    // Any other path is the answer as given, blanks included: " . " names an item, not the folder.
    EXPECT_EQ(*h.await(ftp->canonicalize_path(" ./x ")), " ./x ");
    EXPECT_EQ(*h.await(ftp->canonicalize_path(" . ")), " . ");
}

TEST_P(FtpReal, binaryFilesRoundTripByteForByte) {
    std::string all;
    // The counter is an int, as an unsigned char would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // 65537 bytes, one more than 64 KiB. Together with the two shortened copies below, this tests
    // sizes just under, at and just over that limit.
    std::string big(64 * 1024 + 1, '\0');
    // A pattern that does not simply repeat every 256 bytes, so a lost or doubled block shows up.
    // For i = 1 it is 7919 >> 3 = 989, stored as its low byte 221.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    const std::vector<std::string> contents{"",   "\r",       "\n", "\r\n", "a\r\nb\nc\r", all,
                                            big.substr(0, 65535), big.substr(0, 65536), big};
    TempTree local;
    auto ftp = session();
    ASSERT_TRUE(ftp);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const auto source = local.write(fmt::format("up{}", i), contents[i]);
        // The folder "nested" is missing for the first upload, which has to create it, and already
        // there for the others.
        const std::string target = remote(fmt::format("nested/f{}", i));
        auto up = h.await(remote::ftp_upload_from_local_file(ftp, source.string(), target));
        ASSERT_TRUE(up.ok()) << up.error();
        EXPECT_EQ(slurp(target), contents[i]) << i;
        const auto back = local.path(fmt::format("down/{}", i));
        auto down = h.await(remote::ftp_download_to_local_file(ftp, target, back.string()));
        ASSERT_TRUE(down.ok()) << down.error();
        EXPECT_EQ(slurp(back), contents[i]) << i;
    }
    // A refused RETR leaves an existing local file as it was.
    const auto kept = local.write("kept", "old content");
    auto refused = h.await(remote::ftp_download_to_local_file(ftp, remote("absent"), kept.string()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(slurp(kept), "old content");
}

// Every test above runs for each variant, and ftp_variant_name puts the variant into the test's
// name, so a failure shows which server it came from.
INSTANTIATE_TEST_SUITE_P(Servers, FtpReal, ::testing::ValuesIn(every_ftp_variant()), ftp_variant_name);

}  // namespace
}  // namespace velmoxia::testing
