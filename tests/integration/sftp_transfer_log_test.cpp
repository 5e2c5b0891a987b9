// The log lines of the transfer commands: the command line with its optional values in debug form,
// the start, skip, finish and cancel lines, the parent-folder warning, and every returned error at
// error level (a cancellation excepted).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/sftp_transfer_rig.h"

namespace velmoxia::testing {
namespace {

// Runs uploads and downloads through the commands and looks for exact lines in a log file captured
// meanwhile. The TransferLog installs itself when built, so each test makes it before the first
// transfer. Both tests go through a skip onto an existing file, a plain transfer, one cancelled
// beforehand and one that fails. The log is not cleared between these steps, so a check belongs to
// its step through a fresh transfer id or through wording that fits that step.
class SftpTransferLog : public TransferTest {};

TEST_F(SftpTransferLog, uploadLines) {
    const TransferLog lines;
    const auto source = local.write("ten.txt", "0123456789");
    const std::string remote = tree->write("ten.txt", "old");
    const std::string t1 = fresh_id("ul");
    // A skip counts as success: the call returns no error and only the log tells that nothing was
    // sent.
    ASSERT_TRUE(upload({t1, source.string(), remote, "skip", 10}));
    EXPECT_TRUE(
        lines.has("INFO", fmt::format("Command sftp_upload: session='{}', transfer_id='{}', local='{}' -> "
                                      "remote='{}' (conflict: 'Some(\"skip\")', size: 'Some(10)')",
                                      id, t1, source.string(), remote)));
    // The start line is expected even though this transfer goes on to skip the file.
    EXPECT_TRUE(
        lines.has("INFO", fmt::format("[upload_file] Started: local='{}' -> remote='{}' (transfer_id='{}', "
                                      "conflict='Some(\"skip\")', size='Some(10)')",
                                      source.string(), remote, t1)));
    EXPECT_TRUE(lines.has("INFO", fmt::format("[upload_file] Skipping existing remote file: '{}'", remote)));

    const std::string t2 = fresh_id("ul");
    ASSERT_TRUE(upload({t2, source.string(), remote, nullptr, nullptr}));
    // The colon form belongs to the command line; the start line writes conflict='None', so it
    // cannot satisfy this check.
    EXPECT_TRUE(lines.mentions(fmt::format("(conflict: 'None', size: 'None')")));
    EXPECT_TRUE(
        lines.has("INFO", fmt::format("[upload_file] Finished successfully: '{}' (10 bytes)", remote)));

    const std::string t3 = fresh_id("ul");
    // The cancellation is recorded before the transfer exists, so the outcome does not depend on
    // timing.
    harness.state->cancel_transfer(t3);
    ASSERT_FALSE(upload({t3, source.string(), remote, nullptr, nullptr}));
    EXPECT_TRUE(lines.has("INFO", fmt::format("[upload_file] Cancelled by user: transfer_id='{}'", t3)));
    EXPECT_FALSE(lines.has("ERROR", "[upload_file] Transfer cancelled by user"));

    const std::string missing = local.text("missing.txt");
    // Giving a size gets the upload past the metadata read, so the missing file is first noticed
    // when it is opened.
    ASSERT_FALSE(upload({fresh_id("ul"), missing, remote, nullptr, 4}));
    EXPECT_TRUE(lines.has(
        "ERROR",
        fmt::format("[upload_file] Failed to open local file '{}': No such file or directory (os error 2)",
                    missing)));
}

TEST_F(SftpTransferLog, downloadLines) {
    const TransferLog lines;
    const std::string remote = tree->write("abc.txt", "abc");
    const auto existing = local.write("abc.txt", "old");
    const std::string t1 = fresh_id("dl");
    ASSERT_TRUE(download({t1, remote, existing.string(), "skip", nullptr}));
    EXPECT_TRUE(
        lines.has("INFO", fmt::format("Command sftp_download: session='{}', transfer_id='{}', remote='{}' -> "
                                      "local='{}' (conflict: 'Some(\"skip\")', size: 'None')",
                                      id, t1, remote, existing.string())));
    EXPECT_TRUE(
        lines.has("INFO", fmt::format("[download_file] Started: remote='{}' -> local='{}' (transfer_id='{}', "
                                      "conflict='Some(\"skip\")', size='None')",
                                      remote, existing.string(), t1)));
    EXPECT_TRUE(lines.has(
        "INFO", fmt::format("[download_file] Skipping existing local file: '{}'", existing.string())));

    // With no conflict action the existing file does not stop the download; the 3 bytes are "abc".
    ASSERT_TRUE(download({fresh_id("dl"), remote, existing.string(), nullptr, nullptr}));
    EXPECT_TRUE(
        lines.has("INFO", fmt::format("[download_file] Finished successfully: '{}' (3 bytes)", remote)));

    const std::string t3 = fresh_id("dl");
    harness.state->cancel_transfer(t3);
    ASSERT_FALSE(download({t3, remote, existing.string(), nullptr, nullptr}));
    EXPECT_TRUE(lines.has("INFO", fmt::format("[download_file] Cancelled by user: transfer_id='{}'", t3)));

    // A file where a folder should be: the warning, then the create error.
    const auto blocker = local.write("not-a-folder", "x");
    // The parent "sub" would have to be made beneath a regular file, which the system refuses with
    // error 20.
    const std::string inside = (blocker / "sub" / "abc.txt").string();
    const auto refused = download({fresh_id("dl"), remote, inside, nullptr, nullptr});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              fmt::format("Failed to create local file '{}': Not a directory (os error 20)", inside));
    // The path is in debug form, hence double quotes inside the single ones. The failed folder
    // creation only warns; the error returned comes from creating the file.
    EXPECT_TRUE(
        lines.has("WARN", fmt::format("[download_file] Warning creating parent dir '\"{}\"': Not a directory "
                                      "(os error 20)",
                                      (blocker / "sub").string())));
    // Built from the returned error, so the log and the caller must get the same text.
    EXPECT_TRUE(lines.has("ERROR", "[download_file] " + refused.error()));
}

}  // namespace
}  // namespace velmoxia::testing
