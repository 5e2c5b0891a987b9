// Reading and writing whole remote files, and the streaming helpers, against a real OpenSSH server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "integration/sftp_remote_rig.h"
#include "remote/helpers.h"

namespace velmoxia::testing {
namespace {

using commands::sftp_read_file_binary;
using commands::sftp_read_file_text;
using commands::sftp_write_file_text;

// The standard fixes the mt19937 sequence, so one seed gives the same bytes on every run and a
// failing comparison can be repeated. Keeping the low eight bits lets zero bytes and bytes above
// 0x7F occur, so the content is not plain text.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(generator() & 0xFF);
    return out;
}

// The helpers name only the command's own arguments. A test that needs a different session id goes
// through call and passes sessionId itself, as readFailures does.
class SftpRemoteFiles : public RemoteTest {
  protected:
    Result<Json> read_text(const std::string& path) {
        return run("sftp_read_file_text", sftp_read_file_text, {{"path", path}});
    }
    Result<Json> read_binary(const std::string& path) {
        return run("sftp_read_file_binary", sftp_read_file_binary, {{"path", path}});
    }
    Result<Json> write_text(const std::string& path, const std::string& content) {
        return run("sftp_write_file_text", sftp_write_file_text, {{"path", path}, {"content", content}});
    }
};

TEST_F(SftpRemoteFiles, readLimitsHoldAtTheExactByteBoundaries) {
    // 10 * 1024 * 1024 is 10'485'760, and the limit is inclusive: a file of exactly that size is
    // read in full, and one byte more is refused.
    const auto at_text_limit = read_text(tree->sized("text-limit", 10'485'760));
    ASSERT_TRUE(at_text_limit) << at_text_limit.error();
    EXPECT_EQ(at_text_limit->get_ref<const std::string&>().size(), 10'485'760u);
    const auto past_text_limit = read_text(tree->sized("text-past", 10'485'761));
    ASSERT_FALSE(past_text_limit);
    EXPECT_EQ(past_text_limit.error(), "File exceeds 10 MB text editor limit");

    // The binary limit is inclusive as well: 25 * 1024 * 1024 is 26'214'400, and 26'214'401 bytes
    // are refused.
    const auto at_binary_limit = read_binary(tree->sized("binary-limit", 26'214'400));
    ASSERT_TRUE(at_binary_limit) << at_binary_limit.error();
    // This has to stop the test on failure, because get_binary throws when the value is of another
    // type.
    ASSERT_TRUE(at_binary_limit->is_binary()) << "the bytes stay one value, not a tree of numbers";
    EXPECT_EQ(at_binary_limit->get_binary().size(), 26'214'400u);
    const auto past_binary_limit = read_binary(tree->sized("binary-past", 26'214'401));
    ASSERT_FALSE(past_binary_limit);
    EXPECT_EQ(past_binary_limit.error(), "File exceeds 25 MB in-memory limit");
}

TEST_F(SftpRemoteFiles, textDecodingAndBinaryBytes) {
    // In UTF-8 the byte 0xE9 opens a three-byte sequence. With nothing after it the sequence is
    // invalid, and the one bad byte becomes one U+FFFD instead of an error.
    const auto replaced = read_text(tree->write("latin1", "\xE9"));
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(*replaced, "\uFFFD");

    // The hex escape \xBF ends here only because 'k' is not a hex digit. A text starting with a
    // letter from a to f would be drawn into the escape.
    const std::string bom_text = "\xEF\xBB\xBFkey: v\r\nsecond\n";
    const auto with_bom = read_text(tree->write("bom", bom_text));
    ASSERT_TRUE(with_bom) << with_bom.error();
    EXPECT_EQ(*with_bom, bom_text) << "the byte order mark and line ends stay";

    const auto empty_text = read_text(tree->write("empty", ""));
    ASSERT_TRUE(empty_text);
    EXPECT_EQ(*empty_text, "");
    // This reads the file written for the text case just above, so that write has to come first.
    const auto empty_bytes = read_binary(tree->path("empty"));
    ASSERT_TRUE(empty_bytes);
    EXPECT_EQ(to_json_text(*empty_bytes), "[]");

    // The length is given because a string built from the bare literal would stop at the leading
    // zero byte and be empty.
    const auto bytes = read_binary(tree->write("bytes", std::string("\x00\x01\xFF", 3)));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(to_json_text(*bytes), "[0,1,255]");

    // Larger than one READ: the pipelined reader keeps the order.
    const std::string large = random_bytes(3'000'000, 7);
    const auto large_read = read_binary(tree->write("large", large));
    ASSERT_TRUE(large_read) << large_read.error();
    const auto& got = large_read->get_binary();
    // The form with four iterators compares the lengths too, so a short read fails. The cast is
    // needed where char is signed: the byte 0xFF is then -1 as a char but 255 as a uint8_t, and
    // the two would compare unequal.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), large.begin(), large.end(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

TEST_F(SftpRemoteFiles, readFailures) {
    const auto missing = read_text(tree->path("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fmt::format("Failed to open remote file '{}': No such file: No such file",
                                           tree->path("missing")));
    // Mode 0000 only refuses an ordinary account. Root passes permission checks, so this case
    // needs a server session that is not root's.
    tree->write("secret", "s", 0000);
    const auto secret = read_binary(tree->path("secret"));
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error(),
              fmt::format("Failed to open remote file '{}': Permission denied: Permission denied",
                          tree->path("secret")));
    // Opening the folder succeeds and reading it fails, as the message tells. Only the start of
    // the text is checked; rfind with position 0 matches at the start or not at all.
    const auto folder = read_text(tree->root());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().rfind("Failed to read remote file: ", 0), 0u) << folder.error();
    const auto unknown =
        call("sftp_read_file_text", sftp_read_file_text, {{"sessionId", "x"}, {"path", "/etc/hosts"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'x' not found");
}

TEST_F(SftpRemoteFiles, writeReplacesTheContentExactly) {
    const std::string text = "zeile 1\r\nüñí\n\xF0\x9F\x98\x80 no bom";
    // The old content is far longer than the new text, so a write that did not truncate would
    // leave a tail of 'x' behind.
    tree->write("doc", std::string(5000, 'x'));
    const auto written = write_text(tree->path("doc"), text);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(written->is_null());
    EXPECT_EQ(read_file(tree->path("doc")), text);

    // Empty content must cut the file to zero bytes and not remove it, so existence and content
    // are checked separately.
    ASSERT_TRUE(write_text(tree->path("doc"), ""));
    EXPECT_TRUE(exists_no_follow(tree->path("doc")));
    EXPECT_EQ(read_file(tree->path("doc")), "");

    // Both "no" and "no/such" are missing. The command reports the failed open, unlike the upload
    // helper, which makes such folders.
    const auto nowhere = write_text(tree->path("no/such/doc"), "x");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(),
              fmt::format("Failed to create/open remote file '{}': No such file: No such file",
                          tree->path("no/such/doc")));
    EXPECT_FALSE(exists_no_follow(tree->path("no"))) << "writing makes no folders";
}

TEST_F(SftpRemoteFiles, writeRemoteFileBinaryStoresABufferLargerThanOneWrite) {
    const std::string content = random_bytes(2'500'000, 11);
    // The helper is called directly, not through a command, and the server's copy is then read
    // from disk, so the check does not depend on the remote read path.
    const auto stored = run_on_workers(sftp::write_remote_file_binary(sftp(), tree->path("blob"), content));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(read_file(tree->path("blob")), content);
}

TEST_F(SftpRemoteFiles, uploadMakesMissingFoldersAfterTheFirstOpenFails) {
    TempTree local;
    const std::string content = random_bytes(1'200'000, 3);
    const auto source = local.write("src.bin", content);

    // The tree has neither "a" nor "a/b" yet, so the upload can only succeed by making both.
    const auto uploaded =
        run_on_workers(sftp::upload_local_to_remote_file(sftp(), source, tree->path("a/b/c.txt")));
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_EQ(read_file(tree->path("a/b/c.txt")), content);

    const auto missing_local = run_on_workers(
        sftp::upload_local_to_remote_file(sftp(), local.path("absent"), tree->path("never.txt")));
    ASSERT_FALSE(missing_local);
    EXPECT_EQ(missing_local.error(),
              fmt::format("Failed to open local file '{}': No such file or directory (os error 2)",
                          local.text("absent")));
    EXPECT_FALSE(exists_no_follow(tree->path("never.txt"))) << "nothing reaches the server";

    // The root is not writable for the account: both OPENs fail and both errors are shown.
    const auto refused =
        run_on_workers(sftp::upload_local_to_remote_file(sftp(), source, "/velmoxia-refused.txt"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error(),
        "Failed to create remote file '/velmoxia-refused.txt' (initial error: Permission denied: Permission "
        "denied): Permission denied: Permission denied");
}

TEST_F(SftpRemoteFiles, downloadStreamsIntoANewLocalFolder) {
    TempTree local;
    const std::string content = random_bytes(1'700'000, 5);
    tree->write("remote.bin", content);
    // Neither "x" nor "x/y" exists in the new local tree, so the download has to make them before
    // it can store the file.
    const auto target = local.path("x/y/copy.bin");
    const auto downloaded =
        run_on_workers(sftp::download_remote_to_local_file(sftp(), tree->path("remote.bin"), target));
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(read_file(target), content);

    const auto missing =
        run_on_workers(sftp::download_remote_to_local_file(sftp(), tree->path("gone"), target));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              fmt::format("Failed to open remote file '{}': No such file: No such file", tree->path("gone")));
    // The failed download used the same target as the successful one. Opening the local file for
    // writing before the remote open would have emptied it.
    EXPECT_EQ(read_file(target), content) << "a failed open leaves the local file alone";
}

}  // namespace
}  // namespace velmoxia::testing
