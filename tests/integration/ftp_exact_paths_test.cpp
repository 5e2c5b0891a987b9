// Every remote command and transfer on an FTP session acts on exactly the item it was named, on
// vsftpd, proftpd and pure-ftpd, plain and over explicit TLS: a tree whose decoys sit where a
// trimmed path, a "\" read as "/" or a ".." made of such a backslash would land, beside names with
// a leading blank, a leading "-" and quotes. The server's tree and the local folder are read before
// and after each command; only the items the command was meant to touch may differ.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/ftp_harness.h"
#include "support/temp_tree.h"
#include "util/ids.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;

// Every item below a folder: its kind, permission bits and content.
using Snapshot = std::map<std::string, std::string>;

// Maps the path of each item, relative to the root, to a text such as "mode 100644 file decoy:
// trail". lstat describes a symbolic link itself and not its target. Owner and times are left out,
// so rewriting a file with the same bytes and mode counts as no change. The root itself has no
// entry, and a root that cannot be opened gives an empty map, not an exception.
Snapshot snapshot(const fs::path& root) {
    Snapshot items;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        // An item that vanished between the listing and this call is left out.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::string state = fmt::format("mode {:o} ", st.st_mode);
        if (S_ISREG(st.st_mode)) state += "file " + read_file(it->path());
        items[it->path().lexically_relative(root).native()] = std::move(state);
    }
    return items;
}

// The first loop finds items that are gone or altered, the second those that are new. A rename
// thus yields two paths: "trail " to "-moved " reports both. Removing a folder reports the folder
// and what was in it.
std::set<std::string> changed(const Snapshot& before, const Snapshot& after) {
    std::set<std::string> out;
    for (const auto& [path, state] : before)
        if (const auto it = after.find(path); it == after.end() || it->second != state) out.insert(path);
    for (const auto& [path, state] : after)
        if (!before.contains(path)) out.insert(path);
    return out;
}

// The brackets make blanks at the ends visible: "trail " prints as "[trail ]". A set is sorted, so
// equal sets give equal texts, and the tests compare these texts to get readable failures.
std::string show(const std::set<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += fmt::format("[{}] ", p);
    return out.empty() ? "(nothing)" : out;
}

std::string md5_hex(std::string_view bytes) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), value, &length, EVP_md5(), nullptr);
    std::string hex;
    // Two digits per byte, with a leading zero where needed: 16 bytes make 32 characters.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", value[i]);
    return hex;
}

// Holds blanks, double quotes and an apostrophe. The double quote matters most in FTP, where a
// path in a server's 257 reply is quoted and its inner quotes are doubled.
const std::string kQuoted = "say \"hi\" it's";

// One instance runs per server variant: SetUp starts the server, connects and keeps the session
// id. A test calls lay_out() to build a fresh decoy tree, which also makes that folder the current
// one for remote(), here() and expect_only(). Commands then go through run(), and expect_only()
// compares both sides before and after.
class FtpExactPaths : public ::testing::TestWithParam<FtpVariant> {
  public:
    void SetUp() override {
        VELMOXIA_REQUIRE_FTP(GetParam().kind);
        auto made = TestCa::make(ca_dir_.path(), "exact");
        ASSERT_TRUE(made.ok()) << made.error();
        // Has to be in place before the connect below, so that the secure variants can find the
        // test CA that issued the server's certificate.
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
        std::error_code ignored;
        // GoogleTest calls TearDown after a skipped or failed SetUp too, when work_ may still be
        // empty. The error code keeps a failed removal from throwing.
        if (!work_.empty()) fs::remove_all(work_, ignored);
    }

    // The decoy tree in a fresh folder, on the server (owned by the account) and locally.
    void lay_out(const std::string& folder) {
        // From here on remote() and here() resolve against this folder, so paths built before this
        // call belong to an earlier tree.
        base_ = folder;
        const auto put = [&](const std::string& relative, std::string_view bytes) {
            const fs::path file = work_ / folder / relative;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << bytes;
        };
        const auto dir = [&](const std::string& relative) { fs::create_directories(work_ / folder / relative); };
        // Decoys and targets come in pairs. Trimming "trail " would hit "trail", and its content
        // "decoy: trail" would give the mix-up away.
        put("trail", "decoy: trail");
        put("trail ", "target: trail-space");
        dir("dir trail");
        put("dir trail/a", "decoy-in");
        dir("dir trail ");
        put("dir trail /b", std::string(10'000, 't'));
        put("back/slash", "decoy: back/slash");
        // One file whose name holds a backslash, next to a folder "back" with a file "slash".
        // Reading "\" as "/" would reach the latter.
        put("back\\slash", "target: back-backslash-slash");
        dir("dir back/slash");
        put("dir back/slash/c", "decoy-c");
        dir("dir back\\slash");
        put("dir back\\slash/d", "target-d");
        put("up", "decoy: up");
        put("sub/..\\up", "target: dotdot-backslash-up");
        put("lead", "decoy: lead");
        put(" lead", "target: space-lead");
        put("-dash", "target: dash");
        dir("-dash dir");
        put("-dash dir/e", "target-e");
        dir(kQuoted);
        put(kQuoted + "/f", "target-f");
        // The files were made by the test's own user, while the commands run as the server's
        // account, which has to be able to change them. The iterator does not visit its starting
        // folder, hence the separate chown after the loop.
        for (auto it = fs::recursive_directory_iterator(work_ / folder); it != fs::recursive_directory_iterator();
             ++it)
            static_cast<void>(::lchown(it->path().c_str(), uid_, gid_));
        static_cast<void>(::chown((work_ / folder).c_str(), uid_, gid_));

        // The local contents begin with "local", so a file fetched from or sent to the wrong side
        // can be told by its text.
        local_.write(folder + "/trail", "local decoy: trail");
        local_.write(folder + "/back/slash", "local decoy: back/slash");
        local_.write(folder + "/back\\slash", "local target: back-backslash-slash");
        local_.write(folder + "/up", "local decoy: up");
        local_.write(folder + "/sub/..\\up", "local target: dotdot-backslash-up");
        local_.write(folder + "/trail ", "local target: trail-space");
    }

    // Joins plain strings, so the name goes out byte for byte. An empty name gives the folder
    // itself with a slash at its end.
    [[nodiscard]] std::string remote(std::string_view relative) const {
        return (work_ / base_).string() + "/" + std::string(relative);
    }
    // The same name on the local side, below the folder laid out last.
    [[nodiscard]] std::string here(std::string_view relative) const {
        return local_.text(base_) + "/" + std::string(relative);
    }

    Result<Json> run(std::string_view name, Json body) {
        // Set last, so it replaces a session id the body may already carry.
        body["sessionId"] = id_;
        return h.call(name, body);
    }

    // Takes a snapshot of both sides, runs act and takes them again. An empty set is a real
    // demand: that side must not change at all. What is compared is the folder that was current on
    // entry, so lay_out() has to come before this call and not inside act.
    void expect_only(const std::string& what, const std::function<void()>& act,
                     const std::set<std::string>& remote_changes, const std::set<std::string>& local_changes) {
        const fs::path remote_root = work_ / base_;
        const fs::path local_root = local_.path(base_);
        const Snapshot remote_before = snapshot(remote_root);
        const Snapshot local_before = snapshot(local_root);
        act();
        EXPECT_EQ(show(changed(remote_before, snapshot(remote_root))), show(remote_changes)) << what;
        EXPECT_EQ(show(changed(local_before, snapshot(local_root))), show(local_changes)) << what;
    }

    FtpHarness h;
    TempDir ca_dir_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<FtpServer> server_;
    fs::path work_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string id_;
    TempTree local_;
    std::string base_;
};

// What a command must leave behind: its answer and the items that differ afterwards.
struct Outcome {
    bool ok = true;
    // Paths relative to the laid-out folder that must differ afterwards, whether added, removed or
    // altered.
    std::set<std::string> remote;
    std::set<std::string> local;
};

// pure-ftpd has name rules of its own, which it applies to what it is sent: it refuses every name
// holding "\" (553 "Prohibited file name") and stores a new name's trailing blank as "_" (a STOR
// of "trail " writes "trail_"). The client sent the exact name in both cases; no decoy is touched.
struct ChangeCase {
    std::string what;
    std::string command;
    // A function and not a finished body, because remote() and here() depend on the folder laid
    // out for the case, which does not exist yet when the table is built.
    std::function<Json(const FtpExactPaths&)> fields;
    Outcome expected;
    // Empty where pure-ftpd is expected to behave like the other two.
    std::optional<Outcome> on_pureftpd;
};

// The command reports an error and leaves both sides untouched.
const Outcome kRefused{false, {}, {}};

TEST_P(FtpExactPaths, everyCommandChangesExactlyTheNamedItem) {
    using T = const FtpExactPaths&;
    // In each row the paths that change are spelled out in full: removing the folder "dir trail "
    // must list "dir trail /b" as well, and a copy lists just the new file because its source
    // stays as it was. A decoy that was hit would appear as an extra path and a missed target as a
    // missing one.
    const std::vector<ChangeCase> cases = {
        {"remove a file with a trailing blank", "sftp_remove_remote_file",
         [](T t) { return Json{{"path", t.remote("trail ")}}; }, {true, {"trail "}, {}}, std::nullopt},
        {"remove a file named ..\\up", "sftp_remove_remote_file",
         [](T t) { return Json{{"path", t.remote("sub/..\\up")}}; }, {true, {"sub/..\\up"}, {}}, kRefused},
        {"remove a file with a leading blank", "sftp_remove_remote_file",
         [](T t) { return Json{{"path", t.remote(" lead")}}; }, {true, {" lead"}, {}}, std::nullopt},
        {"remove a file with a leading dash", "sftp_remove_remote_file",
         [](T t) { return Json{{"path", t.remote("-dash")}}; }, {true, {"-dash"}, {}}, std::nullopt},
        {"remove a folder holding a backslash", "sftp_remove_remote_dir",
         [](T t) { return Json{{"path", t.remote("dir back\\slash")}, {"useFastRm", false}}; },
         {true, {"dir back\\slash", "dir back\\slash/d"}, {}}, kRefused},
        {"remove a folder with a trailing blank", "sftp_remove_remote_dir",
         [](T t) { return Json{{"path", t.remote("dir trail ")}, {"useFastRm", false}}; },
         {true, {"dir trail ", "dir trail /b"}, {}}, std::nullopt},
        {"remove a folder with quotes", "sftp_remove_remote_dir",
         [](T t) { return Json{{"path", t.remote(kQuoted)}, {"useFastRm", false}}; },
         {true, {kQuoted, kQuoted + "/f"}, {}}, std::nullopt},
        {"write a file with a trailing blank", "sftp_write_file_text",
         [](T t) { return Json{{"path", t.remote("trail ")}, {"content", "written"}}; }, {true, {"trail "}, {}},
         Outcome{true, {"trail_"}, {}}},
        {"create a file with a trailing blank", "sftp_create_remote_file",
         [](T t) { return Json{{"path", t.remote("made ")}, {"overwrite", false}}; }, {true, {"made "}, {}},
         Outcome{true, {"made_"}, {}}},
        {"create a folder holding a backslash", "sftp_create_remote_dir",
         [](T t) { return Json{{"path", t.remote("made\\dir")}}; }, {true, {"made\\dir"}, {}}, kRefused},
        {"create a folder chain below a folder with a trailing blank", "sftp_create_remote_dir",
         [](T t) { return Json{{"path", t.remote("new top /inner")}}; }, {true, {"new top ", "new top /inner"}, {}},
         Outcome{false, {"new top_"}, {}}},
        {"create a folder with a leading dash", "sftp_create_remote_dir",
         [](T t) { return Json{{"path", t.remote("-made")}}; }, {true, {"-made"}, {}}, std::nullopt},
        {"rename a file with a trailing blank to a leading dash", "sftp_rename_remote",
         [](T t) { return Json{{"oldPath", t.remote("trail ")}, {"newPath", t.remote("-moved ")}}; },
         {true, {"trail ", "-moved "}, {}}, Outcome{true, {"trail ", "-moved_"}, {}}},
        {"move a file with a trailing blank into a folder with one", "sftp_move_remote_paths",
         [](T t) { return Json{{"paths", {t.remote("trail ")}}, {"targetDir", t.remote("dir trail ")}}; },
         {true, {"trail ", "dir trail /trail "}, {}}, Outcome{true, {"trail ", "dir trail /trail_"}, {}}},
        {"copy a file holding a backslash", "sftp_copy_remote_paths",
         [](T t) { return Json{{"paths", {t.remote("back\\slash")}}, {"targetDir", t.remote("dir trail ")}}; },
         {true, {"dir trail /back\\slash"}, {}}, kRefused},
        {"copy a file with a trailing blank into a quoted folder", "sftp_copy_remote_paths",
         [](T t) { return Json{{"paths", {t.remote("dir trail /b")}}, {"targetDir", t.remote(kQuoted)}}; },
         {true, {kQuoted + "/b"}, {}}, std::nullopt},
        {"duplicate a file with a leading blank", "sftp_duplicate_remote_path",
         [](T t) { return Json{{"path", t.remote(" lead")}}; }, {true, {" lead - Copy"}, {}}, std::nullopt},
        {"download to a local name with a trailing blank", "sftp_download",
         [](T t) {
             // The local "trail " already exists, hence the overwrite. Both ends are tested at
             // once: a trimmed local name would change "trail", and a converted remote name would
             // fetch the decoy's content.
             return Json{{"transferId", "x-dl-1"}, {"remotePath", t.remote("back\\slash")},
                         {"localPath", t.here("trail ")}, {"conflictAction", "overwrite"}};
         },
         {true, {}, {"trail "}}, kRefused},
        {"download a file with a trailing blank to a local name holding a backslash", "sftp_download",
         [](T t) {
             // pure-ftpd changes the trailing blank just in names it newly stores, so reading the
             // existing "trail " works there as well. Locally a single file "new\name" must
             // appear, not a folder "new" with a file in it.
             return Json{{"transferId", "x-dl-2"}, {"remotePath", t.remote("trail ")},
                         {"localPath", t.here("new\\name")}};
         },
         {true, {}, {"new\\name"}}, std::nullopt},
        {"upload from a local name holding a backslash", "sftp_upload",
         [](T t) {
             // The remote result has to be one item named "up\load". Had the name been split, a
             // folder would have shown up in the changes too.
             return Json{{"transferId", "x-ul-1"}, {"localPath", t.here("back\\slash")},
                         {"remotePath", t.remote("up\\load")}};
         },
         {true, {"up\\load"}, {}}, kRefused},
        {"upload from a local name ..\\up into a new folder with a trailing blank", "sftp_upload",
         [](T t) {
             // "fresh " does not exist yet, so the upload has to create it. On pure-ftpd the
             // folder is stored as "fresh_", the upload into "fresh " then finds no such folder,
             // and the renamed folder is what remains.
             return Json{{"transferId", "x-ul-2"}, {"localPath", t.here("sub/..\\up")},
                         {"remotePath", t.remote("fresh /uploaded ")}};
         },
         {true, {"fresh ", "fresh /uploaded "}, {}}, Outcome{false, {"fresh_"}, {}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The special outcome applies when the server is pure-ftpd and the row has one; otherwise
        // the common outcome holds.
        const Outcome& expected =
            GetParam().kind == FtpServerKind::PureFtpd && c.on_pureftpd ? *c.on_pureftpd : c.expected;
        // A new folder per row (case1, case2 and so on) keeps what one command changed out of the
        // next row's tree.
        lay_out(fmt::format("case{}", ++n));
        expect_only(c.what, [&] {
            const auto result = run(c.command, c.fields(*this));
            EXPECT_EQ(result.ok(), expected.ok) << c.what << ": " << (result.ok() ? "" : result.error());
        }, expected.remote, expected.local);
    }
}

// proftpd reads the arguments of SITE as blank-separated words and joins them with one blank, so a
// blank at the end of the path is lost on its side and the permissions land on the name without it
// ("trail"). The other two servers take the path as sent.
TEST_P(FtpExactPaths, permissionsChangeOnlyTheNamedFile) {
    std::vector<std::string> names{" lead", "dir trail /b"};
    if (GetParam().kind != FtpServerKind::Proftpd) names.push_back("trail ");
    int n = 0;
    for (const auto& name : names) {
        // Starts again from an untouched tree, in p1, p2 and so on.
        lay_out(fmt::format("p{}", ++n));
        expect_only("chmod of [" + name + "]", [&] {
            // 0600 is an octal literal, so the number in the request is 384 in decimal. The
            // snapshots contain the mode, which is how this change becomes visible to
            // expect_only().
            auto set = run("sftp_set_permissions", {{"path", remote(name)}, {"permissions", 0600}, {"recursive", false}});
            EXPECT_TRUE(set.ok()) << name << ": " << set.error();
        }, {name}, {});
        // The comparison above says that the named item changed; this says to what: read and write
        // for the owner and nothing else.
        EXPECT_EQ(fs::status(fs::path(remote(name))).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }
}

TEST_P(FtpExactPaths, readingCommandsAnswerForTheNamedItem) {
    lay_out("r");
    // Taken once for the whole test and compared at its end, so one stray write by a reading
    // command in between is enough to fail it.
    const Snapshot before = snapshot(work_ / "r");

    const bool backslashes = GetParam().kind != FtpServerKind::PureFtpd;  // see ChangeCase
    std::vector<std::pair<std::string, std::string>> files{
        {"trail ", "target: trail-space"}, {" lead", "target: space-lead"}, {"-dash", "target: dash"}};
    // Each folder holds exactly one file, and the paired name is that file. A listing of the wrong
    // folder would show another name or another count.
    std::vector<std::pair<std::string, std::string>> folders{{"dir trail ", "b"}, {"-dash dir", "e"}, {kQuoted, "f"}};
    if (backslashes) {
        files.emplace_back("sub/..\\up", "target: dotdot-backslash-up");
        folders.emplace_back("dir back\\slash", "d");
    }
    for (const auto& [name, content] : files) {
        auto text = run("sftp_read_file_text", {{"path", remote(name)}});
        ASSERT_TRUE(text.ok()) << name << ": " << text.error();
        // The decoys differ in their text, so the content tells which file was really read.
        EXPECT_EQ(text->get<std::string>(), content) << name;
    }

    for (const auto& [folder, only] : folders) {
        auto listed = run("sftp_list_remote", {{"path", remote(folder)}});
        ASSERT_TRUE(listed.ok()) << folder << ": " << listed.error();
        // The answer is a pair: the listed path at 0 and the array of entries at 1. The path must
        // come back with its blank or backslash intact.
        EXPECT_EQ((*listed)[0], remote(folder));
        // Stops the test on a wrong count, since the next lines take the first entry.
        ASSERT_EQ((*listed)[1].size(), 1u) << folder << ": " << listed->dump();
        EXPECT_EQ((*listed)[1][0]["name"], only) << folder;
        EXPECT_EQ((*listed)[1][0]["path"], remote(folder) + "/" + only) << folder;
    }

    // The listing of the tree itself names every decoy apart.
    auto top = run("sftp_list_remote", {{"path", remote("")}});
    ASSERT_TRUE(top.ok()) << top.error();
    std::set<std::string> names;
    for (const auto& entry : (*top)[1]) names.insert(entry["name"].get<std::string>());
    // "back\slash" is expected on pure-ftpd as well: it refuses such a name when it is sent one,
    // but still lists it. c_str() gives the list a single element type, from which the loop makes
    // strings.
    for (const std::string name : {"trail", "trail ", "dir trail", "dir trail ", "back\\slash", " lead", "lead",
                                   "-dash", "-dash dir", kQuoted.c_str()})
        EXPECT_TRUE(names.contains(name)) << "[" << name << "] in " << top->dump();

    auto digest = run("sftp_calculate_remote_checksum", {{"path", remote("trail ")}, {"algorithm", "md5"}});
    ASSERT_TRUE(digest.ok()) << digest.error();
    // Computed here from the known content; the decoy "trail" holds other bytes and would give
    // another digest.
    EXPECT_EQ(digest->get<std::string>(), md5_hex("target: trail-space"));

    auto conflict = h.call("sftp_check_conflict",
                           Json::object({{"sessionId", id_}, {"path", remote(" lead")}, {"isRemote", true}}));
    ASSERT_TRUE(conflict.ok()) << conflict.error();
    // The size identifies the file: "target: space-lead" has 18 bytes, the decoy "decoy: lead" 11.
    EXPECT_EQ((*conflict)["size"], std::string("target: space-lead").size());

    auto back = h.call("sftp_download", Json::object({{"sessionId", id_},
                                                       {"transferId", "x-dl-3"},
                                                       {"remotePath", remote("-dash")},
                                                       {"localPath", here("got ")}}));
    // The local name is new and ends in a blank; reading it back under exactly that name shows
    // that it was not trimmed.
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(read_file(here("got ")), "target: dash");

    // A blank path is a name like any other: it is asked for, not taken for the current folder.
    auto blank = run("sftp_canonicalize_remote", {{"path", " "}});
    ASSERT_TRUE(blank.ok()) << blank.error();
    EXPECT_EQ(*blank, " ");

    // Equal to "(nothing)" when no reading command has left a trace on the server.
    EXPECT_EQ(show(changed(before, snapshot(work_ / "r"))), show({}));
}

// Runs the three tests above once for every variant, with the variant's name as the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Servers, FtpExactPaths, ::testing::ValuesIn(every_ftp_variant()), ftp_variant_name);

}  // namespace
}  // namespace velmoxia::testing
