// The FTP session against the scripted fake server: command sequences, refusals, the retry rule,
// time limits and what never reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "ftp/errors.h"
#include "ftp/session.h"
#include "support/fake_sessions.h"
#include "support/ftp_harness.h"
#include "support/ssh_session_rig.h"
#include "remote/ftp_files.h"
#include "base/log.h"

namespace velmoxia::testing {
namespace {

using ftp::FtpSession;

// The lines connection `n` sent, without the connection number.
std::vector<std::string> sent_on(const FakeFtpServer& server, int n) {
    std::vector<std::string> lines;
    // The blank belongs to the prefix: without it, connection 1 would also collect the lines of
    // connections 10 to 19, since "10 USER bob" starts with "1" too. The search starts and may
    // match only at position 0, so a number inside an argument does not count.
    const std::string prefix = std::to_string(n) + " ";
    for (const auto& line : server.commands())
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    return lines;
}

// A connection counts from its first command on; one that was opened but sent nothing reads as
// absent. The tests ask about connection 2 to learn whether the session reconnected.
bool any_connection(const FakeFtpServer& server, int n) { return !sent_on(server, n).empty(); }

// The smallest script a login needs. Each test changes its own copy, so a key set in one test does
// not reach another.
Json base_config() {
    Json config = Json::object();
    config["start_dir"] = "/home/u";
    return config;
}

// Each test starts its own server and opens its own sessions, so command counts and connection
// numbers start afresh. The harness member waits for the asynchronous results and holds the state
// in which sessions are registered.
class FtpFake : public ::testing::Test {
  protected:
    // This may skip the test, which is why FtpFakeTls::SetUp asks IsSkipped() after calling it.
    void SetUp() override { VELMOXIA_REQUIRE_FAKE_FTP(); }

    // ADD_FAILURE and a null pointer stand where an ASSERT would, because the ASSERT macros return
    // void and cannot be used in a function that returns a value. The failure does not end the
    // test by itself, so callers must check the pointer before using it.
    std::unique_ptr<FakeFtpServer> start(Json config) {
        auto server = FakeFtpServer::start(std::move(config));
        if (!server) {
            ADD_FAILURE() << server.error();
            return nullptr;
        }
        return std::move(*server);
    }

    FtpHarness h;
};

TEST_F(FtpFake, loginSendsUserPassTypeIAndPwdGivesTheStartFolder) {
    auto server = start(base_config());
    ASSERT_TRUE(server);
    auto session = open_session(settings_for(server->port(), "bob", "s3cret", false));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->current_dir(), "/home/u");
    // The whole list is compared, so an extra command or a changed order fails as well.
    EXPECT_EQ(sent_on(*server, 1), (std::vector<std::string>{"USER bob", "PASS s3cret", "TYPE I", "PWD"}));
}

TEST_F(FtpFake, anEmptyPasswordIsSentAsPassAndNothing_and230SkipsPass) {
    auto server = start(base_config());
    ASSERT_TRUE(server);
    auto settings = settings_for(server->port(), "bob", "", false);
    // The password is cleared altogether, so the login below runs with none set. PASS must still
    // go out, because the server waits for it after USER.
    settings.password.reset();
    ASSERT_TRUE(open_session(settings));
    // Index 1 is the line after USER, and the blank after PASS must stay. at() throws if the login
    // stopped earlier, where operator[] would read past the end.
    EXPECT_EQ(sent_on(*server, 1).at(1), "PASS ");

    auto config = base_config();
    // The server answers USER with 230, which already means logged in. The password "x" given
    // below must then not appear among the commands at all.
    config["user_230"] = true;
    auto open_server = start(config);
    ASSERT_TRUE(open_server);
    ASSERT_TRUE(open_session(settings_for(open_server->port(), "anon", "x", false)));
    EXPECT_EQ(sent_on(*open_server, 1), (std::vector<std::string>{"USER anon", "TYPE I", "PWD"}));
}

TEST_F(FtpFake, aPwdWithoutQuotesOrAFailingPwdStartsAtRoot) {
    // A PWD reply without quotes gives no path to read, and a refused one gives no reply to read
    // it from. Neither may fail the login; both fall back to "/", although the script's start
    // folder is "/home/u".
    for (const char* style : {"unquoted", "fail"}) {
        auto config = base_config();
        config["pwd"] = style;
        auto server = start(config);
        ASSERT_TRUE(server);
        auto session = open_session(settings_for(server->port(), "u", "p", false));
        ASSERT_TRUE(session);
        EXPECT_EQ(session->current_dir(), "/") << style;
    }
}

TEST_F(FtpFake, controlBytesInAnArgumentAreRefusedBeforeAnythingIsSent) {
    auto config = base_config();
    config["files"] = Json::object({{"/a", "x"}});
    auto server = start(config);
    ASSERT_TRUE(server);
    auto session = open_session(settings_for(server->port(), "u", "p", false));
    ASSERT_TRUE(session);
    // Counted after the login, so the comparison at the end covers just the four refused calls.
    const auto before = server->commands().size();
    // Sent as it stands, the CR LF would end the RETR line and the server would take the rest as a
    // DELE command of its own.
    auto read = h.await(session->read_file_binary("/a\r\nDELE /etc/passwd"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "Failed to retrieve file '/a\r\nDELE /etc/passwd': Invalid path: contains control characters");
    // The length is given because a string built from the bare literal would stop at the NUL and
    // be the harmless "/b". With 4 the bytes are '/', 'b', NUL and 'c'.
    auto renamed = h.await(session->rename("/a", std::string("/b\0c", 4)));
    ASSERT_FALSE(renamed.ok());
    auto chmod = h.await(session->set_permissions("/a\nb", 0644));
    // set_permissions hands on the bare refusal, while the read above puts its own "Failed to
    // retrieve file" text in front.
    EXPECT_EQ(chmod.error(), "Invalid path: contains control characters");
    auto made = h.await(session->create_file("x\ny", true));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(server->commands().size(), before);
}

// Every operation that sends more than one command checks all its paths first: a folder chain would
// otherwise send the MKDs before the bad part, a copy its RETR, a recursive removal its PWD. A
// refusal sends nothing, so it needs no reconnect: the session stays on its one connection.
TEST_F(FtpFake, controlBytesInAnyPathOfAnyOperationSendNothingAndCostNoReconnect) {
    auto config = base_config();
    config["files"] = Json::object({{"/a", "x"}});
    auto server = start(config);
    ASSERT_TRUE(server);
    auto session = open_session(settings_for(server->port(), "u", "p", false));
    ASSERT_TRUE(session);
    // The commands among the cases find the session by its id in this registry; the direct calls
    // use the pointer.
    h.await(h.state->add_ftp_session(session));
    TempDir local;
    const auto source = local.path() / "up.txt";
    std::ofstream(source) << "up";
    const std::string bad = "/ok/x\r\nDELE /etc/passwd";
    // A lone LF is tried as well as CR LF, so a check that looked for the pair alone would fail
    // here.
    const std::string lf = "/ok/x\ny";

    struct Case {
        std::string what;
        std::function<Result<void>()> run;
    };
    // The operations return different value types. Dropping the value and keeping the error text
    // lets all of them share the one function type in Case.
    const auto as_void = [](const auto& result) { return result.ok() ? Result<void>{} : fail(result.error()); };
    // The body is taken by value, so adding the session id does not touch the caller's object.
    const auto command = [&](std::string_view name, Json body) {
        body["sessionId"] = session->id();
        return as_void(h.call(name, body));
    };
    // The good parts are chosen so that only the bad path can be the cause: "/a" exists for the
    // copy and the move, and the upload's local source exists. In "create folders" the good
    // "/fine" comes first, so checking each path just before its own MKD would already have sent
    // one command.
    const std::vector<Case> cases = {
        {"list", [&] { return as_void(h.await(session->list_dir(bad))); }},
        {"remove a folder", [&] { return h.await(session->remove_dir(lf)); }},
        {"size", [&] { return as_void(h.await(session->file_size(bad))); }},
        {"download", [&] { return h.await(remote::ftp_download_to_local_file(session, bad, (local.path() / "d").string())); }},
        {"upload", [&] { return h.await(remote::ftp_upload_from_local_file(session, source.string(), lf)); }},
        {"copy to a bad destination", [&] { return h.await(remote::ftp_copy_file(session, "/a", bad)); }},
        {"create a folder", [&] { return command("sftp_create_remote_dir", {{"path", lf}}); }},
        {"create folders", [&] { return command("sftp_batch_create_remote_dirs", {{"paths", Json::array({"/fine", lf})}}); }},
        {"checksum", [&] { return command("sftp_calculate_remote_checksum", {{"path", bad}, {"algorithm", "md5"}}); }},
        {"move", [&] { return command("sftp_move_remote_paths", {{"paths", Json::array({"/a"})}, {"targetDir", lf}}); }},
        {"upload transfer", [&] {
             return command("sftp_upload", {{"transferId", "ul-lf"}, {"localPath", source.string()}, {"remotePath", lf}});
         }},
        {"download transfer", [&] {
             return command("sftp_download",
                            {{"transferId", "dl-lf"}, {"remotePath", bad}, {"localPath", (local.path() / "t").string()}});
         }},
    };
    const auto before = server->commands().size();
    for (const auto& c : cases) {
        const auto outcome = c.run();
        ASSERT_FALSE(outcome.ok()) << c.what;
        EXPECT_NE(outcome.error().find("Invalid path: contains control characters"), std::string::npos)
            << c.what << ": " << outcome.error();
        // Compared after each case and not once at the end, so a failure names the operation and
        // the last command sent.
        EXPECT_EQ(server->commands().size(), before) << c.what << " sent: " << server->commands().back();
    }
    EXPECT_FALSE(any_connection(*server, 2));
    // The refusal must also come before the local side is touched: neither download may leave an
    // empty target file behind.
    EXPECT_FALSE(std::filesystem::exists(local.path() / "d"));
    EXPECT_FALSE(std::filesystem::exists(local.path() / "t"));
    // The same session goes on working.
    auto size = h.await(session->file_size("/a"));
    ASSERT_TRUE(size.ok()) << size.error();
    // The file "/a" holds the single byte "x".
    EXPECT_EQ(*size, 1u);
}

TEST_F(FtpFake, pasvNamingAnotherHostStillConnectsToTheControlPeer) {
    auto config = base_config();
    config["pasv_host"] = "10,255,255,1";
    // Some servers leave out the parentheses around the six numbers, so the reply must be readable
    // without them.
    config["pasv_parentheses"] = false;
    config["listing"] = Json::object({{"/home/u", Json::array({"-rw-r--r-- 1 u g 5 Jan 01 12:00 a b"})}});
    auto server = start(config);
    ASSERT_TRUE(server);
    auto session = open_session(settings_for(server->port(), "u", "p", false));
    ASSERT_TRUE(session);
    auto listing = h.await(session->list_dir(""));
    ASSERT_TRUE(listing.ok()) << listing.error();
    ASSERT_EQ(listing->entries.size(), 1u);
    // The name contains a blank, so it has to be read to the end of the line and not to the next
    // gap.
    EXPECT_EQ(listing->entries[0].path, "/home/u/a b");
    // Right after login an empty path lists where the server is: PWD, PASV, LIST, no CWD.
    const auto sent = sent_on(*server, 1);
    // The PWD here is the last command of the login. PASV following it directly shows that no CWD
    // came between. Stepping back three from the end is valid because the login alone sends four
    // commands.
    EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
              (std::vector<std::string>{"PWD", "PASV", "LIST"}));
}

TEST_F(FtpFake, dosListingsAreReadAndSortedFoldersFirst) {
    auto config = base_config();
    // The lines are deliberately out of order, with a file first and the only folder third.
    config["listing"] = Json::object({{"/home/u", Json::array({"01-15-24  10:30AM            1234 b.txt",
                                                               "01-15-24  10:30AM            1 A",
                                                               "01-15-24  10:30AM       <DIR>          z",
                                                               "01-15-24  10:30AM            1 a"})}});
    auto server = start(config);
    ASSERT_TRUE(server);
    auto session = open_session(settings_for(server->port(), "u", "p", false));
    ASSERT_TRUE(session);
    auto listing = h.await(remote::ftp_list_dir(session, "/home/u"));
    ASSERT_TRUE(listing.ok()) << listing.error();
    std::vector<std::string> names;
    for (const auto& entry : listing->entries) names.push_back(entry.name);
    // By name "z" would come last; it leads because it is a folder. The files then follow as A, a,
    // b.txt, although b.txt came first in the listing.
    EXPECT_EQ(names, (std::vector<std::string>{"z", "A", "a", "b.txt"}));
}

TEST_F(FtpFake, aDroppedConnectionIsReconnectedAndTheReadRetriedOnce) {
    auto config = base_config();
    config["files"] = Json::object({{"/f", "0123456789"}});
    // The server breaks the connection while it is sending the file, so the failure shows up in
    // the middle of the transfer and not at the command.
    config["drop_during_retr"] = true;
    auto server = start(config);
    ASSERT_TRUE(server);
    auto session = open_session(settings_for(server->port(), "u", "p", false));
    ASSERT_TRUE(session);
    auto read = h.await(session->read_file_binary("/f"));
    ASSERT_TRUE(read.ok()) << read.error();
    // The ten bytes must be there exactly once: anything received before the break has to be
    // dropped, not kept in front of the second transfer.
    EXPECT_EQ(*read, "0123456789");
    const auto second = sent_on(*server, 2);
    ASSERT_FALSE(second.empty());
    // On the new connection the login and the return to the folder come first, and the repeated
    // RETR is the last thing sent.
    EXPECT_EQ(second.back(), "RETR /f");
    // The reconnect goes back to the remembered folder.
    EXPECT_NE(std::find(second.begin(), second.end(), "CWD /home/u"), second.end());
}

TEST_F(FtpFake, aRefusalIsNotRetried_a421Is) {
    auto config = base_config();
    auto server = start(config);
    ASSERT_TRUE(server);
    auto session = open_session(settings_for(server->port(), "u", "p", false));
    ASSERT_TRUE(session);
    // A 550 is the server's answer and not a lost connection. Asking again would bring the same
    // answer, so no second connection may appear.
    auto read = h.await(session->read_file_binary("/missing"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "Failed to retrieve file '/missing': Invalid response: [550] 550 No such file");
    EXPECT_FALSE(any_connection(*server, 2));

    auto timeout_config = base_config();
    // 421 means that the server is closing the control connection. Though it arrives as an
    // ordinary reply, it has to be handled like a drop: reconnect and repeat the LIST.
    timeout_config["reply_421_on"] = "LIST";
    auto timeout_server = start(timeout_config);
    ASSERT_TRUE(timeout_server);
    auto second = open_session(settings_for(timeout_server->port(), "u", "p", false));
    ASSERT_TRUE(second);
    auto listing = h.await(second->list_dir("/home/u"));
    EXPECT_TRUE(listing.ok()) << listing.error();
    EXPECT_TRUE(any_connection(*timeout_server, 2));
}

TEST_F(FtpFake, aFailedReconnectGivesTheFirstError) {
    auto config = base_config();
    config["files"] = Json::object({{"/f", "0123456789"}});
    config["drop_during_retr"] = true;
    // Later connections are refused, so the retry cannot even log in. The caller must then see why
    // the read failed, not why the reconnect did.
    config["refuse_after_first"] = true;
    auto server = start(config);
    ASSERT_TRUE(server);
    auto session = open_session(settings_for(server->port(), "u", "p", false));
    ASSERT_TRUE(session);
    auto read = h.await(session->read_file_binary("/f"));
    ASSERT_FALSE(read.ok());
    // Only the start is compared, because the words after "Connection error:" depend on how the
    // break was noticed.
    EXPECT_EQ(read.error().rfind("Failed to read file '/f': Connection error:", 0), 0u) << read.error();
}

TEST_F(FtpFake, aSilentServerTimesOut) {
    auto config = base_config();
    config["silent"] = true;
    auto server = start(config);
    ASSERT_TRUE(server);
    auto settings = settings_for(server->port(), "u", "p", false);
    // Shortened so that the test does not wait out the normal reply limit.
    settings.timeouts.reply = std::chrono::milliseconds(300);
    auto connected = h.await(FtpSession::connect(settings));
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(),
              fmt::format("Failed to connect to FTP server 127.0.0.1:{}: Connection error: waiting for the "
                          "server's reply timed out",
                          server->port()));
    // The check gets the complete message, so it has to recognise the connection error behind the
    // "Failed to connect" text in front of it.
    EXPECT_TRUE(ftp::is_connection_error(connected.error()));
}

// ssh_disconnect takes the session out of the registry at once and closes it outside the registry
// lock: while its QUIT waits for the server, the session list and the other session answer.
TEST_F(FtpFake, disconnectRemovesTheSessionAtOnceAndAnswersWhenItsQuitIsDone) {
    TempDir dir;
    // The file does not exist yet. The server holds back its answer to QUIT until the test creates
    // it further down, so the test decides how long the disconnect hangs.
    const auto release = dir.path() / "release";
    auto config = base_config();
    config["hold_replies"] = Json::object({{"QUIT", release.string()}});
    auto server = start(config);
    ASSERT_TRUE(server);
    // Opened first, so this session is connection 1; the search for "1 QUIT" below relies on that
    // order.
    auto leaving = open_session(settings_for(server->port(), "u", "p", false));
    auto staying_settings = settings_for(server->port(), "u", "p", false);
    staying_settings.id = "ftp-staying";
    auto staying = open_session(staying_settings);
    ASSERT_TRUE(leaving && staying);
    h.await(h.state->add_ftp_session(leaving));
    h.await(h.state->add_ftp_session(staying));

    // The call returns only after the QUIT is answered, so it needs a thread of its own while the
    // test goes on looking at the registry.
    auto disconnecting = std::async(std::launch::async, [&] {
        return h.call("ssh_disconnect", Json::object({{"sessionId", leaving->id()}}));
    });
    // Waiting until the server has the QUIT puts the disconnect in its held state. Without this
    // the list below could be read before the disconnect had begun.
    ASSERT_TRUE(eventually([&] {
        const auto sent = server->commands();
        return std::find(sent.begin(), sent.end(), "1 QUIT") != sent.end();
    }, std::chrono::seconds(60)));
    auto listed = h.call("ssh_list_sessions", Json::object());
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u) << listed->dump();
    EXPECT_EQ((*listed)[0]["session_id"], "ftp-staying");
    auto other = h.call("sftp_list_remote", Json::object({{"sessionId", "ftp-staying"}, {"path", "/home/u"}}));
    EXPECT_TRUE(other.ok()) << other.error();
    // The QUIT is still unanswered, so the disconnect is too.
    EXPECT_EQ(disconnecting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    std::ofstream(release) << "go";
    auto gone = disconnecting.get();
    ASSERT_TRUE(gone.ok()) << gone.error();
    EXPECT_EQ(*gone, Json(nullptr));
    // Disconnecting an id that is already gone succeeds, so a caller may repeat the command.
    auto again = h.call("ssh_disconnect", Json::object({{"sessionId", leaving->id()}}));
    EXPECT_TRUE(again.ok());
}

// Whatever the server answers to QUIT, the disconnect succeeds; only a farewell that could not run
// at all is reported, and the session is gone all the same.
TEST_F(FtpFake, aRefusedQuitStillDisconnects_aFailedFarewellIsReported) {
    auto config = base_config();
    config["refuse"] = Json::object({{"QUIT", "500 not now"}});
    auto server = start(config);
    ASSERT_TRUE(server);
    auto session = open_session(settings_for(server->port(), "u", "p", false));
    ASSERT_TRUE(session);
    h.await(h.state->add_ftp_session(session));
    auto gone = h.call("ssh_disconnect", Json::object({{"sessionId", session->id()}}));
    ASSERT_TRUE(gone.ok()) << gone.error();
    EXPECT_EQ(sent_on(*server, 1).back(), "QUIT");

    // A fake session object with no server behind it takes the place of a real one, since its
    // close can be made to fail outright, which no answer to QUIT does.
    auto stand_in = std::make_shared<FakeFtpSession>("ftp-failing", "127.0.0.1", 21, "u", false);
    stand_in->behaviour.fail = true;
    h.await(h.state->add_ftp_session(stand_in));
    auto failed = h.call("ssh_disconnect", Json::object({{"sessionId", "ftp-failing"}}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Failed to close FTP session: the blocking pool is gone");
    // The close is tried once and not repeated, and the list below is empty in spite of the
    // failure.
    EXPECT_EQ(stand_in->close_calls.load(), 1);
    EXPECT_TRUE(h.call("ssh_list_sessions", Json::object())->empty());
}

// Adds a test certificate authority whose server certificate the fake server presents and whose
// root the client is told to trust.
class FtpFakeTls : public FtpFake {
  protected:
    void SetUp() override {
        FtpFake::SetUp();
        // A skip in the base SetUp returns from that function only, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        auto made = TestCa::make(dir_.path(), "fake");
        ASSERT_TRUE(made.ok()) << made.error();
        ca_ = *made;
        // OpenSSL takes its default trusted roots from this variable, so it must be set before a
        // session opens. env_ is declared after dir_ and is therefore destroyed before the folder
        // that holds the file.
        env_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", ca_.ca_pem.string());
    }

    Json tls_config() {
        auto config = base_config();
        config["cert"] = ca_.server_pem.string();
        config["key"] = ca_.server_key.string();
        return config;
    }

    TempDir dir_;
    TestCa ca_;
    std::unique_ptr<ScopedEnv> env_;
};

TEST_F(FtpFakeTls, aRefusedAuthTlsFailsWithTheAdviceOnConnectAndWithoutItOnReconnect) {
    auto config = tls_config();
    config["auth_refused"] = true;
    auto server = start(config);
    ASSERT_TRUE(server);
    auto connected = h.await(FtpSession::connect(settings_for(server->port(), "u", "p", true)));
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(),
              "Failed to establish TLS encryption (FTPS): Invalid response: [500] 500 AUTH not understood. If "
              "this server does not support TLS/FTPS, try connecting with 'FTP (Plain)' protocol.");

    auto later = tls_config();
    // With "later" the first AUTH TLS is accepted and the following ones are refused, so the
    // session opens normally and fails on its reconnect. The advice to try plain FTP is left out
    // there, as TLS has already worked with this server.
    later["auth_refused"] = "later";
    auto later_server = start(later);
    ASSERT_TRUE(later_server);
    auto session = open_session(settings_for(later_server->port(), "u", "p", true));
    ASSERT_TRUE(session);
    auto reconnected = h.await(session->reconnect());
    ASSERT_FALSE(reconnected.ok());
    EXPECT_EQ(reconnected.error(),
              "Failed to establish TLS encryption (FTPS): Invalid response: [500] 500 AUTH not understood");
}

TEST_F(FtpFakeTls, aTls13OnlyServerFailsAtTheTlsStep) {
    auto config = tls_config();
    // The client must fail in the handshake here, not fall back to an unencrypted login.
    config["tls13_only"] = true;
    auto server = start(config);
    ASSERT_TRUE(server);
    auto connected = h.await(FtpSession::connect(settings_for(server->port(), "u", "p", true)));
    ASSERT_FALSE(connected.ok());
    // What follows this prefix comes from the TLS library, so only the start and the closing
    // advice are compared.
    EXPECT_EQ(connected.error().rfind("Failed to establish TLS encryption (FTPS): Secure error: ", 0), 0u)
        << connected.error();
    EXPECT_NE(connected.error().find("try connecting with 'FTP (Plain)' protocol."), std::string::npos);
}

TEST_F(FtpFakeTls, theWholeSessionLogNeverHoldsThePassword) {
    TempDir logs;
    auto facility = std::make_shared<log::Facility>(logs.path(), nullptr);
    ASSERT_TRUE(facility->start().ok());
    // Installed before the session opens, so that the login is logged too, and removed again
    // before the file is read.
    log::install(facility);
    auto config = tls_config();
    config["files"] = Json::object({{"/f", "abc"}});
    auto server = start(config);
    ASSERT_TRUE(server);
    // A text that would not occur in the log by chance, so finding it can only mean that the
    // password was written.
    const std::string password = "pw-Zq81-never-logged";
    auto session = open_session(settings_for(server->port(), "u", password, true));
    ASSERT_TRUE(session);
    // The reconnect logs in again, which gives the password a second chance to reach the log.
    EXPECT_TRUE(h.await(session->reconnect()).ok());
    EXPECT_TRUE(h.await(session->read_file_binary("/f")).ok());
    log::install(nullptr);
    std::ifstream in(facility->file_path());
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // These two finds prove that the login was really logged. On an empty log the search for the
    // password would pass without showing anything.
    EXPECT_NE(text.find("CC OUT: PASS"), std::string::npos) << text;
    EXPECT_NE(text.find("CC IN: 230 Logged in"), std::string::npos);
    EXPECT_EQ(text.find(password), std::string::npos);
}

}  // namespace
}  // namespace velmoxia::testing
