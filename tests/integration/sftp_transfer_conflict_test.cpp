// The conflict actions of both transfer directions against a real server: skip over a file, a folder
// or nothing; "Skip" and null as overwrite; resume onto a smaller, equal, larger or missing target.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/sftp_transfer_rig.h"

namespace velmoxia::testing {
namespace {

// Runs one table of conflict cases through uploads and then downloads, so both directions are held
// to the same rules. For each case place() prepares the destination, the transfer runs, and
// expect_outcome() checks its progress events and then what is on disk. The fixture writes the
// source once and keeps its bytes in content, from which the targets are cut and against which
// copies are compared. Untouched targets are recognised by their bytes and by an old modification
// time that place() sets.
constexpr std::uint64_t kSize = 300'000;  // past 128 KiB: a start event, several chunks

// What stands at the destination beforehand. Smaller, Equal and Larger share the source's first
// bytes, as a resume needs; File holds unrelated text, so an overwrite that kept any of it would
// show.
enum class Target { None, File, Folder, Smaller, Equal, Larger };

// One row of the table. The action is Json because null is among the values tested.
struct Case {
    const char* name;
    Json action;
    Target target;
    // What the transfer must leave and say.
    bool copied;                // the destination ends up equal to the source
    const char* last;           // "success", "skipped" or "complete" (already complete)
    // Checked for "success" rows only; the other outcomes have a single event and no start event,
    // so their value here is unused.
    std::uint64_t start_bytes;  // bytes_transferred of the start event
};

// Both tests walk this one table, which is built on the first call. A new row is therefore run in
// both directions and must hold for both.
const std::vector<Case>& cases() {
    static const std::vector<Case> table{
        {"skip over a file", "skip", Target::File, false, "skipped", 0},
        {"skip over a folder", "skip", Target::Folder, false, "skipped", 0},
        {"skip over nothing", "skip", Target::None, true, "success", 0},
        {"Skip is overwrite", "Skip", Target::File, true, "success", 0},
        {"null is overwrite", nullptr, Target::File, true, "success", 0},
        {"overwrite", "overwrite", Target::Larger, true, "success", 0},
        {"resume a smaller file", "resume", Target::Smaller, true, "success", 100'000},
        {"resume an equal file", "resume", Target::Equal, false, "complete", 0},
        {"resume a larger file", "resume", Target::Larger, false, "complete", 0},
        {"resume nothing", "resume", Target::None, true, "success", 0},
    };
    return table;
}

// Puts the case's target at `path`: the source's first bytes (smaller), all of it (equal), all of it
// and more (larger), something else (file) or a folder.
void place(Target target, const std::string& path, const std::string& content,
           const std::function<void(const std::string&)>& own) {
    switch (target) {
        case Target::None:
            // Returns before the owner and time are set, since there is no file to set them on.
            return;
        case Target::Folder:
            std::filesystem::create_directory(path);
            break;
        case Target::File:
            std::ofstream(path, std::ios::binary) << "something else";
            break;
        case Target::Smaller:
            // The 100,000 bytes here must match start_bytes in the "resume a smaller file" row:
            // the start event counts what is already there, and 200,000 bytes remain to be sent.
            std::ofstream(path, std::ios::binary) << content.substr(0, 100'000);
            break;
        case Target::Equal:
            std::ofstream(path, std::ios::binary) << content;
            break;
        case Target::Larger:
            std::ofstream(path, std::ios::binary) << content << "tail";
            break;
    }
    // The caller decides what owning means: uploads pass tree->own for a target on the server's
    // side, downloads pass a function that does nothing.
    own(path);
    // Comes last because writing the file would set a new time. expect_outcome() looks for this
    // same value to prove that nothing wrote to the target.
    set_mtime(path, 1'000'000'000);
}

// Checks the events first and the destination second. A failed ASSERT leaves just this helper, so
// the caller's loop goes on with the next case.
void expect_outcome(const Case& c, const std::vector<Json>& events, const std::string& destination,
                    const std::string& content, const std::string& before) {
    ASSERT_FALSE(events.empty());
    const Json& last = events.back();
    EXPECT_TRUE(last["is_complete"].get<bool>());
    // Holds for skipped and already complete transfers too: they report the full 300,000 bytes as
    // done, even when the larger target has 300,004.
    EXPECT_EQ(last["total_bytes"], kSize);
    EXPECT_EQ(last["bytes_transferred"], kSize);
    // The string_view makes this compare text; two const char pointers would be compared by
    // address.
    if (std::string_view(c.last) == "skipped") {
        EXPECT_EQ(last["error"], "Skipped (file exists)");
        EXPECT_EQ(events.size(), 1u);
    } else {
        EXPECT_TRUE(last["error"].is_null());
    }
    if (std::string_view(c.last) == "complete") {
        EXPECT_EQ(events.size(), 1u) << "no streaming at all";
    }
    if (std::string_view(c.last) == "success") {
        // A copy needs at least a start event and a final one, otherwise front() and back() would
        // be the same event and the checks would contradict each other.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front()["bytes_transferred"], c.start_bytes);
        EXPECT_FALSE(events.front()["is_complete"].get<bool>());
    }
    // For the resumed file this also proves the join: the old 100,000 bytes and the new ones must
    // together equal the source, with no gap or overlap.
    if (c.copied) {
        EXPECT_EQ(read_bytes(destination), content);
    } else if (c.target == Target::Folder) {
        EXPECT_TRUE(std::filesystem::is_directory(destination));
    } else {
        EXPECT_EQ(read_bytes(destination), before) << "left untouched";
        EXPECT_EQ(mtime_of(destination), 1'000'000'000);
    }
}

class SftpTransferConflicts : public TransferTest {
  protected:
    // Makes the source before each test. The guard is needed because a skip or failure in the base
    // SetUp does not stop this function.
    void SetUp() override {
        TransferTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        write_pattern(local.path("source.bin"), kSize, 11);
        content = read_bytes(local.path("source.bin"));
    }
    std::string content;
};

TEST_F(SftpTransferConflicts, uploadActions) {
    int n = 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // The counter gives each case a fresh destination (up-1, up-2 and so on), so nothing left
        // by one case can become the target of the next.
        const std::string destination = tree->path(fmt::format("up-{}", ++n));
        place(c.target, destination, content, [this](const std::string& p) { tree->own(p); });
        // A folder has no bytes to read. In the rows with no target this value goes unused,
        // because those rows all end in a copy.
        const std::string before = c.target == Target::Folder ? "" : read_bytes(destination);
        TransferArgs args{fresh_id("ul"), local.text("source.bin"), destination, c.action, kSize};
        const auto outcome = upload(args);
        ASSERT_TRUE(outcome) << outcome.error();
        expect_outcome(c, progress(args.transfer_id), destination, content, before);
    }
}

TEST_F(SftpTransferConflicts, downloadActions) {
    const std::string source = tree->path("source.bin");
    // The download source gets the same bytes as the local one, so content serves as the reference
    // in both directions.
    std::ofstream(source, std::ios::binary) << content;
    tree->own(source);
    int n = 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string destination = local.text(fmt::format("down-{}", ++n));
        place(c.target, destination, content, [](const std::string&) {});
        const std::string before = c.target == Target::Folder ? "" : read_bytes(destination);
        TransferArgs args{fresh_id("dl"), source, destination, c.action, kSize};
        const auto outcome = download(args);
        ASSERT_TRUE(outcome) << outcome.error();
        expect_outcome(c, progress(args.transfer_id), destination, content, before);
    }
}

// The source has 0 bytes and the target 5, so there is nothing to add. No total is given, and the
// single event takes both of its numbers from the remote file.
TEST_F(SftpTransferConflicts, resumingAnEmptySourceOntoAFileAppendsNothing) {
    const auto empty = local.write("empty.txt", "");
    const std::string remote = tree->write("has-bytes.txt", "12345");
    TransferArgs args{fresh_id("ul"), empty.string(), remote, "resume", nullptr};
    ASSERT_TRUE(upload(args));
    const auto events = progress(args.transfer_id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["bytes_transferred"], 5) << "the remote size is the byte count and the total";
    EXPECT_EQ(events[0]["total_bytes"], 5);
    EXPECT_EQ(read_bytes(remote), "12345");
}

}  // namespace
}  // namespace velmoxia::testing
