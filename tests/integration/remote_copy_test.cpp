// Copies between two sessions on the real sshd: which route each case takes (seen in its events),
// the refusal of a copy onto itself, resume, skip, cancellation, and paths a shell would misread.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "integration/sftp_transfer_rig.h"
#include "remote/route.h"
#include "support/progress_shape.h"
#include "transfer/remote_copy.h"

namespace velmoxia::testing {
namespace {

// Sends one copy request at a time and judges it on three levels: the answer, the bytes at the
// destination and the progress events kept under the transfer id. A Copy holds the request's
// values. RemoteCopy::copy passes them through the command's JSON, while copy_within builds the
// request itself so that a test can set time limits. Both write a fresh id into the Copy when it
// has none, so a test asks shape or progress about an id after the copy has run. The two tests at
// the end need no server and check the command text and the path folding.
struct Copy {
    Copy(std::string src_session_, std::string dest_session_, std::string src_, std::string dest_,
         Json conflict_ = nullptr, Json file_size_ = nullptr, std::string transfer_id_ = {})
        : src_session(std::move(src_session_)),
          dest_session(std::move(dest_session_)),
          src(std::move(src_)),
          dest(std::move(dest_)),
          conflict(std::move(conflict_)),
          file_size(std::move(file_size_)),
          transfer_id(std::move(transfer_id_)) {}
    std::string src_session;
    std::string dest_session;
    std::string src;
    std::string dest;
    // A null conflict or size goes out as JSON null from copy and as nullopt from copy_within, so
    // a test that leaves them out runs with no conflict action and no known size.
    Json conflict = nullptr;
    Json file_size = nullptr;
    std::string transfer_id;
};

class RemoteCopy : public TransferTest {
  protected:
    // Adds a second session to the same server. A skip or a fatal failure in the base set-up
    // returns only from that method, so both are checked here before server is used.
    void SetUp() override {
        TransferTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto second = harness.connect(password_config(*server, server->password()));
        ASSERT_TRUE(second) << second.error();
        other = second->get<std::string>();
    }

    Result<Json> copy(Copy& c) {
        // The Copy is taken by reference so that the id chosen here reaches the test, which needs
        // it to find the events.
        if (c.transfer_id.empty()) c.transfer_id = fresh_id("r2r");
        return invoke_command(harness, "sftp_transfer_remote_to_remote", commands::sftp_transfer_remote_to_remote,
                              Json{{"srcSessionId", c.src_session},
                                   {"destSessionId", c.dest_session},
                                   {"transferId", c.transfer_id},
                                   {"srcPath", c.src},
                                   {"destPath", c.dest},
                                   {"fileSize", c.file_size},
                                   {"conflictAction", c.conflict}});
    }

    // The copy as the command runs it, with the copy's time limits given.
    Result<void> copy_within(Copy& c, sftp::RemoteCopyTimes times) {
        if (c.transfer_id.empty()) c.transfer_id = fresh_id("r2r");
        sftp::RemoteCopyRequest request{c.transfer_id,
                                        c.src_session,
                                        c.dest_session,
                                        c.src,
                                        c.dest,
                                        c.file_size.is_null() ? std::nullopt
                                                              : std::optional(c.file_size.get<std::uint64_t>()),
                                        c.conflict.is_null() ? std::nullopt
                                                             : std::optional(c.conflict.get<std::string>()),
                                        harness.state->cancel_all_generation()};
        sftp::RemoteCopySides sides;
        // Both lookups are stored as they come, without a check here; in a copy within one session
        // they look up the same id.
        sides.src = run_on_workers(remote::find_remote_fs(harness.state, c.src_session));
        sides.dest = run_on_workers(remote::find_remote_fs(harness.state, c.dest_session));
        return run_on_workers(
            sftp::transfer_remote_to_remote(harness.app, harness.state, std::move(sides), std::move(request), times));
    }

    // Appends `line` to the server's configuration, restarts it and reconnects the test's session.
    void restart_with(const std::string& line) {
        {
            // The inner scope closes the stream, so the line is on disk before the restart reads
            // the file. sshd takes the first value it finds for a keyword such as MaxSessions, so
            // an appended line counts only if the file does not set that keyword earlier.
            std::ofstream config(server->dir() / "sshd_config", std::ios::app);
            config << line << "\n";
        }
        // A failed assertion leaves only this helper, so callers check HasFatalFailure before they
        // go on.
        ASSERT_TRUE(server->restart_with_new_host_keys());
        reconnect();
    }

    // [bytes_transferred, total_bytes, is_complete] of every event, and the last event's error.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> shape(const std::string& transfer_id) {
        std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> out;
        for (const auto& e : progress(transfer_id)) {
            // A copy between two remote sides is reported with the direction of an upload, on both
            // routes.
            EXPECT_EQ(e["direction"], "upload");
            out.emplace_back(e["bytes_transferred"].get<std::uint64_t>(), e["total_bytes"].get<std::uint64_t>(),
                             e["is_complete"].get<bool>());
        }
        // Only the ends are compared, so an expectation does not depend on how many events came in
        // between. A transfer with a single event gives a single entry, which the timed-out copy
        // below relies on.
        return first_and_last(out);
    }

    std::string mine() const { return id; }
    // Id of the second session, empty until SetUp has connected it. A copy from mine() to other
    // has different session ids and so is streamed, though both sessions reach the same files.
    std::string other;
};

using Shape = std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>>;

// Neither copy gives a size, so both start at 0 of 0 and the end event alone tells the routes
// apart: {0, 0, true} for the copy on the server, {12, 12, true} for the stream, 12 being the
// length of the content.
TEST_F(RemoteCopy, oneSessionCopiesOnTheServerAndTwoSessionsStream) {
    const std::string content = "twelve bytes";
    const auto src = tree->write("a.txt", content);

    // Without a size the server-side copy reports 0 of 0; a streamed copy reports the bytes it moved.
    Copy same{mine(), mine(), src, tree->path("out/same.txt")};
    ASSERT_TRUE(copy(same));
    EXPECT_EQ(read_bytes(tree->path("out/same.txt")), content);
    EXPECT_EQ(shape(same.transfer_id), (Shape{{0, 0, false}, {0, 0, true}}));

    Copy across{mine(), other, src, tree->path("out/across.txt")};
    ASSERT_TRUE(copy(across));
    EXPECT_EQ(read_bytes(tree->path("out/across.txt")), content);
    EXPECT_EQ(shape(across.transfer_id), (Shape{{0, 0, false}, {12, 12, true}}));
}

// The destination already holds 4 of the 10 bytes, so the resume has to add "456789" at offset 4.
// The end event still counts the whole file, 10 of 10 and not 6 of 10, because the bytes already
// there are included.
TEST_F(RemoteCopy, resumeOnOneSessionStreamsAndAppendsOnlyTheRest) {
    const auto src = tree->write("r.bin", "0123456789");
    tree->write("r-part.bin", "0123");
    Copy resume{mine(), mine(), src, tree->path("r-part.bin"), "resume", 10};
    ASSERT_TRUE(copy(resume));
    EXPECT_EQ(read_bytes(tree->path("r-part.bin")), "0123456789");
    EXPECT_EQ(shape(resume.transfer_id), (Shape{{0, 10, false}, {10, 10, true}}));

    // Already complete: nothing read.
    Copy again{mine(), mine(), src, tree->path("r-part.bin"), "resume", 10};
    ASSERT_TRUE(copy(again));
    EXPECT_EQ(shape(again.transfer_id), (Shape{{0, 10, false}, {10, 10, true}}));
}

// Opening the destination for writing could cut the source to nothing before it is read. Four
// spellings of one path are tried: the path itself, a doubled slash, a "/./" and a way through
// dir/up, a link back to the root. Folding the text can settle the first three, but the last needs
// the link to be resolved.
TEST_F(RemoteCopy, aCopyOntoItselfIsRefusedAndTheFileStaysWhole) {
    const std::string content(300'000, 'k');
    const auto src = tree->write("self.bin", content);
    tree->mkdir("dir");
    tree->link(tree->root(), "dir/up");
    for (const std::string& dest : {src, tree->root() + "//self.bin", tree->root() + "/./self.bin",
                                    tree->path("dir/up/self.bin")}) {
        // Resume is tried too because source and destination have the same 300,000 bytes: without
        // the refusal it would pass for a copy that is already complete.
        for (const Json& action : {Json(nullptr), Json("resume")}) {
            Copy onto{mine(), mine(), src, dest, action, 300'000};
            const auto copied = copy(onto);
            ASSERT_FALSE(copied) << dest;
            // The message quotes the destination as the caller spelled it, not in its folded form.
            EXPECT_EQ(copied.error(), fmt::format("Source and destination are the same file: '{}'", dest));
            // The refusal comes before the start event, so nothing is recorded under this id.
            EXPECT_TRUE(progress(onto.transfer_id).empty());
            EXPECT_EQ(read_bytes(src), content) << dest;
        }
    }
}

// "old" and "new" are both 3 bytes long, so only the content shows whether the file was written. A
// skipped copy still ends with 3 of 3 and is_complete, just as if it had moved the bytes.
TEST_F(RemoteCopy, skipAnswersAtOnceWhenTheDestinationExists) {
    const auto src = tree->write("s.txt", "new");
    const auto dest = tree->write("s-there.txt", "old");
    Copy skip{mine(), other, src, dest, "skip", 3};
    ASSERT_TRUE(copy(skip));
    EXPECT_EQ(read_bytes(dest), "old");
    EXPECT_EQ(shape(skip.transfer_id), (Shape{{0, 3, false}, {3, 3, true}}));

    // With nothing at the destination, the same action copies as usual.
    Copy fresh{mine(), other, src, tree->path("s-new.txt"), "skip", 3};
    ASSERT_TRUE(copy(fresh));
    EXPECT_EQ(read_bytes(tree->path("s-new.txt")), "new");
}

TEST_F(RemoteCopy, quotesAndLeadingDashesReachTheServerAsPlainNames) {
    const auto src = tree->write("-it's $(x).txt", "odd");
    Copy same{mine(), mine(), src, tree->path("-dest's `y`/-copy's.txt")};
    ASSERT_TRUE(copy(same));
    EXPECT_EQ(read_bytes(tree->path("-dest's `y`/-copy's.txt")), "odd");
    // The end at 0 of 0 shows that the copy on the server itself succeeded. Had the quoting failed
    // there, the streaming fall-back could still have produced the right file, but it would have
    // ended at 3 of 3.
    EXPECT_EQ(shape(same.transfer_id).back(), std::make_tuple(std::uint64_t{0}, std::uint64_t{0}, true));
}

TEST_F(RemoteCopy, aLargeFileStreamsByteIdenticalWithPacedProgress) {
    const std::string src = tree->path("big.bin");
    write_pattern(src, 40u << 20, 7);
    tree->own(src);
    Copy big{mine(), other, src, tree->path("big-copy.bin"), nullptr, 40u << 20};
    ASSERT_TRUE(copy(big));
    EXPECT_TRUE(same_bytes(src, tree->path("big-copy.bin")));
    const auto events = progress(big.transfer_id);
    // At least a start and an end event must come; the number between them depends on pacing and
    // is left open.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back()["bytes_transferred"], 40u << 20);
    EXPECT_TRUE(events.back()["is_complete"].get<bool>());
    // Only the last event may say complete. The bound is written as i + 1 < size, which needs no
    // subtraction from an unsigned size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_FALSE(events[i]["is_complete"].get<bool>());
}

TEST_F(RemoteCopy, aCancelledIdStopsTheStreamWithItsText) {
    const std::string src = tree->path("c.bin");
    write_pattern(src, 8u << 20, 3);
    tree->own(src);
    // The id is made here and not in copy, because it has to be cancelled before the transfer that
    // uses it begins.
    Copy cancelled{mine(), other, src, tree->path("c-copy.bin"), nullptr, 8u << 20, fresh_id("r2r")};
    harness.state->cancel_transfer(cancelled.transfer_id);
    const auto copied = copy(cancelled);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Transfer cancelled by user");
    const auto events = progress(cancelled.transfer_id);
    // One start event and one with the error: the stream reports no progress in between, and the
    // total stays at the full 8,388,608 bytes.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back()["error"], "Transfer cancelled by user");
    EXPECT_EQ(events.back()["total_bytes"], 8u << 20);
}

TEST_F(RemoteCopy, unknownSessionsAndMissingSourcesAnswerTheirTexts) {
    Copy lost{"nobody", other, tree->path("x"), tree->path("y")};
    EXPECT_EQ(copy(lost).error(), "Source session 'nobody' not found");
    Copy missing{mine(), other, tree->path("absent"), tree->path("y")};
    const auto copied = copy(missing);
    ASSERT_FALSE(copied);
    // Only the start of the text is fixed; what follows the colon is the reason the open failed
    // with.
    EXPECT_TRUE(copied.error().starts_with(fmt::format("Failed to open source remote file '{}': ", tree->path("absent"))))
        << copied.error();
}

TEST_F(RemoteCopy, aFailingServerCopyWarnsAndStreamsInstead) {
    // The log object has to exist before the copy whose warnings it is asked about.
    const TransferLog lines;
    // Commands on the server find neither mkdir nor cp; SFTP is unaffected.
    {
        std::ofstream config(server->dir() / "sshd_config", std::ios::app);
        config << "SetEnv PATH=/nonexistent-velmoxia\n";
    }
    ASSERT_TRUE(server->restart_with_new_host_keys());
    reconnect();
    if (HasFatalFailure()) return;
    const std::string content = "twelve bytes";
    const auto src = tree->write("f.txt", content);
    // Nothing has made the folder sub, and mkdir cannot run on the server, so the streaming route
    // has to create it.
    Copy same{mine(), mine(), src, tree->path("sub/f-copy.txt")};
    ASSERT_TRUE(copy(same)) << lines.mentions("Server-side copy");
    EXPECT_EQ(read_bytes(tree->path("sub/f-copy.txt")), content);
    // The streaming route's end event carries the bytes it moved; the server-side copy's would be 0 of 0.
    EXPECT_EQ(shape(same.transfer_id), (Shape{{0, 0, false}, {12, 12, true}}));
    // 127 is a shell's exit status for a command it cannot find. mkdir fails with it, the && then
    // skips both forms of cp, and 127 becomes the status of the whole line.
    EXPECT_TRUE(lines.mentions("Server-side copy failed (Exited(127)): "));
    EXPECT_TRUE(lines.mentions(". Falling back to streaming copy."));
}

TEST_F(RemoteCopy, aServerThatRunsNoCommandsWarnsAndStreamsInstead) {
    const TransferLog lines;
    // Two session channels per connection: the shell and the SFTP channel hold them, so the copy's
    // exec channel is refused.
    restart_with("MaxSessions 2");
    if (HasFatalFailure()) return;
    const std::string content = "twelve bytes";
    const auto src = tree->write("u.txt", content);
    Copy same{mine(), mine(), src, tree->path("sub/u-copy.txt")};
    ASSERT_TRUE(copy(same)) << lines.mentions("Server-side copy");
    EXPECT_EQ(read_bytes(tree->path("sub/u-copy.txt")), content);
    EXPECT_EQ(shape(same.transfer_id), (Shape{{0, 0, false}, {12, 12, true}}));
    EXPECT_TRUE(lines.mentions("Server-side copy unavailable (Failed to open exec channel: "));
    EXPECT_TRUE(lines.mentions(". Falling back to streaming copy."));
    // The two fall-backs are worded differently: "unavailable" when the command could not be
    // started, "failed" when it ran and ended with an error. Just the first may appear here.
    EXPECT_FALSE(lines.mentions("Server-side copy failed ("));
}

TEST_F(RemoteCopy, aServerCopyPastItsLimitFailsWithoutStreamingAndTheSessionGoesOn) {
    const auto src = tree->write("held.txt", "payload");
    // cp opens an existing FIFO at the destination for writing and waits there for a reader that
    // never comes (streaming would wait the same way, so a fall-back would show as a hang too).
    tree->mkdir("hold");
    const auto fifo = tree->path("hold/fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    tree->own(fifo);

    sftp::RemoteCopyTimes times;
    times.server_copy = std::chrono::seconds(10);  // no shorter than the exec request's own start limit
    Copy held{mine(), mine(), src, fifo, nullptr, 7};
    const auto copied = copy_within(held, times);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), fmt::format("Server-side copy of '{}' timed out", src));
    // The start event stands alone: after a timeout on this route the failure is told by the
    // answer, not by an end event.
    EXPECT_EQ(shape(held.transfer_id), (Shape{{0, 7, false}}));
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    // The FIFO is still in place, so the copy neither replaced it with a regular file nor removed
    // it.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // The cp left waiting on the server is ended (and a second form its shell may start after it).
    std::size_t ended = 0;
    (void)eventually([&] {
        const std::size_t now = server->kill_processes_named("cp");
        ended += now;
        // Done only when something was ended and a later look finds nothing more. If the first cp
        // is ended, the shell may go on to the form after "||": the first look finds 1, the second
        // 1 again, the third 0, and only then is the condition true.
        return ended > 0 && now == 0;
    });

    // The session copies on as before, on the server and across.
    Copy next{mine(), mine(), src, tree->path("after/held.txt"), nullptr, 7};
    ASSERT_TRUE(copy(next));
    EXPECT_EQ(read_bytes(tree->path("after/held.txt")), "payload");
    // The size is given here, so the copy on the server ends at 7 of 7 and not at 0 of 0.
    EXPECT_EQ(shape(next.transfer_id), (Shape{{0, 7, false}, {7, 7, true}}));
    Copy across{mine(), other, src, tree->path("after/across.txt"), nullptr, 7};
    ASSERT_TRUE(copy(across));
    EXPECT_EQ(read_bytes(tree->path("after/across.txt")), "payload");
}

TEST(ServerCopyCommand, quotesEveryPathAndMakesNoFolderBelowTheRoot) {
    // Inside single quotes a quote cannot be escaped, so it's becomes 'it'\''s': close, an escaped
    // quote, open again. The "--" keeps a name with a leading dash from being read as an option.
    // The brackets matter: without them a failed mkdir would still lead on to the cp after "||".
    EXPECT_EQ(sftp::server_copy_command("/a/it's", "/b/c/d"),
              "mkdir -p -- '/b/c' && (cp -RPp -- '/a/it'\\''s' '/b/c/d' || cp -r -- '/a/it'\\''s' '/b/c/d')");
    // The parent of "/top" is the root, and "plain" has no parent at all, so neither gets a mkdir.
    EXPECT_EQ(sftp::server_copy_command("/a", "/top"), "cp -RPp -- '/a' '/top' || cp -r -- '/a' '/top'");
    EXPECT_EQ(sftp::server_copy_command("a", "plain"), "cp -RPp -- 'a' 'plain' || cp -r -- 'a' 'plain'");
}

TEST(FoldedRemotePath, foldsOnlyWhatCannotChangeTheFile) {
    EXPECT_EQ(sftp::folded_remote_path("/a//b/./c/"), "/a/b/c");
    EXPECT_EQ(sftp::folded_remote_path("a/b"), "a/b");
    // ".." stays because /a may be a link: then /a/.. is the parent of the link's target, and
    // folding to /b could name another file.
    EXPECT_EQ(sftp::folded_remote_path("/a/../b"), "/a/../b");
    // On the server a backslash is an ordinary character in a name, not a separator.
    EXPECT_EQ(sftp::folded_remote_path("/a\\b"), "/a\\b");
}

}  // namespace
}  // namespace velmoxia::testing
