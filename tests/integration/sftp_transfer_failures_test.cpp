// Transfers that fail part-way, against the real sftp-server: a WRITE the server refuses is a write
// error (never a success) however many WRITEs the file took, and a small download that fails before
// its first byte leaves nothing on the local side.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "integration/sftp_transfer_rig.h"

namespace velmoxia::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kLocalTime = 1'000'000'000;  // 2001

// sftp-server behind a file-size limit of 4 KiB (dash counts 512-byte blocks): a WRITE past it is
// cut short, which the server answers with a failure status. SIGXFSZ is ignored so that the server
// lives to answer.
constexpr const char* kLimitedServer =
    "#!/bin/sh\n"
    "trap '' XFSZ\n"
    "ulimit -f 8\n"
    "exec /usr/lib/openssh/sftp-server\n";

class SftpRefusedWrites : public TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string script = tree->write("limited-sftp-server", kLimitedServer, 0755);
        auto changed = set_sftp_subsystem(*server, script);
        ASSERT_TRUE(changed) << changed.error();
        reconnect();
    }
};

TEST_F(SftpRefusedWrites, aRefusedWriteFailsTheUploadWhateverItsSize) {
    struct Case {
        const char* name;
        std::uint64_t size;
    };
    // One WRITE (closed with its times behind it), and several (the first one refused).
    for (const Case c : {Case{"one write", 10'000}, Case{"several writes", 700'000}}) {
        SCOPED_TRACE(c.name);
        const auto source = local.path(fmt::format("{}.bin", c.size));
        write_pattern(source, c.size, c.size);
        set_mtime(source, kLocalTime);
        const std::string target = tree->path(fmt::format("{}.bin", c.size));
        const std::string id = fresh_id("ul");

        const auto outcome = upload({id, source.string(), target, nullptr, c.size});
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().starts_with("Write error during upload: ")) << outcome.error();
        const auto events = progress(id);
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(events.back()["is_complete"].get<bool>());
        EXPECT_EQ(events.back()["error"], outcome.error());
        std::error_code error;
        EXPECT_LT(fs::file_size(target, error), c.size);
        if (c.size > 261'120) {
            EXPECT_NE(mtime_of(target), kLocalTime) << "a file with a gap must not look like the local one";
        }
    }

    // Below the limit the same server takes the file whole, with its time.
    const auto small = local.write("small.txt", "fits");
    set_mtime(small, kLocalTime);
    ASSERT_TRUE(upload({fresh_id("ul"), small.string(), tree->path("small.txt"), nullptr, nullptr}));
    EXPECT_EQ(read_bytes(tree->path("small.txt")), "fits");
    EXPECT_EQ(mtime_of(tree->path("small.txt")), kLocalTime);
}

using SftpSmallDownloads = TransferTest;

TEST_F(SftpSmallDownloads, oneThatFailsBeforeItsFirstByteMakesNothingLocal) {
    // A folder opens for reading on the server; its READ is what fails.
    const std::string folder = tree->mkdir("a-folder");
    const std::string id = fresh_id("dl");
    const auto outcome = download({id, folder, local.text("new/dir/copy"), nullptr, 100});
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("Read error during download: ")) << outcome.error();
    const auto events = progress(id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["error"], outcome.error());
    EXPECT_FALSE(fs::exists(local.path("new")));
}

TEST_F(SftpSmallDownloads, aFileSmallerOrLargerThanListedIsStillFetchedWhole) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint64_t listed;
    };
    for (const Case c : {Case{"empty, listed as 50", 0, 50}, Case{"50, listed as 10", 50, 10},
                         Case{"300 KiB, listed as 4 KiB", 300'000, 4'096}, Case{"10, listed as 4 KiB", 10, 4'096}}) {
        SCOPED_TRACE(c.name);
        const std::string name = fmt::format("{}-{}.bin", c.size, c.listed);
        const auto source = fs::path(tree->path(name));
        write_pattern(source, c.size, c.listed);
        set_mtime(source, kLocalTime);
        const auto copy = local.path("in/" + name);
        ASSERT_TRUE(download({fresh_id("dl"), source.string(), copy.string(), nullptr, c.listed}));
        EXPECT_TRUE(same_bytes(source, copy));
        EXPECT_EQ(mtime_of(copy), kLocalTime);
    }
}

}  // namespace
}  // namespace velmoxia::testing
