// The remote commands, transfers and the conflict check on an FTP session opened with
// "ftp_connect" on vsftpd, proftpd and pure-ftpd, plain and over explicit TLS: each answer and its
// effect checked on the server's disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/ftp_harness.h"
#include "support/temp_tree.h"
#include "util/ids.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;

// Opens an FTP session through the "ftp_connect" command and then drives it by command name with
// JSON arguments, comparing each answer with what std::filesystem sees in work_. That comparison
// works because the server runs on the same machine, so a remote path is also a local one. SetUp
// must get as far as the session id before a test body can run, since run() puts that id into
// every request it sends. Inside a test the steps build on each other: files and folders made
// early are renamed, copied into, searched or removed later.
class FtpCommands : public ::testing::TestWithParam<FtpVariant> {
  protected:
    void SetUp() override {
        VELMOXIA_REQUIRE_FTP(GetParam().kind);
        auto made = TestCa::make(ca_dir_.path(), "commands");
        ASSERT_TRUE(made.ok()) << made.error();
        // OpenSSL reads its default CA file from SSL_CERT_FILE, so the variable has to be set
        // before the connection is opened. It is held in a member because a local would end with
        // SetUp, before the test body runs.
        env_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", made->ca_pem.string());
        auto started = FtpServer::start(GetParam().kind, *made);
        ASSERT_TRUE(started.ok()) << started.error();
        server_ = std::move(*started);
        auto work = server_->make_work_dir("ftp");
        ASSERT_TRUE(work.ok()) << work.error();
        work_ = *work;
        uid_ = server_->uid();
        gid_ = server_->gid();
        auto id = h.call("ftp_connect", Json::object({{"host", "127.0.0.1"},
                                                      {"port", server_->port()},
                                                      {"username", server_->user()},
                                                      {"password", server_->password()},
                                                      {"secure", GetParam().secure}}));
        ASSERT_TRUE(id.ok()) << id.error();
        id_ = id->get<std::string>();
    }
    void TearDown() override {
        // googletest calls TearDown even when an ASSERT ended SetUp early, so work_ may still be
        // empty here. The error_code overload keeps a failed removal from throwing.
        std::error_code ignored;
        if (!work_.empty()) fs::remove_all(work_, ignored);
    }

    // The body is taken by value, so the session id goes into a copy and replaces any "sessionId"
    // the caller had set. A command without arguments still passes an empty object.
    Result<Json> run(std::string_view name, Json body) {
        body["sessionId"] = id_;
        return h.call(name, body);
    }
    [[nodiscard]] std::string remote(const std::string& name) const { return (work_ / name).string(); }
    // Files written straight to disk belong to the test process; this hands them to the account
    // the server reports. The result is dropped on purpose, so a refused chown shows up later as a
    // failed expectation, not here.
    void own(const fs::path& path) { static_cast<void>(::chown(path.c_str(), uid_, gid_)); }

    FtpHarness h;
    // Members are destroyed in reverse order: the server goes before the environment variable and
    // the CA directory it was started with.
    TempDir ca_dir_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<FtpServer> server_;
    fs::path work_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string id_;
    TempTree local_;
};

TEST_P(FtpCommands, paneCommandsActOnTheServer) {
    // A blank, both kinds of quote and a dollar sign, so a command that splits, quotes or expands
    // the path would miss the file.
    const std::string name = "it's $a \"b\".txt";
    ASSERT_TRUE(run("sftp_write_file_text", {{"path", remote(name)}, {"content", "h\xc3\xa9llo\n"}}).ok());
    EXPECT_EQ(read_file(work_ / name), "h\xc3\xa9llo\n");
    auto text = run("sftp_read_file_text", {{"path", remote(name)}});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "h\xc3\xa9llo\n");

    auto listed = run("sftp_list_remote", {{"path", work_.string()}});
    ASSERT_TRUE(listed.ok()) << listed.error();
    // The answer is a pair: the listed path first, then the array of entries.
    EXPECT_EQ((*listed)[0], work_.string());
    // One entry means that "." and ".." are left out as well. The ASSERT also guards the index
    // used below.
    ASSERT_EQ((*listed)[1].size(), 1u);
    EXPECT_EQ((*listed)[1][0]["name"], name);
    EXPECT_EQ((*listed)[1][0]["modified"], 0);

    EXPECT_EQ(*run("sftp_ping", Json::object()), true);
    auto here = run("sftp_canonicalize_remote", {{"path", "."}});
    ASSERT_TRUE(here.ok());
    EXPECT_EQ(*here, work_.string());  // the listing left the server there

    // Neither "a" nor "a/b c" exists yet, so the command has to create every missing level. The
    // same holds for "x/y" in the batch below, and the later steps need the "x" and "z" made
    // there.
    ASSERT_TRUE(run("sftp_create_remote_dir", {{"path", remote("a/b c/d")}}).ok());
    EXPECT_TRUE(fs::is_directory(work_ / "a/b c/d"));
    ASSERT_TRUE(run("sftp_batch_create_remote_dirs", {{"paths", Json::array({remote("x/y"), remote("z")})}}).ok());
    EXPECT_TRUE(fs::is_directory(work_ / "x/y"));
    auto exists = run("sftp_create_remote_file", {{"path", remote(name)}, {"overwrite", false}});
    EXPECT_EQ(exists.error(), fmt::format("File '{}' already exists on remote server", remote(name)));
    ASSERT_TRUE(run("sftp_create_remote_file", {{"path", remote("empty")}, {"overwrite", true}}).ok());
    EXPECT_TRUE(fs::exists(work_ / "empty"));

    ASSERT_TRUE(run("sftp_rename_remote", {{"oldPath", remote("empty")}, {"newPath", remote("z/moved")}}).ok());
    EXPECT_TRUE(fs::exists(work_ / "z/moved"));
    ASSERT_TRUE(run("sftp_copy_remote_paths", {{"paths", Json::array({remote(name)})}, {"targetDir", remote("x")}}).ok());
    EXPECT_EQ(read_file(work_ / "x" / name), "h\xc3\xa9llo\n");
    // The command picks the new name itself, so the path to look for on disk is taken from its
    // answer.
    auto duplicate = run("sftp_duplicate_remote_path", {{"path", remote(name)}});
    ASSERT_TRUE(duplicate.ok()) << duplicate.error();
    EXPECT_TRUE(fs::exists(duplicate->get<std::string>()));

    // proftpd reads the arguments of SITE as blank-separated words and takes double quotes in them
    // as quoting (see also the exact-paths suite): this name reaches its CHMOD as "it's $a b .txt",
    // which it does not find. The client sent the name as it is; a name without '"' changes there.
    std::string mode_target = name;
    if (GetParam().kind == FtpServerKind::Proftpd) {
        const auto before = fs::status(work_ / name).permissions();
        auto refused = run("sftp_set_permissions", {{"path", remote(name)}, {"permissions", 0640}, {"recursive", false}});
        ASSERT_FALSE(refused.ok());
        // 550 is FTP's reply for a file that is unavailable. The code alone is looked for, which
        // leaves the wording to the server.
        EXPECT_NE(refused.error().find("[550]"), std::string::npos) << refused.error();
        EXPECT_EQ(fs::status(work_ / name).permissions(), before);
        mode_target = "it's $a.txt";
        ASSERT_TRUE(run("sftp_write_file_text", {{"path", remote(mode_target)}, {"content", "x"}}).ok());
    }
    // 0640 is an octal literal, so the JSON carries 416 (6*64 + 4*8). Read back, it must be owner
    // read and write plus group read, with no other bit set.
    auto mode = run("sftp_set_permissions", {{"path", remote(mode_target)}, {"permissions", 0640}, {"recursive", false}});
    ASSERT_TRUE(mode.ok()) << mode.error();
    EXPECT_EQ(fs::status(work_ / mode_target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto sum = run("sftp_calculate_remote_checksum", {{"path", remote(name)}, {"algorithm", "md5"}});
    ASSERT_TRUE(sum.ok()) << sum.error();
    // An MD5 digest has 16 bytes, hence 32 hex digits. The length is checked here, not the value.
    EXPECT_EQ(sum->get<std::string>().size(), 32u);

    auto link = run("sftp_create_remote_symlink", {{"target", remote(name)}, {"linkPath", remote("l")}});
    EXPECT_EQ(link.error(), "Symlink creation is not supported on FTP sessions");
    EXPECT_EQ(run("sftp_compress_remote_archive", {{"parentDir", work_.string()},
                                                   {"items", Json::array({name})},
                                                   {"archiveName", "a.tar.gz"}})
                  .error(),
              "Remote archive compression requires an SSH/SFTP session");

    ASSERT_TRUE(run("sftp_remove_remote_file", {{"path", remote("z/moved")}}).ok());
    EXPECT_FALSE(fs::exists(work_ / "z/moved"));
    // "a" still holds "b c/d", so success means that the whole subtree went, not just an empty
    // folder.
    ASSERT_TRUE(run("sftp_remove_remote_dir", {{"path", remote("a")}, {"useFastRm", false}}).ok());
    EXPECT_FALSE(fs::exists(work_ / "a"));

    auto conflict = h.call("sftp_check_conflict", Json::object({{"sessionId", id_}, {"path", remote(name)}, {"isRemote", true}}));
    ASSERT_TRUE(conflict.ok()) << conflict.error();
    // The size counts bytes, not characters: "h", two bytes for the accented letter, "llo" and the
    // newline make 7.
    EXPECT_EQ(*conflict, Json::parse(R"({"exists":true,"size":7,"modified":0})"));
    // "x" is there on disk, yet the answer is false: on this route an existing folder does not
    // count as a conflict.
    auto folder = h.call("sftp_check_conflict", Json::object({{"sessionId", id_}, {"path", remote("x")}, {"isRemote", true}}));
    EXPECT_EQ((*folder)["exists"], false);
}

TEST_P(FtpCommands, transfersTakeTheFtpRoute) {
    // Carriage returns are what an ASCII-mode transfer may rewrite, so equal content shows that
    // the bytes went over unchanged.
    const auto source = local_.write("up.bin", std::string(200'000, '\r'));
    auto up = h.call("sftp_upload", Json::object({{"sessionId", id_},
                                                   {"transferId", "ul-c1"},
                                                   {"localPath", source.string()},
                                                   {"remotePath", remote("deep/up.bin")}}));
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(read_file(work_ / "deep/up.bin"), std::string(200'000, '\r'));
    const auto target = local_.path("back.bin");
    auto down = h.call("sftp_download", Json::object({{"sessionId", id_},
                                                       {"transferId", "dl-c1"},
                                                       {"remotePath", remote("deep/up.bin")},
                                                       {"localPath", target.string()}}));
    ASSERT_TRUE(down.ok()) << down.error();
    EXPECT_EQ(read_file(target), std::string(200'000, '\r'));
    auto missing = h.call("sftp_download", Json::object({{"sessionId", id_},
                                                          {"transferId", "dl-c2"},
                                                          {"remotePath", remote("nope")},
                                                          {"localPath", target.string()}}));
    ASSERT_FALSE(missing.ok());
    // rfind with position 0 tests for a prefix; whatever the server adds after the code is left
    // open. The target keeps the bytes of the earlier download, so a failed one must not truncate
    // it.
    EXPECT_EQ(missing.error().rfind("Failed to retrieve file: Invalid response: [550]", 0), 0u) << missing.error();
    EXPECT_EQ(read_file(target), std::string(200'000, '\r'));
}

// On FTP the folder walk is the only search: it matches names only (a content search too), skips
// the build-output folders by their exact names and reports folders and sizes.
TEST_P(FtpCommands, searchWalksTheFoldersAndMatchesNamesOnly) {
    const auto put = [&](const std::string& rel, const std::string& content) {
        const fs::path path = work_ / rel;
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the search starts.
        std::ofstream(path, std::ios::binary) << content;
    };
    put("a b/Needle one.txt", "x");
    put("sub/deeper/needle[1].txt", "yy");
    put("node_modules/needle-skipped.txt", "z");
    put("Node_Modules/needle-kept.txt", "z");
    put("plain.txt", "the word needle is only inside");
    fs::create_directories(work_ / "sub/needle dir");
    // The iterator yields folders as well as files, so ownership of the whole tree below work_
    // changes.
    for (const auto& entry : fs::recursive_directory_iterator(work_)) own(entry.path());

    // Returns the sorted paths together with the raw hits in the order of the answer. It uses
    // EXPECT because ASSERT needs a function returning void; after a failure both parts are empty.
    const auto search = [&](const std::string& text, const std::string& type, bool case_sensitive) {
        Json query = Json::object();
        query["session_id"] = id_;
        query["base_path"] = work_.string();
        query["query"] = text;
        query["search_type"] = type;
        query["case_sensitive"] = case_sensitive;
        auto answer = h.call("sftp_search_remote", Json::object({{"query", query}}));
        EXPECT_TRUE(answer.ok()) << answer.error();
        std::vector<std::string> paths;
        if (answer.ok())
            for (const auto& hit : *answer) paths.push_back(hit["path"].get<std::string>());
        std::sort(paths.begin(), paths.end());
        return std::pair{paths, answer.ok() ? *answer : Json::array()};
    };

    // Must be listed in the byte order that std::sort produces: "N" (78) comes before "a" (97) and
    // "s" (115), and "sub/deeper" before "sub/needle dir".
    const std::vector<std::string> any_case{remote("Node_Modules/needle-kept.txt"), remote("a b/Needle one.txt"),
                                            remote("sub/deeper/needle[1].txt"), remote("sub/needle dir")};
    struct Case {
        std::string text, type;
        bool case_sensitive;
        std::vector<std::string> expected;
    };
    // With case taken into account "Needle" leaves one hit, as the other names are in lower case.
    // A search without hits is a success with an empty list, not an error.
    const std::vector<Case> cases{
        {"needle", "name", false, any_case},
        {"needle", "content", false, any_case},  // names only, never the text inside plain.txt
        {"Needle", "name", true, {remote("a b/Needle one.txt")}},
        {"[1]", "name", false, {remote("sub/deeper/needle[1].txt")}},
        {"nothing like it", "name", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.type);
        EXPECT_EQ(search(c.text, c.type, c.case_sensitive).first, c.expected);
    }

    const auto [paths, hits] = search("needle", "name", false);
    for (const auto& hit : hits) {
        SCOPED_TRACE(hit.dump());
        EXPECT_TRUE(hit["line_number"].is_null());
        EXPECT_TRUE(hit["line_content"].is_null());
        const std::string path = hit["path"].get<std::string>();
        EXPECT_EQ(hit["filename"], path.substr(path.rfind('/') + 1));
        EXPECT_EQ(hit["is_dir"].get<bool>(), path == remote("sub/needle dir"));
        // The file holds "yy", so its size is 2.
        if (path == remote("sub/deeper/needle[1].txt")) {
            EXPECT_EQ(hit["size"], 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpCommands, ::testing::ValuesIn(every_ftp_variant()), ftp_variant_name);

}  // namespace
}  // namespace velmoxia::testing
