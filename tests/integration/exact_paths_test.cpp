// Every remote command and every transfer acts on exactly the item it was named, against a real
// OpenSSH server: a tree whose decoys sit where a trimmed path, a "\" read as "/", or a ".." made of
// such a backslash would land. The whole tree (and the local folder of the transfers) is read before
// and after each command; only the items the command was meant to touch may differ.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/remote_delete.h"
#include "commands/remote_search.h"
#include "commands/remote_tools.h"
#include "integration/sftp_transfer_rig.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;

// One item of a tree as it stands: its kind, permission bits and content (or link target).
using Snapshot = std::map<std::string, std::string>;

// Maps each item's path below `root` to a text that describes it, so two trees can be compared
// entry by entry. Times are left out on purpose: adding a file changes its folder's modification
// time, and the folder would otherwise count as changed.
Snapshot snapshot(const fs::path& root) {
    Snapshot items;
    std::error_code ec;
    // The error_code forms keep the walk from throwing, and a root that does not exist gives an
    // empty snapshot. Links to folders are not entered by default, so nothing outside the root is
    // read.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& item = it->path();
        // Computed from the text of the two paths without resolving links. The "b" inside "dir
        // trail " becomes the key "dir trail /b", blank included.
        const std::string relative = item.lexically_relative(root).native();
        struct stat st {};
        // lstat describes a link itself and not its target. An item that vanished since it was
        // listed is left out.
        if (::lstat(item.c_str(), &st) != 0) continue;
        // st_mode holds the kind of the item as well as its permissions, so a regular file with
        // 0600 starts with "mode 100600 ". A change of permissions alone is enough to make the
        // texts differ.
        std::string state = fmt::format("mode {:o} ", st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            state += "link " + fs::read_symlink(item).native();
        } else if (S_ISREG(st.st_mode)) {
            state += "file " + read_bytes(item);
        } else if (S_ISDIR(st.st_mode)) {
            state += "dir";
        }
        items[relative] = std::move(state);
    }
    return items;
}

// The relative paths that differ between two snapshots (changed, appeared or gone).
std::set<std::string> changed(const Snapshot& before, const Snapshot& after) {
    // The first pass finds what was altered or removed, the second what is new. From {a:1, b:2} to
    // {a:1, b:3, c:4} the result is {b, c}; a rename appears as both its old and its new path.
    std::set<std::string> out;
    for (const auto& [path, state] : before) {
        const auto it = after.find(path);
        if (it == after.end() || it->second != state) out.insert(path);
    }
    for (const auto& [path, state] : after) {
        if (!before.contains(path)) out.insert(path);
    }
    return out;
}

// The brackets make blanks at the end of a name visible: "[trail ]" and "[trail]" are easy to tell
// apart in a failure message. The set is sorted, so equal sets give equal texts.
std::string show(const std::set<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += fmt::format("[{}] ", p);
    return out.empty() ? "(nothing)" : out;
}

// A Linux file name may have up to 255 bytes, so this one is legal but leaves only 7 for anything
// a command might append to it.
const std::string kLongName(248, 'n');
const std::string kLatin1Name = "caf\xE9";            // not UTF-8: no page text can name it
// This is a valid name in its own right, and both files lie in the tree. A command given this name
// must act on this file and leave the Latin-1 one alone.
const std::string kReplacedName = "caf\xEF\xBF\xBD";  // what a listing shows for it

// Fixture that lays out targets next to decoys and compares the trees around a command. Its
// members are public because the case table reaches them through an ExactPaths reference, which
// the test classes derived from it could not do with protected ones.
class ExactPaths : public TransferTest {
  public:
    // The decoy tree in a fresh folder of its own, remotely and locally; `remote` and `here` name
    // items in it from then on.
    void lay_out(const std::string& folder) {
        // remote, here, folder and expect_only all build their paths from this, so lay_out has to
        // come first in a test.
        base_ = folder;
        tree->mkdir(folder);
        local.mkdir(folder);
        const auto r = [&](std::string_view item) { return folder + "/" + std::string(item); };
        tree->write(r("trail"), "decoy: trail");
        // Differs from the decoy above by its final blank only. A command that trims its path
        // would hit the decoy, and the differing texts show which of the two was read.
        tree->write(r("trail "), "target: trail-space");
        tree->mkdir(r("dir trail"));
        tree->write(r("dir trail/a"), "decoy-in");
        tree->mkdir(r("dir trail "));
        // The 10000 bytes set this folder apart from its decoy, which holds only the 8 bytes of
        // "decoy-in", when folder sizes are asked for.
        tree->write(r("dir trail /b"), std::string(10'000, 't'));
        tree->mkdir(r("back"));
        tree->write(r("back/slash"), "decoy: back/slash");
        // One file whose name contains a backslash, beside the folder "back" with a file "slash".
        // Reading the backslash as a separator leads to the decoy.
        tree->write(r("back\\slash"), "target: back-backslash-slash");
        tree->mkdir(r("dir back"));
        tree->mkdir(r("dir back/slash"));
        tree->write(r("dir back/slash/c"), "decoy-c");
        tree->mkdir(r("dir back\\slash"));
        tree->write(r("dir back\\slash/d"), "target-d");
        tree->write(r("up"), "decoy: up");
        tree->mkdir(r("sub"));
        tree->write(r("sub/..\\up"), "target: dotdot-backslash-up");
        tree->write(r(kLongName), "long name");
        tree->write(r(kLatin1Name), "latin-1 name");
        tree->write(r(kReplacedName), "replacement-character name");

        // The local side repeats the pattern with texts that start with "local", so a transfer's
        // bytes also tell which side they came from.
        local.write(r("trail"), "local decoy: trail");
        local.write(r("back/slash"), "local decoy: back/slash");
        local.write(r("back\\slash"), "local target: back-backslash-slash");
        local.write(r("up"), "local decoy: up");
        local.write(r("sub/..\\up"), "local target: dotdot-backslash-up");
        local.write(r("trail "), "local target: trail-space");
    }

    // The name is appended as plain text, so blanks and backslashes stay as the caller wrote them.
    [[nodiscard]] std::string remote(std::string_view relative) const {
        return tree->path(base_ + "/" + std::string(relative));
    }
    [[nodiscard]] std::string folder() const { return tree->path(base_); }
    [[nodiscard]] std::string here(std::string_view relative) const {
        return local.text(base_ + "/" + std::string(relative));
    }

    // Runs `act` and checks that exactly `remote_changes` (below the remote tree) and `local_changes`
    // (below the local folder) differ afterwards.
    void expect_only(const std::string& what, const std::function<void()>& act,
                     const std::set<std::string>& remote_changes,
                     const std::set<std::string>& local_changes = {}) {
        const std::string remote_root = tree->path(base_);
        const fs::path local_root = local.path(base_);
        const Snapshot remote_before = snapshot(remote_root);
        const Snapshot local_before = snapshot(local_root);
        // The snapshots surround the call, and the comparison runs even if the command failed, so
        // a command that changes something before it reports an error is still noticed.
        act();
        EXPECT_EQ(show(changed(remote_before, snapshot(remote_root))), show(remote_changes)) << what;
        EXPECT_EQ(show(changed(local_before, snapshot(local_root))), show(local_changes)) << what;
    }

    Result<Json> command(std::string_view name, TaskHandler handler, Json fields) {
        return run(name, handler, std::move(fields));
    }

    std::string base_;
};

struct ChangeCase {
    std::string what;
    std::string name;
    TaskHandler handler;
    // A function and not a finished Json, because the paths depend on the folder that lay_out sets
    // just before each case runs.
    std::function<Json(const ExactPaths&)> fields;
    std::set<std::string> remote_changes;
    std::set<std::string> local_changes;
};

TEST_F(ExactPaths, everyCommandChangesExactlyTheNamedItem) {
    // Each row names the command, its fields and the paths expected to differ on the server and
    // locally. Any decoy that is touched appears as an extra path and fails the row. With no new
    // name given, duplicating "trail " appends " - Copy" to the name as it stands, hence the two
    // blanks in "trail  - Copy".
    const std::vector<ChangeCase> cases = {
        {"remove a file with a trailing blank", "sftp_remove_remote_file", commands::sftp_remove_remote_file,
         [](const ExactPaths& t) { return Json{{"path", t.remote("trail ")}, {"deletionId", nullptr}}; },
         {"trail "}, {}},
        {"remove a file named ..\\up", "sftp_remove_remote_file", commands::sftp_remove_remote_file,
         [](const ExactPaths& t) { return Json{{"path", t.remote("sub/..\\up")}, {"deletionId", nullptr}}; },
         {"sub/..\\up"}, {}},
        {"remove the UTF-8 twin of a Latin-1 name", "sftp_remove_remote_file",
         commands::sftp_remove_remote_file,
         [](const ExactPaths& t) { return Json{{"path", t.remote(kReplacedName)}, {"deletionId", nullptr}}; },
         {kReplacedName}, {}},
        {"remove a 248-byte name", "sftp_remove_remote_file", commands::sftp_remove_remote_file,
         [](const ExactPaths& t) { return Json{{"path", t.remote(kLongName)}, {"deletionId", nullptr}}; },
         {kLongName}, {}},
        {"remove a folder holding a backslash by the walk", "sftp_remove_remote_dir",
         commands::sftp_remove_remote_dir,
         [](const ExactPaths& t) {
             // Without the fast way, the folder's contents are deleted item by item. Both the
             // folder and its file are expected to go, while "dir back/slash/c" has to stay.
             return Json{{"path", t.remote("dir back\\slash")}, {"deletionId", nullptr}, {"useFastRm", false}};
         },
         {"dir back\\slash", "dir back\\slash/d"}, {}},
        {"remove a folder with a trailing blank by rm -rf", "sftp_remove_remote_dir",
         commands::sftp_remove_remote_dir,
         [](const ExactPaths& t) {
             // Here the path passes through a shell command line, where an unquoted "dir trail "
             // would fall apart into the words "dir" and "trail".
             return Json{{"path", t.remote("dir trail ")}, {"deletionId", nullptr}, {"useFastRm", true}};
         },
         {"dir trail ", "dir trail /b"}, {}},
        {"write a file with a trailing blank", "sftp_write_file_text", commands::sftp_write_file_text,
         [](const ExactPaths& t) { return Json{{"path", t.remote("trail ")}, {"content", "written"}}; },
         {"trail "}, {}},
        {"create a file with a trailing blank", "sftp_create_remote_file", commands::sftp_create_remote_file,
         [](const ExactPaths& t) { return Json{{"path", t.remote("made ")}, {"overwrite", false}}; },
         {"made "}, {}},
        {"create a folder holding a backslash", "sftp_create_remote_dir", commands::sftp_create_remote_dir,
         [](const ExactPaths& t) { return Json{{"path", t.remote("made\\dir")}}; },
         {"made\\dir"}, {}},
        {"move a file with a trailing blank into a folder with one", "sftp_move_remote_paths",
         commands::sftp_move_remote_paths,
         [](const ExactPaths& t) {
             // A move shows up twice, as the old path that went and the new one that came. Both
             // the file and the target folder have a twin without the blank.
             return Json{{"paths", {t.remote("trail ")}}, {"targetDir", t.remote("dir trail ")}};
         },
         {"trail ", "dir trail /trail "}, {}},
        {"copy a file holding a backslash", "sftp_copy_remote_paths", commands::sftp_copy_remote_paths,
         [](const ExactPaths& t) {
             // The copy keeps the full name "back\slash". Taking the part after the backslash as
             // the file name would create "slash" instead. The source stays, so only the new path
             // differs.
             return Json{{"paths", {t.remote("back\\slash")}}, {"targetDir", t.remote("dir trail ")}};
         },
         {"dir trail /back\\slash"}, {}},
        {"duplicate a file with a trailing blank", "sftp_duplicate_remote_path",
         commands::sftp_duplicate_remote_path,
         [](const ExactPaths& t) { return Json{{"path", t.remote("trail ")}, {"newName", nullptr}}; },
         {"trail  - Copy"}, {}},
        {"link to a file with a trailing blank", "sftp_create_remote_symlink",
         commands::sftp_create_remote_symlink,
         [](const ExactPaths& t) { return Json{{"target", t.remote("trail ")}, {"linkPath", t.remote("ln ")}}; },
         {"ln "}, {}},
        {"permissions of a file with a trailing blank", "sftp_set_permissions", commands::sftp_set_permissions,
         [](const ExactPaths& t) {
             // 0600 is octal and goes into the Json as the number 384. The content stays the same,
             // so the changed entry comes from the mode text in the snapshot alone.
             return Json{{"path", t.remote("trail ")}, {"permissions", 0600}, {"recursive", false},
                         {"targetType", nullptr}};
         },
         {"trail "}, {}},
        {"archive a file with a trailing blank", "sftp_compress_remote_archive",
         commands::sftp_compress_remote_archive,
         [](const ExactPaths& t) {
             // Folder and item are given separately here, so the blank has to survive in a bare
             // name too. The source file stays, and the archive is the only new path.
             return Json{{"parentDir", t.folder()}, {"items", {"trail "}}, {"archiveName", "t.tar"}};
         },
         {"t.tar"}, {}},
        {"download to a local name with a trailing blank", "sftp_download", commands::sftp_download,
         [](const ExactPaths& t) {
             // The local "trail " already exists, so overwriting is asked for explicitly. Nothing
             // may change on the server, and the local decoy "trail" has to keep its content.
             return Json{{"transferId", "exact-dl-1"}, {"remotePath", t.remote("back\\slash")},
                         {"localPath", t.here("trail ")}, {"conflictAction", "overwrite"}, {"fileSize", nullptr}};
         },
         {},
         {"trail "}},
        {"download to a local name holding a backslash", "sftp_download", commands::sftp_download,
         [](const ExactPaths& t) {
             // No conflict action is needed, as nothing has this name yet. Read with a "/", the
             // path would lead into a folder "new" instead.
             return Json{{"transferId", "exact-dl-2"}, {"remotePath", t.remote("trail ")},
                         {"localPath", t.here("new\\name")}, {"conflictAction", nullptr}, {"fileSize", nullptr}};
         },
         {},
         {"new\\name"}},
        {"upload from a local name holding a backslash", "sftp_upload", commands::sftp_upload,
         [](const ExactPaths& t) {
             // Both ends hold a backslash. Split at it, the remote path would mean "load" inside
             // "up", which is a file in this tree.
             return Json{{"transferId", "exact-ul-1"}, {"localPath", t.here("back\\slash")},
                         {"remotePath", t.remote("up\\load")}, {"conflictAction", nullptr}, {"fileSize", nullptr}};
         },
         {"up\\load"}, {}},
        {"upload from a local name ..\\up", "sftp_upload", commands::sftp_upload,
         [](const ExactPaths& t) {
             // A misread local path would send the decoy "up" to the same remote name. This row
             // sees only that "uploaded " appeared; the bytes of such an upload are compared in
             // the next test.
             return Json{{"transferId", "exact-ul-2"}, {"localPath", t.here("sub/..\\up")},
                         {"remotePath", t.remote("uploaded ")}, {"conflictAction", nullptr}, {"fileSize", nullptr}};
         },
         {"uploaded "}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets a tree of its own, "case1", "case2" and so on, so what one command
        // removed or added cannot affect the next.
        lay_out(fmt::format("case{}", ++n));
        expect_only(c.what, [&] {
            // The fields are built after lay_out, when the paths point into this case's folder.
            // The error text is read only if the command failed, since a successful result has
            // none.
            const auto result = command(c.name, c.handler, c.fields(*this));
            EXPECT_TRUE(result) << c.what << ": " << (result ? "" : result.error());
        }, c.remote_changes, c.local_changes);
    }
}

TEST_F(ExactPaths, transfersCarryTheNamedItemsBytes) {
    // The table above checks which paths changed; here the content is compared, to show that the
    // bytes came from the named item.
    lay_out("t");
    auto up = command("sftp_upload", commands::sftp_upload,
                      Json{{"transferId", "exact-ul-3"}, {"localPath", here("sub/..\\up")},
                           {"remotePath", remote("from-dotdot")}, {"conflictAction", nullptr}, {"fileSize", nullptr}});
    ASSERT_TRUE(up) << up.error();
    // Reading the backslash as a separator would have sent "local decoy: up" instead.
    EXPECT_EQ(read_bytes(remote("from-dotdot")), "local target: dotdot-backslash-up");

    auto down = command("sftp_download", commands::sftp_download,
                        Json{{"transferId", "exact-dl-3"}, {"remotePath", remote("trail ")},
                             {"localPath", here("got ")}, {"conflictAction", nullptr}, {"fileSize", nullptr}});
    ASSERT_TRUE(down) << down.error();
    // Three other texts are possible here: the remote decoy "trail" and the local files "trail"
    // and "trail " all differ from this one.
    EXPECT_EQ(read_bytes(here("got ")), "target: trail-space");
}

TEST_F(ExactPaths, readingCommandsAnswerForTheNamedItem) {
    lay_out("r");
    // Taken before the first reading command and compared at the very end, so one check covers all
    // the commands in between.
    const auto before = snapshot(tree->path("r"));

    auto text = command("sftp_read_file_text", commands::sftp_read_file_text, Json{{"path", remote("trail ")}});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->get<std::string>(), "target: trail-space");

    auto dotdot =
        command("sftp_read_file_text", commands::sftp_read_file_text, Json{{"path", remote("sub/..\\up")}});
    ASSERT_TRUE(dotdot) << dotdot.error();
    EXPECT_EQ(dotdot->get<std::string>(), "target: dotdot-backslash-up");

    auto binary =
        command("sftp_read_file_binary", commands::sftp_read_file_binary, Json{{"path", remote("back\\slash")}});
    ASSERT_TRUE(binary) << binary.error();
    // The expected value is made from the known text by the same conversion, and both are compared
    // in their written form.
    EXPECT_EQ(to_json_text(*binary), to_json_text(bytes_as_json("target: back-backslash-slash")));

    // Each folder holds a single file whose name differs from that in its decoy: "b" against "a",
    // and "d" against "c". The one name in the listing therefore tells which folder was read.
    for (const auto& [folder, only] : std::vector<std::pair<std::string, std::string>>{
             {"dir trail ", "b"}, {"dir back\\slash", "d"}}) {
        auto listed = command("sftp_list_remote", commands::sftp_list_remote, Json{{"path", remote(folder)}});
        ASSERT_TRUE(listed) << folder << ": " << listed.error();
        // The reply is a pair: element 0 is the path that was listed and element 1 its entries.
        const Json& entries = (*listed)[1];
        ASSERT_EQ(entries.size(), 1u) << folder << ": " << listed->dump();
        EXPECT_EQ(entries[0]["name"], only) << folder;
        EXPECT_EQ((*listed)[0], remote(folder));
    }

    auto size = command("sftp_get_remote_dir_size", commands::sftp_get_remote_dir_size,
                        Json{{"path", remote("dir trail ")}});
    ASSERT_TRUE(size) << size.error();
    // A lower bound, because a size counted in disk blocks or including the folder itself may be
    // larger. The decoy folder's one file has 8 bytes.
    EXPECT_GE(size->get<std::uint64_t>(), 10'000u);

    // The reference digest is taken from the same file on this machine. md5sum prints 32 hex
    // digits first, but puts a backslash before them if the name contains one; a name with just a
    // blank keeps the digest at the start.
    const auto md5 = run_program({"md5sum", remote("trail ")});
    auto digest = command("sftp_calculate_remote_checksum", commands::sftp_calculate_remote_checksum,
                          Json{{"path", remote("trail ")}, {"algorithm", "md5"}});
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->get<std::string>(), md5.output.substr(0, 32));

    // The search takes one object that carries its own session id, so it goes through call and not
    // through command. The outer field "query" holds this object, and the inner one the text to
    // look for.
    Json query = Json::object();
    query["session_id"] = id;
    query["base_path"] = remote("dir trail ");
    query["query"] = "b";
    query["search_type"] = "filename";
    query["case_sensitive"] = true;
    auto hits = call("sftp_search_remote", commands::sftp_search_remote, Json{{"query", query}});
    ASSERT_TRUE(hits) << hits.error();
    // The search starts in "dir trail ", where "b" is the only item. Starting in the trimmed
    // folder would find nothing, as that one holds only "a".
    ASSERT_EQ(hits->size(), 1u) << hits->dump();
    EXPECT_EQ((*hits)[0]["path"], remote("dir trail /b"));

    // None of the reading commands may leave a trace on the server, such as a helper file or
    // changed permissions.
    EXPECT_EQ(show(changed(before, snapshot(tree->path("r")))), show({}));
}

}  // namespace
}  // namespace velmoxia::testing
