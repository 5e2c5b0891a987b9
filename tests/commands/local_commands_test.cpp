// The local file commands as the page sees them: arguments read by the command table's specs,
// answers as JSON, errors as the plain text.
#include <gtest/gtest.h>

#include "commands/local.h"
#include "lib/command_table.h"
#include "base/log.h"
#include "runtime/coro_test_support.h"
#include "local/paths.h"
#include "support/temp_tree.h"

namespace velmoxia::commands {
namespace {

using runtime::testing::run_sync;
using velmoxia::testing::read_file;
using velmoxia::testing::TempTree;

// Runs the given handler with arguments read by the table's spec for that name. A refused argument
// and a failing handler both come back as a failed Result, so callers check them the same way.
Result<Json> call(TaskHandler handler, std::string_view name, Json body) {
    const CommandSpec* spec = find_command(name);
    // A name that is not in the table becomes an ordinary error, as the spec is read right below.
    if (spec == nullptr) return fail("no such command in the table");
    auto args = read_args(spec->name, spec->args, std::optional<Json>(std::move(body)));
    if (!args) return std::move(args).take_error();
    return run_sync(handler(CommandContext{}, std::move(args.value())));
}

TEST(LocalCommands, listingAnswersShownPathAndEntries) {
    TempTree tree;
    tree.write("a.txt", "abc");
    tree.mkdir("sub");
    // The command answers the canonical path, so the expected one is built the same way; otherwise
    // a link in the temporary folder's path would make them differ.
    const std::string shown = sftp::clean_local_path(std::filesystem::canonical(tree.root()));
    // The extra slash at the end must not show up in the answered path.
    const auto listed = call(sftp_list_local, "sftp_list_local", {{"dirPath", tree.text("") + "/"}});
    ASSERT_TRUE(listed.ok()) << listed.error();
    // The answer is a pair: the shown path, then the array of entries.
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_EQ((*listed)[0], shown);
    ASSERT_EQ((*listed)[1].size(), 2U);
    // Folders come before files: by name alone, "a.txt" would be ahead of "sub".
    EXPECT_EQ((*listed)[1][0]["name"], "sub");
    EXPECT_EQ((*listed)[1][0]["is_dir"], true);
    EXPECT_EQ((*listed)[1][1]["path"], shown + "/a.txt");
    EXPECT_EQ((*listed)[1][1]["size"], 3);

    // An absent dirPath and a null one both mean the default local folder.
    for (const Json& body : {Json::object(), Json{{"dirPath", nullptr}}}) {
        const auto home = call(sftp_list_local, "sftp_list_local", body);
        ASSERT_TRUE(home.ok()) << home.error();
        EXPECT_EQ((*home)[0],
                  sftp::clean_local_path(std::filesystem::canonical(sftp::get_default_local_path())));
    }
}

TEST(LocalCommands, bytesAreANumberArrayAndTextsComeBackAsSent) {
    TempTree tree;
    // The length is given because the first byte is zero, which would end a plain C string at
    // once.
    tree.write("b.bin", std::string("\x00\xFF\x7F", 3));
    // Bytes count as unsigned: 0xFF must come out as 255 and not as -1.
    EXPECT_EQ(to_json_text(
                  call(sftp_read_local_file_binary, "sftp_read_local_file_binary", {{"path", tree.text("b.bin")}})
                      .value()),
              "[0,255,127]");

    // The accented letter is two bytes in UTF-8; reading it back below shows that neither is
    // changed on the way to disk and back.
    EXPECT_EQ(call(sftp_write_local_file_text, "sftp_write_local_file_text",
                   {{"path", tree.text("t.txt")}, {"content", "h\xC3\xA9"}})
                  .value(),
              Json(nullptr));
    EXPECT_EQ(
        call(sftp_read_local_file_text, "sftp_read_local_file_text", {{"path", tree.text("t.txt")}}).value(),
        "h\xC3\xA9");
}

TEST(LocalCommands, createFileOverwriteMayBeAbsentOrNull) {
    TempTree tree;
    tree.write("f.txt", "keep");
    const std::string path = tree.text("f.txt");
    // Absent, null and false all mean that an existing file must not be replaced.
    for (const Json& body : {Json{{"path", path}}, Json{{"path", path}, {"overwrite", nullptr}},
                             Json{{"path", path}, {"overwrite", false}}}) {
        const auto refused = call(sftp_create_local_file, "sftp_create_local_file", body);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "File '" + path + "' already exists");
    }
    // Checked after the three refusals and before the overwrite, so it proves that a refusal
    // leaves the content alone.
    EXPECT_EQ(read_file(tree.path("f.txt")), "keep");
    EXPECT_TRUE(
        call(sftp_create_local_file, "sftp_create_local_file", {{"path", path}, {"overwrite", true}}).ok());
    // Overwriting leaves an empty file, with none of the old content.
    EXPECT_EQ(read_file(tree.path("f.txt")), "");
}

TEST(LocalCommands, removalWritesItsTwoDebugLines) {
    TempTree tree;
    // Logs into the test's own folder, so the lines can be read back from a file that no other
    // test writes.
    auto facility = std::make_shared<log::Facility>(tree.path("logs"), nullptr);
    ASSERT_TRUE(facility->start().ok());
    // Installed only once it has started; a failed start leaves the test on the line above with
    // nothing installed.
    log::install(facility);
    const std::string path = tree.text("missing");
    // The first removal fails and the second succeeds, so the log gets one result line of each
    // kind.
    const auto removed = call(sftp_remove_local, "sftp_remove_local", {{"path", path}});
    tree.write("present", "");
    const auto removed_ok = call(sftp_remove_local, "sftp_remove_local", {{"path", tree.text("present")}});
    // Taken out before the assertions below: a failed ASSERT leaves the test at once and would
    // keep this facility installed for the tests that follow.
    log::install(nullptr);

    ASSERT_FALSE(removed.ok());
    // The same text is expected twice, as the command's error and, in quotes, inside the log's Err
    // line.
    const std::string cause =
        "Failed to stat local item '" + path + "': No such file or directory (os error 2)";
    EXPECT_EQ(removed.error(), cause);
    EXPECT_EQ(removed_ok.value(), Json(nullptr));
    const std::string text = read_file(facility->file_path());
    EXPECT_NE(text.find("[DEBUG] sftp_remove_local: path='" + path + "'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[DEBUG] sftp_remove_local result: Err(\"" + cause + "\")\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[DEBUG] sftp_remove_local result: Ok(())\n"), std::string::npos) << text;
}

TEST(LocalCommands, treeCommandsAnswerPathsAndNumbers) {
    TempTree tree;
    tree.write("d/ten", std::string(10, 'x'));
    tree.write("d/twenty", std::string(20, 'x'));
    tree.write("d/sub/five", std::string(5, 'x'));
    // Sums the whole tree, subfolders included: 10 + 20 + 5 = 35. It has to run before the
    // duplicate below, which adds another 10 bytes to "d".
    EXPECT_EQ(call(sftp_get_local_dir_size, "sftp_get_local_dir_size", {{"path", tree.text("d")}}).value(),
              35);
    // With a null name the copy lands beside the original with " - Copy" added, and the answer is
    // its full path.
    EXPECT_EQ(call(sftp_duplicate_local_path, "sftp_duplicate_local_path",
                   {{"path", tree.text("d/ten")}, {"newName", nullptr}})
                  .value(),
              tree.text("d/ten - Copy"));
    // Folder "e" does not exist yet, nor does "f" in the next call; both commands create their
    // target.
    EXPECT_EQ(call(sftp_copy_local_paths, "sftp_copy_local_paths",
                   {{"paths", {tree.text("d/ten")}}, {"targetDir", tree.text("e")}})
                  .value(),
              Json(nullptr));
    EXPECT_EQ(call(sftp_move_local_paths, "sftp_move_local_paths",
                   {{"paths", {tree.text("e/ten")}}, {"targetDir", tree.text("f")}})
                  .value(),
              Json(nullptr));
    // The ten bytes went from d to e by copy and from e to f by move, so this read checks both
    // steps.
    EXPECT_EQ(read_file(tree.path("f/ten")), std::string(10, 'x'));
    const auto renamed = call(sftp_rename_local, "sftp_rename_local",
                              {{"oldPath", tree.text("nope")}, {"newPath", tree.text("other")}});
    EXPECT_EQ(renamed.error(), "Failed to rename local file from '" + tree.text("nope") + "' to '" +
                                   tree.text("other") + "': No such file or directory (os error 2)");
    // A path that does not exist is left out without an error: two are asked for and one comes
    // back.
    const auto metadata = call(sftp_get_paths_metadata, "sftp_get_paths_metadata",
                               {{"paths", {tree.text("d"), tree.text("nope")}}});
    ASSERT_EQ(metadata->size(), 1U);
    EXPECT_EQ((*metadata)[0]["is_dir"], true);
}

TEST(LocalCommands, toolsAnswerTheirRecords) {
    TempTree tree;
    tree.write("abc", "abc");
    // The published MD5 digest of the three bytes "abc", so the file must hold nothing more, not
    // even a line end.
    EXPECT_EQ(call(sftp_calculate_local_checksum, "sftp_calculate_local_checksum",
                   {{"path", tree.text("abc")}, {"algorithm", "md5"}})
                  .value(),
              "900150983cd24fb0d6963f7d28e17f72");
    // A folder outside any repository is a normal answer, not an error. The dumped text also pins
    // the nulls and the empty files object.
    EXPECT_EQ(call(sftp_get_git_status, "sftp_get_git_status", {{"path", tree.text("")}}).value().dump(),
              R"({"is_repo":false,"root":null,"branch":null,"files":{}})");
    EXPECT_EQ(call(sftp_get_wsl_distros, "sftp_get_wsl_distros", Json::object()).value(), Json::array());
    EXPECT_EQ(call(sftp_get_default_local_path, "sftp_get_default_local_path", Json::object()).value(),
              sftp::get_default_local_path());
    // Items are named relative to parentDir, and the archive is created in that same folder, where
    // the next call looks for it.
    EXPECT_EQ(call(sftp_compress_local_archive, "sftp_compress_local_archive",
                   {{"parentDir", tree.text("")}, {"items", {"abc"}}, {"archiveName", "a.tar"}})
                  .value(),
              "Archive 'a.tar' created successfully");
    EXPECT_EQ(call(sftp_extract_local_archive, "sftp_extract_local_archive",
                   {{"archivePath", tree.text("a.tar")}, {"targetDir", tree.text("out")}})
                  .value(),
              "Archive extracted successfully");
    // Closes the round trip: the file was packed from the root and unpacked into "out", a folder
    // the test never made.
    EXPECT_EQ(read_file(tree.path("out/abc")), "abc");
}

}  // namespace
}  // namespace velmoxia::commands
