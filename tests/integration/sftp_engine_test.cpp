// The SFTP engine against OpenSSH's sftp-server: every request the file operations use, the error
// texts, many requests in flight from many tasks, deadlines and late replies, and pipelined
// streaming of a large file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "remote/sftp_channel.h"
#include "runtime/deadline.h"
#include "sftp/client_stream.h"
#include "support/ssh_session_rig.h"
#include "util/ids.h"

namespace velmoxia::testing {
namespace {

using namespace std::chrono_literals;
using sftp::Attributes;
using sftp::FileReader;
using sftp::FileWriter;
using sftp::SftpClient;
using sftp::SftpFile;
namespace open_flag = sftp::open_flag;

// Exercises the SFTP client from single requests up to pipelined streams, inside a fresh folder
// under /tmp for each test. SetUp opens the session, takes its client and makes the folder;
// TearDown removes it through the local file system, which works because the server runs on the
// same machine. Some tests use that too, to create many files or to read a folder's order
// directly. The helpers open, write and put block until their coroutine is done, while upload,
// download and stat_ten are coroutines that keep several requests under way.
class SftpEngine : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The base set-up may have skipped the test, and its return does not end this method.
        if (IsSkipped()) return;
        open_session();
        auto opened = run_on_workers(remote::session_sftp(session));
        ASSERT_TRUE(opened) << opened.error();
        sftp = *opened;
        dir = fmt::format("/tmp/velmoxia-sftp-{}", uuid_v4());
        ASSERT_TRUE(run_on_workers(sftp->mkdir(dir)));
    }

    void TearDown() override {
        // The client is let go before the base class takes down the session it belongs to.
        sftp.reset();
        std::error_code ignored;
        // dir is still empty when SetUp stopped before naming it. The error_code form keeps a
        // failed removal from throwing during the tear-down.
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
        SessionTest::TearDown();
    }

    [[nodiscard]] std::string path(std::string_view name) const { return fmt::format("{}/{}", dir, name); }

    SftpFile open(const std::string& file, std::uint32_t flags) {
        auto opened = run_on_workers(sftp->open(file, flags));
        // ASSERT cannot be used in a function that returns a value, so a failure is recorded and
        // an unopened file returned; callers check is_open before they use it.
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::move(*opened) : SftpFile();
    }

    // All of `content` at `offset` through the write pipeline, every WRITE acknowledged.
    Result<void> write(const SftpFile& handle, std::uint64_t offset, std::string_view content) {
        return run_on_workers(write_all(sftp, handle, offset, content));
    }

    // Creates the file or cuts an existing one to nothing, then writes the content from offset 0.
    // A failed assertion leaves only this helper and not the test.
    void put(const std::string& file, const std::string& content) {
        auto handle = open(file, open_flag::kCreateTruncate);
        ASSERT_TRUE(handle.is_open());
        ASSERT_TRUE(write(handle, 0, content));
        ASSERT_TRUE(run_on_workers(sftp->close(handle)));
    }

    static asio::awaitable<Result<void>> write_all(std::shared_ptr<SftpClient> client, const SftpFile& handle,
                                                   std::uint64_t offset, std::string_view content) {
        // handle and content are not copied into the coroutine, so both must outlive it; write
        // sees to that by blocking until it ends.
        FileWriter writer(client, handle, offset);
        auto writing = writer.write(content);
        auto written = co_await std::move(writing);
        if (!written) co_return written;
        // A write can return while its requests are still under way, so a refusal may first show
        // in drain and its result has to be returned as well.
        auto draining = writer.drain();
        co_return co_await std::move(draining);
    }

    std::shared_ptr<SftpClient> sftp;
    std::string dir;
};

TEST_F(SftpEngine, fileAndPathRequestsRoundTrip) {
    const auto file = path("a.txt");
    auto handle = open(file, open_flag::kCreateTruncate);
    ASSERT_TRUE(handle.is_open());
    ASSERT_TRUE(write(handle, 0, "hello world"));
    const auto fstat = run_on_workers(sftp->fstat(handle));
    ASSERT_TRUE(fstat) << fstat.error();
    EXPECT_EQ(fstat->size, 11u);
    EXPECT_TRUE(sftp->offers_fsync());
    EXPECT_TRUE(run_on_workers(sftp->fsync(handle)));
    ASSERT_TRUE(run_on_workers(sftp->close(handle)));
    EXPECT_FALSE(handle.is_open());

    auto reading = open(file, open_flag::kRead);
    const auto head = run_on_workers(sftp->read(reading, 0, 5));
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(*head, "hello");
    // Asks for 100 bytes at offset 6 of 11 and gets the 5 that are left: a short read at the end
    // is no error.
    const auto tail = run_on_workers(sftp->read(reading, 6, 100));
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ(*tail, "world");
    const auto past_end = run_on_workers(sftp->read(reading, 11, 100));
    ASSERT_TRUE(past_end) << past_end.error();
    EXPECT_EQ(*past_end, "") << "end of file reads as no bytes";

    // Only the modification time is set, and the later stat shows that the size of 11 is left as
    // it was.
    Attributes times;
    times.mtime = 1'000'000'000;
    ASSERT_TRUE(run_on_workers(sftp->setstat(file, times)));
    const auto stat = run_on_workers(sftp->stat(file));
    ASSERT_TRUE(stat) << stat.error();
    EXPECT_TRUE(stat->is_regular());
    EXPECT_EQ(stat->size, 11u);
    EXPECT_EQ(stat->mtime, 1'000'000'000u);

    const auto renamed = path("b.txt");
    ASSERT_TRUE(run_on_workers(sftp->rename(file, renamed)));
    EXPECT_FALSE(run_on_workers(sftp->stat(file)));
    const auto link = path("link");
    ASSERT_TRUE(run_on_workers(sftp->symlink("b.txt", link)));
    // The link's text comes back as it was given, relative and unresolved. OpenSSH takes the two
    // paths of a SYMLINK request in the opposite order to the protocol draft, so this also shows
    // that they were sent the right way round.
    const auto target = run_on_workers(sftp->readlink(link));
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(*target, "b.txt");
    const auto lstat = run_on_workers(sftp->lstat(link));
    ASSERT_TRUE(lstat) << lstat.error();
    EXPECT_TRUE(lstat->is_symlink());
    const auto followed = run_on_workers(sftp->stat(link));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_TRUE(followed->is_regular());

    ASSERT_TRUE(run_on_workers(sftp->mkdir(path("sub"))));
    // The server resolves "sub/.." to the folder itself. The comparison with dir presumes that no
    // part of dir, /tmp included, is a link.
    const auto real = run_on_workers(sftp->realpath(path("sub/..")));
    ASSERT_TRUE(real) << real.error();
    EXPECT_EQ(*real, dir);
    const auto listing = run_on_workers(sftp->read_dir(dir));
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::string> names;
    for (const auto& entry : *listing) names.push_back(entry.filename);
    std::sort(names.begin(), names.end());
    // "." and ".." are passed on as the server lists them, which is why the emptied folder below
    // still has 2 entries.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "b.txt", "link", "sub"}));

    // Removing the link leaves its target alone, as the next line needs b.txt to be there still.
    EXPECT_TRUE(run_on_workers(sftp->remove(link)));
    EXPECT_TRUE(run_on_workers(sftp->remove(renamed)));
    EXPECT_TRUE(run_on_workers(sftp->rmdir(path("sub"))));
    const auto empty = run_on_workers(sftp->read_dir(dir));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 2u);
}

// The requests behind an OPEN go out from the session and come back in order; a chain that ends
// with the CLOSE hands over no open file. OpenSSH's server gives a new handle the lowest free slot,
// so a plain open right after tells whether the chain's handle is still taken.
TEST_F(SftpEngine, requestsSentBehindAnOpenAnswerInOrderAndACloseAmongThemEndsTheFile) {
    const auto file = path("five-thousand");
    put(file, std::string(5'000, 'r'));
    // Opens and closes the file just to learn which handle the server gives out now, which is its
    // lowest free slot at that moment.
    const auto handle_now = [&] {
        auto plain = open(file, open_flag::kRead);
        std::string handle = plain.handle();
        EXPECT_TRUE(run_on_workers(sftp->close(plain)));
        return handle;
    };
    // The handle is known only once the OPEN is answered, so the packets cannot be built
    // beforehand: the caller passes a function that gets the handle and returns them. closing is
    // captured by value because the inner function outlives the call that made it.
    const auto build = [](bool closing) {
        return [closing](std::string_view handle) {
            std::vector<std::string> packets{sftp::request::read(handle, 0, 4'096),
                                             sftp::request::read(handle, 4'096, 4'096), sftp::request::fstat(handle)};
            if (closing) packets.push_back(sftp::request::close(handle));
            return packets;
        };
    };
    const std::string free_slot = handle_now();

    auto closed = run_on_workers(sftp->open_with(file, open_flag::kRead, build(true)));
    ASSERT_TRUE(closed) << closed.error();
    // The chain's own CLOSE has ended the handle, so no open file may be returned: a second close
    // could hit whichever file has the slot by then.
    EXPECT_FALSE(closed->file.is_open());
    // Replies are matched by position: two READs, the FSTAT and the CLOSE. The file has 5,000
    // bytes, so the first READ is full with 4,096 and the second brings the remaining 904.
    ASSERT_EQ(closed->replies.size(), 4u);
    const auto head = sftp::expect_data(std::move(closed->replies[0]));
    const auto rest = sftp::expect_data(std::move(closed->replies[1]));
    ASSERT_TRUE(head && rest);
    EXPECT_EQ(*head, std::string(4'096, 'r'));
    EXPECT_EQ(*rest, std::string(904, 'r'));
    const auto attrs = sftp::expect_attrs(std::move(closed->replies[2]));
    ASSERT_TRUE(attrs) << attrs.error();
    EXPECT_EQ(attrs->size, 5'000u);
    EXPECT_TRUE(sftp::expect_ok(std::move(closed->replies[3])));
    EXPECT_EQ(handle_now(), free_slot) << "the chain's CLOSE gave its slot back";

    auto kept = run_on_workers(sftp->open_with(file, open_flag::kRead, build(false)));
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(kept->file.is_open());
    // Without a CLOSE in the chain the file takes the free slot and keeps it, so the plain open on
    // the next line must get another one.
    EXPECT_EQ(kept->file.handle(), free_slot);
    EXPECT_NE(handle_now(), free_slot) << "a file kept open holds its slot";
    const auto more = run_on_workers(sftp->read(kept->file, 4'000, 100));
    ASSERT_TRUE(more) << more.error();
    EXPECT_EQ(*more, std::string(100, 'r'));

    bool built = false;
    auto missing = run_on_workers(sftp->open_with(path("missing"), open_flag::kRead, [&](std::string_view) {
        built = true;
        return std::vector<std::string>();
    }));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("No such file", 0), 0u) << missing.error();
    // A failed OPEN yields no handle, so the function that builds the packets must not be called
    // at all.
    EXPECT_FALSE(built);
}

TEST_F(SftpEngine, aLargeFolderIsListedWholeOnceEachInTheServersOrder) {
    // Names the server sends as they are, several batches' worth.
    const std::vector<std::string> odd = {"new\nline", "caf\xc3\xa9 \xe2\x98\x83", " lead", "-dash", "$x",
                                          "quote\"s", "back\\slash"};
    for (const auto& name : odd) put(path(name), "o");
    for (int i = 0; i < 3000; ++i) {
        // Written straight to the local disk, which spares an open, a write and a close over SFTP
        // for each of the 3000 files.
        std::ofstream(path(fmt::format("f{}", i))).put('x');
    }
    std::vector<std::string> server_order;
    // Read after all the files are made, so both listings see the same folder. The iterator leaves
    // out "." and "..", so the test has to take them out of the server's list as well.
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        server_order.push_back(item.path().filename().string());
    }
    const auto listing = run_on_workers(sftp->read_dir(dir));
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::string> names;
    int dots = 0;
    for (const auto& entry : *listing) {
        if (entry.filename == "." || entry.filename == "..") {
            ++dots;
        } else {
            names.push_back(entry.filename);
        }
    }
    EXPECT_EQ(dots, 2);
    // What the folder holds, in the file system's own order (the server's readdir order).
    ASSERT_EQ(names.size(), server_order.size());
    // The order is compared as it came, which shows that the batches were joined in sequence and
    // nothing was sorted on the way.
    EXPECT_EQ(names, server_order);
    std::vector<std::string> sorted = names;
    // adjacent_find sees only neighbours, so equal names must first be brought together; a copy is
    // sorted to leave the listing's order alone.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a name listed twice";
    const auto sizes = std::count_if(listing->begin(), listing->end(), [](const auto& entry) {
        return entry.attrs.size == 1u && entry.attrs.is_regular();
    });
    // Each file holds one byte, so 3000 + 7 entries must match. The two dot entries are folders
    // and drop out.
    EXPECT_EQ(sizes, 3000 + static_cast<long>(odd.size()));
}

TEST_F(SftpEngine, errorStatusesCarryTheirNameAndTheServersMessage) {
    put(path("file"), "x");
    ASSERT_TRUE(run_on_workers(sftp->mkdir(path("full"))));
    put(path("full/inside"), "y");
    struct Case {
        const char* name;
        Result<void> outcome;
        const char* text;
    };
    const auto missing = path("missing");
    // The requests run while this table is being built, so the files and folders they need are
    // made above it. Results of different types are reduced to Result<void> to fit one field. The
    // case below /root counts on a login that is not root.
    const Case cases[] = {
        {"stat of a missing path", Result<void>(fail(run_on_workers(sftp->stat(missing)).error())),
         "No such file: No such file"},
        {"open of a missing folder's file",
         Result<void>(fail(run_on_workers(sftp->open(path("none/x"), open_flag::kCreateTruncate)).error())),
         "No such file: No such file"},
        {"open below /root",
         Result<void>(fail(run_on_workers(sftp->open("/root/velmoxia", open_flag::kCreateTruncate)).error())),
         "Permission denied: Permission denied"},
        {"rmdir of a folder with content", run_on_workers(sftp->rmdir(path("full"))), "Failure: Failure"},
        {"mkdir of an existing path", run_on_workers(sftp->mkdir(path("file"))), "Failure: Failure"},
        {"remove of a missing file", run_on_workers(sftp->remove(missing)), "No such file: No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.outcome);
        // The text is the status name, a colon and the server's message, which for these statuses
        // says the same again. SFTP version 3 has no status for a folder that is not empty or a
        // path that exists, so both arrive as a plain Failure.
        EXPECT_EQ(c.outcome.error(), c.text);
    }
}

asio::awaitable<int> stat_ten(std::shared_ptr<SftpClient> sftp, std::string dir, int task) {
    // Ten requests on the wire at once, answered in any order, awaited last to first.
    std::vector<std::pair<int, sftp::PendingRequest>> pending;
    for (int k = 0; k < 10; ++k) {
        // Each task starts 7 files further on and wraps at 20: task 0 asks for f0 to f9, task 2
        // for f14 to f19 and then f0 to f3. Tasks therefore ask for the same files at the same
        // time.
        const int file = (task * 7 + k) % 20;
        pending.emplace_back(file, sftp->send(sftp::request::stat(fmt::format("{}/f{}", dir, file))));
    }
    int correct = 0;
    // The request sent first is awaited last, so its reply has to be kept until someone asks for
    // it.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        auto reply = co_await it->second.reply();
        const auto attrs = sftp::expect_attrs(std::move(reply));
        // File k has 100 + k bytes, so a reply handed to the wrong request shows as a wrong size
        // and is not counted.
        if (attrs && attrs->size == static_cast<std::uint64_t>(100 + it->first)) ++correct;
    }
    co_return correct;
}

TEST_F(SftpEngine, twoHundredStatsFromTwentyTasksAllAnswerCorrectly) {
    for (int i = 0; i < 20; ++i) put(path(fmt::format("f{}", i)), std::string(100 + i, 'x'));
    std::vector<std::future<int>> results;
    for (int task = 0; task < 20; ++task) {
        auto promise = std::make_shared<std::promise<int>>();
        results.push_back(promise->get_future());
        // All twenty tasks are started before the first result is awaited, otherwise they would
        // run one after another. The promise is shared so that it lives as long as the task that
        // fulfils it.
        runtime::spawn(detail::deliver(stat_ten(sftp, dir, task), promise));
    }
    int correct = 0;
    for (auto& result : results) {
        // With a time limit, a lost reply fails the test instead of hanging it.
        ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
        correct += result.get();
    }
    EXPECT_EQ(correct, 200);
}

TEST_F(SftpEngine, aRequestPastItsDeadlineTimesOutAndItsLateReplyDoesNoHarm) {
    put(path("small"), std::string(7, 's'));
    put(path("large"), std::string(9000, 'l'));
    server->pause_connections();
    const auto began = std::chrono::steady_clock::now();
    // With the connections paused no reply can come, so the request's own deadline of 300 ms ends
    // it with an error.
    const auto timed_out = run_on_workers(sftp->stat(path("small"), 300ms));
    const auto took = std::chrono::steady_clock::now() - began;
    // Here the limit lies outside the request: with_timeout gives up after 200 ms and returns an
    // empty optional, not an error from the client.
    const auto abandoned = run_on_workers(runtime::with_timeout(sftp->stat(path("small")), 200ms));
    server->resume_connections();

    // The checks wait until the connections run again, so a failed ASSERT cannot leave them
    // paused.
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "Timeout");
    EXPECT_GE(took, 300ms);
    EXPECT_FALSE(abandoned.has_value()) << "the caller's own time limit ends its wait";

    // The two late replies (for "small") come in now and must not answer anything else.
    const auto large = run_on_workers(sftp->stat(path("large")));
    // The sizes 7 and 9000 make a mix-up visible: a late reply for "small" that was taken for this
    // request would give 7.
    ASSERT_TRUE(large) << large.error();
    EXPECT_EQ(large->size, 9000u);
    const auto small = run_on_workers(sftp->stat(path("small")));
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->size, 7u);
}

std::string pattern(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    // Fills whole 8-byte words only, so up to 7 bytes at the end would stay zero; the sizes used
    // here, 48 MiB and 10,504, are multiples of 8. The same seed gives the same bytes on each run.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(out.data() + i, &word, 8);
    }
    return out;
}

// data is a plain pointer, so the caller keeps the string alive until the coroutine ends; file is
// taken by value and lives in the coroutine itself.
asio::awaitable<Result<void>> upload(std::shared_ptr<SftpClient> sftp, std::string file,
                                     const std::string* data, std::size_t piece) {
    auto handle = co_await sftp->open(file, open_flag::kCreateTruncate);
    if (!handle) co_return std::move(handle).take_error();
    FileWriter writer(sftp, *handle);
    for (std::size_t at = 0; at < data->size(); at += piece) {
        // substr stops at the end of the data, so the last piece may be shorter than the others.
        auto written = co_await writer.write(std::string_view(*data).substr(at, piece));
        if (!written) co_return written;
    }
    // Writes may still be under way after the loop, so their outcome is collected before the
    // handle they use is closed.
    auto flushed = co_await writer.flush();
    if (!flushed) co_return flushed;
    co_return co_await sftp->close(*handle);
}

asio::awaitable<Result<std::string>> download(std::shared_ptr<SftpClient> sftp, std::string file,
                                              std::uint64_t offset, sftp::StreamOptions options,
                                              std::optional<std::uint64_t> end) {
    auto handle = co_await sftp->open(file, open_flag::kRead);
    if (!handle) co_return std::move(handle).take_error();
    FileReader reader(sftp, *handle, offset, options, end);
    std::string out;
    while (true) {
        auto chunk = co_await reader.next();
        if (!chunk) co_return std::move(chunk).take_error();
        // An empty chunk is the reader's sign for the end, either of the file or of the range it
        // was given.
        if (chunk->empty()) break;
        out += *chunk;
    }
    co_return out;
}

TEST_F(SftpEngine, aLargeFileStreamsUpAndDownIntact) {
    const std::string data = pattern(48U << 20, 7);
    const auto file = path("large.bin");
    const auto up_began = std::chrono::steady_clock::now();
    const auto uploaded = run_on_workers(upload(sftp, file, &data, 65'536));
    const auto up_took = std::chrono::steady_clock::now() - up_began;
    ASSERT_TRUE(uploaded) << uploaded.error();
    const auto stat = run_on_workers(sftp->stat(file));
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->size, data.size());

    const auto down_began = std::chrono::steady_clock::now();
    const auto downloaded = run_on_workers(download(sftp, file, 0, {}, std::nullopt));
    const auto down_took = std::chrono::steady_clock::now() - down_began;
    ASSERT_TRUE(downloaded) << downloaded.error();
    // The size is checked first. The contents are then compared inside EXPECT_TRUE, because
    // EXPECT_EQ would print both 48 MiB strings on a difference.
    ASSERT_EQ(downloaded->size(), data.size());
    EXPECT_TRUE(*downloaded == data) << "the content changed on the way";
    const auto mb_per_s = [&](auto took) {
        return static_cast<double>(data.size()) / 1e6 / std::chrono::duration<double>(took).count();
    };
    // The rates are only printed, in millions of bytes per second; no limit is set on them, since
    // they depend on the machine.
    std::printf("48 MiB: upload %.0f MB/s, download %.0f MB/s\n", mb_per_s(up_took), mb_per_s(down_took));
}

TEST_F(SftpEngine, readerKeepsOrderWithSmallRequestsAndStopsAtItsEnd) {
    const std::string data = pattern(10'504, 3);
    const auto file = path("pieces.bin");
    put(file, data);
    // Requests of 1000 bytes cut 10,504 into ten full ones and one of 504, with up to three under
    // way, so the pieces must be put together in file order.
    const auto whole = run_on_workers(download(sftp, file, 0, {.depth = 3, .chunk = 1000}, std::nullopt));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_TRUE(*whole == data);
    // The end is an offset in the file and not a length: 1000 to 5000 gives 4000 bytes, read as
    // five requests of 700 and one of 500.
    const auto slice = run_on_workers(download(sftp, file, 1000, {.depth = 4, .chunk = 700}, 5000));
    ASSERT_TRUE(slice) << slice.error();
    EXPECT_TRUE(*slice == data.substr(1000, 4000));
    // An end beyond the file does no harm: reading stops after the last 504 bytes.
    const auto beyond = run_on_workers(download(sftp, file, 10'000, {}, 20'000));
    ASSERT_TRUE(beyond) << beyond.error();
    EXPECT_TRUE(*beyond == data.substr(10'000));
}

asio::awaitable<std::pair<Result<void>, Result<void>>> write_read_only(std::shared_ptr<SftpClient> sftp,
                                                                       std::string file) {
    auto handle = co_await sftp->open(file, open_flag::kRead);
    if (!handle) co_return std::pair{Result<void>(std::move(handle).take_error()), Result<void>()};
    // The handle is open for reading only, so the server refuses each WRITE. No more than two are
    // under way at once.
    FileWriter writer(sftp, *handle, 0, {.depth = 2});
    auto first = co_await writer.write(std::string(100'000, 'w'));
    auto flushed = co_await writer.flush();
    co_return std::pair{std::move(first), std::move(flushed)};
}

TEST_F(SftpEngine, aRefusedWriteIsReportedByTheWriter) {
    const auto file = path("readonly");
    put(file, "r");
    const auto [first, flushed] = run_on_workers(write_read_only(sftp, file));
    ASSERT_FALSE(flushed);
    EXPECT_FALSE(flushed.error().empty());
    // Whether write already fails depends on how soon the refusal arrives, so its success is
    // allowed. flush has to fail either way, and if both do they must give the same error.
    if (!first) {
        EXPECT_EQ(first.error(), flushed.error());
    }
}

}  // namespace
}  // namespace velmoxia::testing
