// Remote listing, canonical paths and the health ping against a real OpenSSH server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "remote/sftp_channel.h"
#include "integration/sftp_remote_rig.h"
#include "lib/dispatcher.h"
#include "remote/listing.h"
#include "support/packed_listing.h"
#include "support/reply_waiter.h"

namespace velmoxia::testing {
namespace {

using commands::sftp_canonicalize_remote;
using commands::sftp_list_remote;
using commands::sftp_ping;

// Gives close a result that run_on_workers can hand back. The session is taken by value, so the
// coroutine itself keeps it alive while it is suspended.
asio::awaitable<bool> close_session(std::shared_ptr<ssh::SshSession> session) {
    co_await session->close();
    co_return true;
}

// A listing is an array of two: [0] is the folder's path and [1] the array of entries. Both
// helpers below look only at [1].
class SftpRemoteListing : public RemoteTest {
  protected:
    Result<Json> list(const std::string& path) {
        return run("sftp_list_remote", sftp_list_remote, {{"path", path}});
    }

    // Keeps the order of the entries, so comparing the result with a list also checks the sorting.
    static std::vector<std::string> names(const Json& listing) {
        std::vector<std::string> out;
        for (const auto& entry : listing[1]) out.push_back(entry["name"].get<std::string>());
        return out;
    }
    // The pointer leads into the listing passed in and is valid only as long as that listing
    // lives. It is null when no entry has the name.
    static const Json* entry_named(const Json& listing, const std::string& name) {
        for (const auto& entry : listing[1]) {
            if (entry["name"] == name) return &entry;
        }
        return nullptr;
    }
};

TEST_F(SftpRemoteListing, aFolderSortedWithLinksAndAttributes) {
    tree->mkdir("dir");
    tree->write("dir/B", "bee");
    tree->write("dir/a", "");
    tree->mkdir("dir/C");
    tree->write("dir/.hidden", "h");
    tree->write("dir/secret", "s", 0000);
    const std::string outside = tree->mkdir("outside");
    tree->link(outside, "dir/to-outside");
    tree->link("missing-target", "dir/dangling");

    const auto listed = list(tree->path("dir"));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_TRUE(listed->is_array());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0], tree->path("dir")) << "an absolute plain path comes back as given";
    // Folders come first, so "C" leads although "a" and "B" would sort before it. The rest is
    // ordered without regard to case: by byte value "B" (0x42) would precede "a" (0x61). The link
    // to a folder sorts among the files.
    EXPECT_EQ(names(*listed),
              (std::vector<std::string>{"C", ".hidden", "a", "B", "dangling", "secret", "to-outside"}));

    const Json& folder = *entry_named(*listed, "C");
    EXPECT_EQ(folder["path"], tree->path("dir/C"));
    EXPECT_EQ(folder["is_dir"], true);
    // The value is the whole mode word and not just the permission bits: 040000 marks a folder and
    // 0755 is its access. For a regular file the type part is 0100000.
    EXPECT_EQ(folder["permissions"], 040755);
    // The owner is the numeric user id written as a string, not an account name.
    EXPECT_EQ(folder["owner"], std::to_string(tree->uid()));
    EXPECT_TRUE(folder["symlink_target"].is_null());

    const Json& file = *entry_named(*listed, "B");
    EXPECT_EQ(file["size"], 3);
    EXPECT_EQ(file["permissions"], 0100644);
    // Only a lower bound: a file just written has a later Unix time, while a zero or missing time
    // fails.
    EXPECT_GT(file["modified"].get<std::uint64_t>(), 1'600'000'000u);

    const Json& link = *entry_named(*listed, "to-outside");
    EXPECT_EQ(link["is_dir"], false) << "a link to a folder is not a folder";
    EXPECT_EQ(link["is_symlink"], true);
    EXPECT_EQ(link["symlink_target"], outside);

    const Json& dangling = *entry_named(*listed, "dangling");
    EXPECT_EQ(dangling["is_symlink"], true);
    // The target is the text stored in the link. It is relative here and comes back so, neither
    // resolved nor checked for existence.
    EXPECT_EQ(dangling["symlink_target"], "missing-target");

    const Json& secret = *entry_named(*listed, "secret");
    // Mode 0000 leaves only the regular file type, 0100000.
    EXPECT_EQ(secret["permissions"], 0100000) << "an unreadable file is listed all the same";

    // Key order of every entry.
    std::vector<std::string> keys;
    // The expected order is not alphabetical ("size" stands before "modified"), so a Json type
    // that sorted its keys would fail here.
    for (const auto& [key, value] : file.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_dir", "is_symlink", "symlink_target",
                                              "size", "modified", "permissions", "owner", "group"}));
}

TEST_F(SftpRemoteListing, aFolderOfManyLinksHasEveryTargetOnItsOwnEntry) {
    tree->mkdir("links");
    std::map<std::string, std::string> targets;
    for (int i = 0; i < 150; ++i) {
        // Each tenth name holds a line feed: 0 gives "link\n0", while 1 gives "link-001". Code
        // that splits names at line ends would mix up the entries.
        const std::string name = i % 10 == 0 ? fmt::format("link\n{}", i) : fmt::format("link-{:03}", i);
        // The number makes every target unique, so a target put on the wrong entry shows. Every
        // third one names something missing; the others hold a space and a two-byte UTF-8
        // character.
        const std::string target = i % 3 == 0 ? fmt::format("missing-{}", i) : fmt::format("../target \xc3\xa9 {}", i);
        tree->link(target, "links/" + name);
        targets[name] = target;
    }
    tree->write("links/plain", "p");

    const auto listed = list(tree->path("links"));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ((*listed)[1].size(), targets.size() + 1);
    for (const auto& entry : (*listed)[1]) {
        const auto name = entry["name"].get<std::string>();
        if (name == "plain") {
            EXPECT_TRUE(entry["symlink_target"].is_null());
            continue;
        }
        // Checked before targets[name] is used, because operator[] would quietly add an empty
        // target for an unknown name.
        ASSERT_EQ(targets.count(name), 1u) << name;
        EXPECT_EQ(entry["is_symlink"], true) << name;
        EXPECT_EQ(entry["symlink_target"], targets[name]) << name;
    }
}

TEST_F(SftpRemoteListing, rootEmptyDotDotTrailingSlashAndEmptyFolders) {
    const auto root = list("/");
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ((*root)[0], "/");
    const Json* tmp = entry_named(*root, "tmp");
    ASSERT_NE(tmp, nullptr);
    // Joining the root and a name must not double the slash: "/tmp", not "//tmp".
    EXPECT_EQ((*tmp)["path"], "/tmp");
    // A server may report "." and ".." among a folder's entries, and neither may reach the
    // listing.
    for (const auto& name : names(*root)) EXPECT_TRUE(name != "." && name != "..") << name;

    const auto home = list("");
    ASSERT_TRUE(home) << home.error();
    EXPECT_EQ((*home)[0], tree->home()) << "an empty path lists the login folder";
    // Blanks are characters of a name: "<tree>/  " is a folder of that name, not the tree.
    const auto blank = list(tree->path("  "));
    // The folder of two blanks is not there yet, so this must fail. If the path were trimmed, the
    // tree itself would be listed and the call would succeed.
    ASSERT_FALSE(blank);
    tree->mkdir("  ");
    tree->write("  /inside", "x");
    const auto named = list(tree->path("  "));
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(names(*named), std::vector<std::string>{"inside"});

    tree->mkdir("p");
    tree->mkdir("p/q");
    const auto up = list(tree->path("p/q/.."));
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ((*up)[0], tree->path("p")) << "resolved by the server";
    EXPECT_EQ(names(*up), std::vector<std::string>{"q"});

    const auto slashed = list(tree->path("p") + "/");
    ASSERT_TRUE(slashed) << slashed.error();
    // The trailing slash stays in the folder's own path, but the entries below it are joined with
    // a single slash.
    EXPECT_EQ((*slashed)[0], tree->path("p") + "/");
    EXPECT_EQ((*slashed)[1][0]["path"], tree->path("p/q"));

    const auto empty = list(tree->path("p/q"));
    ASSERT_TRUE(empty) << empty.error();
    // An empty folder gives an empty array, not null.
    EXPECT_EQ((*empty)[1], Json::array());
}

TEST_F(SftpRemoteListing, thePageGetsAFolderPackedAndReadsTheVeryRecordsOfThePlainAnswer) {
    tree->mkdir("odd");
    // These names hold characters that JSON must escape or a shell would interpret, along with
    // UTF-8 and a lone blank. All must come through packing unchanged.
    for (const std::string name : {"it's \"q\"", "back\\slash", "line\nfeed", "-lead", "$HOME", "caf\xC3\xA9", " "}) {
        tree->write("odd/" + name, name);
    }
    tree->mkdir("odd/sub");
    tree->link("../odd/sub", "odd/link");
    Dispatcher dispatcher{harness.state, nullptr};
    // The last two paths name the same folder. They differ in the trailing slash, which the answer
    // keeps, so the packed form has to carry it too.
    for (const std::string& path : {std::string("/"), tree->path("odd"), tree->path("odd") + "/"}) {
        ReplyWaiter plain_waiter;
        ReplyWaiter packed_waiter;
        std::string packed;
        // A request without reply_packed gets the plain JSON answer, which is the reference for
        // the packed one.
        ASSERT_TRUE(dispatcher.dispatch({"sftp_list_remote", Json{{"sessionId", id}, {"path", path}}, plain_waiter.reply()}));
        CommandRequest request{"sftp_list_remote", Json{{"sessionId", id}, {"path", path}}, packed_waiter.reply()};
        // The text is stored before reply wakes the waiter. The test reads packed only after wait
        // has returned, so no lock is needed here.
        request.reply_packed = [&packed, reply = packed_waiter.reply()](std::string text) {
            packed = std::move(text);
            reply(true, "");
        };
        ASSERT_TRUE(dispatcher.dispatch(std::move(request)));
        const auto plain = plain_waiter.wait();
        const auto packed_reply = packed_waiter.wait();
        ASSERT_TRUE(plain && plain->ok) << path;
        ASSERT_TRUE(packed_reply && packed_reply->ok) << path;
        ASSERT_FALSE(packed.empty()) << "a caller that reads packed answers gets the listing packed: " << path;
        const auto unpacked = unpack_listing_text(packed);
        ASSERT_TRUE(unpacked) << unpacked.error();
        // Comparing dumps checks the order of entries and keys as well as the values.
        EXPECT_EQ(unpacked->dump(), Json::parse(plain->json).dump()) << path;
        // The packed text must be less than half as long as the plain JSON, even for a folder with
        // few entries.
        EXPECT_LT(packed.size() * 2, plain->json.size()) << path;
    }
}

TEST_F(SftpRemoteListing, aLargeFolderGoesToThePageInPartsWhileReadAndReadsBackAsThePlainAnswer) {
    tree->mkdir("large");
    tree->mkdir("large/sub");
    constexpr int kCount = 4500;
    for (int i = 0; i < kCount; ++i) {
        const std::string name = fmt::format("large/f {:04}", i);
        // Matches 7, 457, 907 and so on up to 4057, which makes ten links. Those at 7, 907, 1807,
        // 2707 and 3607 point to "sub", and the other five to a name that does not exist.
        if (i % 450 == 7) {
            tree->link(i % 900 == 7 ? "sub" : "../nowhere", name);
        } else {
            tree->write(name, "");
        }
    }
    Dispatcher dispatcher{harness.state, nullptr};
    const Json body{{"sessionId", id}, {"path", tree->path("large")}};
    ReplyWaiter plain_waiter;
    // The plain request is not awaited before the packed one is sent, so two listings of the same
    // folder can run on the session at once.
    ASSERT_TRUE(dispatcher.dispatch({"sftp_list_remote", body, plain_waiter.reply()}));

    // Guards parts, answer and part_after_answer, which the reply callbacks write and the test
    // reads.
    std::mutex mu;
    std::vector<std::string> parts;
    std::string answer;
    bool part_after_answer = false;
    ReplyWaiter packed_waiter;
    CommandRequest request{"sftp_list_remote", body, packed_waiter.reply()};
    request.reply_part = [&](std::string text) {
        std::lock_guard lock(mu);
        // A non-empty answer means the final reply has already come, and a part arriving after it
        // would be lost to a caller that had finished.
        if (!answer.empty()) part_after_answer = true;
        parts.push_back(std::move(text));
    };
    // The inner block releases the lock before reply wakes the test, which then takes the same
    // lock. Storing the answer first ensures that it is there when wait returns.
    request.reply_packed = [&, reply = packed_waiter.reply()](std::string text) {
        {
            std::lock_guard lock(mu);
            answer = std::move(text);
        }
        reply(true, "");
    };
    ASSERT_TRUE(dispatcher.dispatch(std::move(request)));
    const auto plain = plain_waiter.wait();
    const auto packed = packed_waiter.wait();
    ASSERT_TRUE(plain && plain->ok);
    ASSERT_TRUE(packed && packed->ok) << packed->json;
    std::lock_guard lock(mu);
    EXPECT_FALSE(part_after_answer);
    // Only full parts are sent ahead, and the remainder travels in the final answer, hence the
    // division that rounds down. With a part size of 1000, say, 4501 entries would make 4 parts
    // and leave 501.
    EXPECT_EQ(parts.size(), static_cast<std::size_t>((kCount + 1) / sftp::kListingPartEntries));
    // The parts are passed in the order they arrived, and the final answer completes them.
    const auto unpacked = unpack_listing_text(answer, parts);
    ASSERT_TRUE(unpacked) << unpacked.error();
    const Json expected = Json::parse(plain->json);
    ASSERT_EQ((*unpacked)[1].size(), static_cast<std::size_t>(kCount + 1));
    EXPECT_EQ(unpacked->dump(), expected.dump());
    // "sub" is the only folder and so comes first, although "f 0000" would sort before it by name.
    EXPECT_EQ((*unpacked)[1][0]["name"], "sub");
    std::size_t targets = 0;
    for (const auto& entry : (*unpacked)[1]) targets += entry["symlink_target"].is_string() ? 1 : 0;
    EXPECT_EQ(targets, 10u) << "every link has its target, also those that went in parts";
}

TEST_F(SftpRemoteListing, failuresNameTheFolder) {
    const auto missing = list(tree->path("nope"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fmt::format("Failed to read remote directory '{}': No such file: No such file",
                                           tree->path("nope")));

    // A folder without any permission bits exists but cannot be read by an ordinary account, so
    // the reason differs from that of a missing one.
    tree->mkdir("locked", 0000);
    const auto locked = list(tree->path("locked"));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(),
              fmt::format("Failed to read remote directory '{}': Permission denied: Permission denied",
                          tree->path("locked")));

    // The failed listing leaves the channel usable.
    EXPECT_TRUE(list("/"));

    // The id belongs to no session, so the error names the session and not the folder.
    const auto unknown = call("sftp_list_remote", sftp_list_remote, {{"sessionId", "nope"}, {"path", "/"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'nope' not found");
}

TEST_F(SftpRemoteListing, canonicalForms) {
    tree->mkdir("c");
    // A failure is recorded here with its error text, and the empty string returned then fails the
    // caller's comparison too, as no expected path is empty.
    const auto canonical = [&](const std::string& path) {
        const auto result = run("sftp_canonicalize_remote", sftp_canonicalize_remote, {{"path", path}});
        EXPECT_TRUE(result) << result.error();
        return result ? result->get<std::string>() : std::string();
    };
    EXPECT_EQ(canonical(""), tree->home());
    EXPECT_EQ(canonical("."), tree->home());
    // A single missing name is still joined to the login folder. In the last case below, a missing
    // folder stands before the final name, and the path comes back as it was sent.
    EXPECT_EQ(canonical(" . "), tree->home() + "/ . ") << "a name of blanks and a dot, not the folder itself";
    // "c/." is c itself and ".." leads back to its parent, the tree's root.
    EXPECT_EQ(canonical(tree->path("c/./..")), tree->root());
    EXPECT_EQ(canonical("/no/such/place"), "/no/such/place") << "plain absolute paths need no request";
    EXPECT_EQ(canonical("  no-such-dir/x  "), "  no-such-dir/x  ") << "a path the server cannot resolve stays";
}

TEST_F(SftpRemoteListing, pingTellsWhetherTheSessionAnswers) {
    const auto alive = run("sftp_ping", sftp_ping);
    ASSERT_TRUE(alive) << alive.error();
    EXPECT_EQ(*alive, true);

    const auto unknown = call("sftp_ping", sftp_ping, {{"sessionId", "nope"}});
    // ASSERT_TRUE on the Result only tells that the command gave an answer; the answer itself is
    // the Json inside. An unknown session is therefore a successful call that says false.
    ASSERT_TRUE(unknown) << "the ping never fails";
    EXPECT_EQ(*unknown, false);

    // The session is closed directly and not through a command, and the ping is then run again on
    // it. It must still answer false and not an error.
    ASSERT_TRUE(run_on_workers(close_session(session)));
    const auto closed = run("sftp_ping", sftp_ping);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, false);
}

TEST_F(SftpRemoteListing, pingOfAStoppedServerGivesFalseWithinItsLimit) {
    ASSERT_TRUE(run("sftp_ping", sftp_ping));  // the channel is open before the server stops
    server->pause_connections();
    const auto started = std::chrono::steady_clock::now();
    const auto stalled = run("sftp_ping", sftp_ping);
    const auto took = std::chrono::steady_clock::now() - started;
    // Comes after the time is taken and before the first assertion, so that a failing ASSERT
    // cannot leave the server paused.
    server->resume_connections();
    ASSERT_TRUE(stalled);
    EXPECT_EQ(*stalled, false);
    EXPECT_GE(took, std::chrono::milliseconds(3900));  // the ping waited for its limit (no upper bound: a busy machine)
}

TEST_F(SftpRemoteListing, aStalledFolderReadEndsAtItsLimitAndTheChannelRecovers) {
    // The channel is obtained before the server is paused. Otherwise opening it could stall, and
    // the listing's own limit would not be what is tested.
    auto client = sftp();
    server->pause_connections();
    // The limit is passed in, which keeps the test short, and it comes back in the error text as
    // "1s".
    const auto stalled = run_on_workers(sftp::list_remote_dir(client, tree->root(), std::chrono::seconds(1)));
    server->resume_connections();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), fmt::format("Listing remote directory '{}' timed out after 1s", tree->root()));
    // The abandoned requests' late replies are dropped; the next listing works.
    const auto again = list(tree->root());
    EXPECT_TRUE(again) << again.error();
}

// Built on SessionTest and not on RemoteTest, because the session has to be opened in the test
// itself with options of its own.
class SftpRemoteWithoutSubsystem : public SessionTest {};

TEST_F(SftpRemoteWithoutSubsystem, theChannelErrorIsPassedOnAndThePingSaysFalse) {
    open_session(SshdOptions{.sftp = false});
    // A fatal assertion inside open_session returns only from that function, so the test has to
    // stop itself before it uses a session that was never opened.
    if (HasFatalFailure()) return;
    const auto listed = call("sftp_list_remote", sftp_list_remote, {{"sessionId", id}, {"path", "/"}});
    ASSERT_FALSE(listed);
    // Asks for the channel directly to get the reference text, so the test does not depend on the
    // wording of the error, only on the command passing it on.
    const auto direct = run_on_workers(remote::session_sftp(session));
    ASSERT_FALSE(direct);
    EXPECT_EQ(listed.error(), direct.error()) << "get_sftp's text, unchanged";
    // The same channel failure that makes the listing an error becomes a plain false here.
    const auto ping = call("sftp_ping", sftp_ping, {{"sessionId", id}});
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, false);
}

}  // namespace
}  // namespace velmoxia::testing
