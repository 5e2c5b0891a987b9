/*
 * Tests how a command's JSON arguments are checked and decoded, and the exact error text when they
 * are refused. A table of cases runs through one parameterised test: the command is looked up in
 * the program's own command table, the body is parsed, and read_args either accepts it or gives
 * the text to compare. A last test reads decoded values back by key.
 */
#include <gtest/gtest.h>

#include "lib/command_table.h"

namespace velmoxia {
namespace {

// One row of the table. The argument names and types are not repeated here; they come from the
// command's entry in the command table, so a change there can change what a row must expect.
struct ArgCase {
    const char* command;
    const char* body;      // JSON text; nullptr for a raw-bytes request
    const char* expected;  // the error text, or nullptr when the arguments are accepted
};

// Runs one row through the lookup and read_args. The command must exist in the table, because its
// spec supplies both the name quoted in error texts and the list of arguments to read.
Result<Args> read(const ArgCase& c) {
    const CommandSpec* spec = find_command(c.command);
    EXPECT_NE(spec, nullptr) << c.command;
    // An empty optional stands for a request without JSON. That differs from the body "null",
    // which is parsed and passed on as a present JSON null; ssh_list_sessions is tried with both.
    std::optional<Json> body;
    if (c.body != nullptr) body = Json::parse(c.body);
    return read_args(spec->name, spec->args, body);
}

class ArgsTable : public ::testing::TestWithParam<ArgCase> {};

// Compares the whole text and not a part of it, so a change in wording, quoting or the order in
// which arguments are read fails a row.
TEST_P(ArgsTable, answersExactlyTheExpectedTextOrAccepts) {
    const ArgCase& c = GetParam();
    auto args = read(c);
    if (c.expected == nullptr) {
        // The streamed error() is evaluated only when the check fails, so it is not asked of an
        // accepted result.
        EXPECT_TRUE(args.ok()) << args.error();
    } else {
        // ASSERT leaves the test here when the arguments were accepted, since there would be no
        // error text to compare below.
        ASSERT_FALSE(args.ok()) << c.body;
        EXPECT_EQ(args.error(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ArgsTable,
    ::testing::Values(
        // integers: fractions, negatives, exponents, range
        ArgCase{"ssh_resize_pty", R"({"sessionId":"s","cols":80.5,"rows":24})",
                "invalid args `cols` for command `ssh_resize_pty`: invalid type: floating point `80.5`, expected u32"},
        ArgCase{"ssh_resize_pty", R"({"sessionId":"s","cols":-1,"rows":24})",
                "invalid args `cols` for command `ssh_resize_pty`: invalid value: integer `-1`, expected u32"},
        ArgCase{"ssh_resize_pty", R"({"sessionId":"s","cols":1e3,"rows":24})",
                "invalid args `cols` for command `ssh_resize_pty`: invalid type: floating point `1000.0`, expected u32"},
        ArgCase{"ssh_resize_pty", R"({"sessionId":"s","cols":4294967296,"rows":24})",
                "invalid args `cols` for command `ssh_resize_pty`: invalid value: integer `4294967296`, expected u32"},
        ArgCase{"ssh_resize_pty", R"({"sessionId":"s","cols":4294967295,"rows":0})", nullptr},
        ArgCase{"ssh_resize_pty", R"({"sessionId":"s","cols":"80","rows":24})",
                "invalid args `cols` for command `ssh_resize_pty`: invalid type: string \"80\", expected u32"},
        ArgCase{"ftp_connect", R"({"host":"h","port":65536,"username":"u","secure":false})",
                "invalid args `port` for command `ftp_connect`: invalid value: integer `65536`, expected u16"},
        ArgCase{"sftp_upload",
                R"({"sessionId":"s","transferId":"t","localPath":"a","remotePath":"b","fileSize":18446744073709551615})",
                nullptr},
        // strict booleans; null and absent optional values
        ArgCase{"sftp_create_remote_file", R"({"sessionId":"s","path":"p","overwrite":null})", nullptr},
        ArgCase{"sftp_create_remote_file", R"({"sessionId":"s","path":"p"})", nullptr},
        ArgCase{"sftp_create_remote_file", R"({"sessionId":"s","path":"p","overwrite":"true"})",
                "invalid args `overwrite` for command `sftp_create_remote_file`: invalid type: string \"true\", "
                "expected a boolean"},
        ArgCase{"sftp_create_remote_file", R"({"sessionId":"s","path":"p","overwrite":1})",
                "invalid args `overwrite` for command `sftp_create_remote_file`: invalid type: integer `1`, "
                "expected a boolean"},
        ArgCase{"ssh_host_key_respond", R"({"requestId":"r","accept":0})",
                "invalid args `accept` for command `ssh_host_key_respond`: invalid type: integer `0`, expected a "
                "boolean"},
        // a present null is not missing for a required argument
        ArgCase{"sftp_list_remote", R"({"sessionId":null,"path":"/"})",
                "invalid args `sessionId` for command `sftp_list_remote`: invalid type: null, expected a string"},
        // missing keys: only the first one read is reported; keys are case-sensitive; others ignored
        ArgCase{"sftp_list_remote", R"({})",
                "invalid args `sessionId` for command `sftp_list_remote`: command sftp_list_remote missing required "
                "key sessionId"},
        ArgCase{"sftp_list_remote", R"({"sessionid":"s","path":"/"})",
                "invalid args `sessionId` for command `sftp_list_remote`: command sftp_list_remote missing required "
                "key sessionId"},
        ArgCase{"sftp_list_remote", R"({"sessionId":"s","path":"/","extra":[1,2],"more":null})", nullptr},
        ArgCase{"sftp_list_remote", R"({"sessionId":"s"})",
                "invalid args `path` for command `sftp_list_remote`: command sftp_list_remote missing required key "
                "path"},
        ArgCase{"sftp_list_remote", R"([["s", "/"]])",
                "invalid args `sessionId` for command `sftp_list_remote`: command sftp_list_remote missing required "
                "key sessionId"},
        ArgCase{"sftp_list_remote", nullptr,
                "invalid args `sessionId` for command `sftp_list_remote`: command sftp_list_remote expected a value "
                "for key sessionId but the IPC call used a bytes payload"},
        ArgCase{"sftp_cancel_transfer", R"({})",
                "invalid args `transferId` for command `sftp_cancel_transfer`: command sftp_cancel_transfer missing "
                "required key transferId"},
        // lists of strings
        ArgCase{"sftp_get_paths_metadata", R"({"paths":"a"})",
                "invalid args `paths` for command `sftp_get_paths_metadata`: invalid type: string \"a\", expected a "
                "sequence"},
        ArgCase{"sftp_get_paths_metadata", R"({"paths":["a",1]})",
                "invalid args `paths` for command `sftp_get_paths_metadata`: invalid type: integer `1`, expected a "
                "string"},
        ArgCase{"sftp_get_paths_metadata", R"({"paths":[]})", nullptr},
        // commands without arguments accept any body
        ArgCase{"ssh_list_sessions", R"(null)", nullptr},
        ArgCase{"ssh_list_sessions", nullptr, nullptr},
        // secrets are described by kind only
        ArgCase{"ftp_connect", R"({"host":"h","port":21,"username":"u","password":918273645,"secure":true})",
                "invalid args `password` for command `ftp_connect`: invalid type: integer, expected a string"},
        ArgCase{"ftp_connect", R"({"host":"h","port":21,"username":"u","password":null,"secure":true})", nullptr},
        ArgCase{"keychain_save_profile", R"({"profile":{"id":"1","host":"h","username":"u"},"secret":["hunter2"]})",
                "invalid args `secret` for command `keychain_save_profile`: invalid type: sequence, expected a "
                "string"}));

// The table above checks acceptance and error texts; this checks that accepted values come back
// unchanged under their JSON keys.
TEST(Args, decodedValuesAreReadBackByKey) {
    const CommandSpec* spec = find_command("sftp_upload");
    // The file size is larger than 32 bits can hold (4294967295), so a narrowing on the way would
    // show. conflictAction is left out on purpose to see how an absent optional argument reads.
    auto args = read_args(spec->name, spec->args,
                          Json::parse(R"({"sessionId":"s","transferId":"t","localPath":"/a b","remotePath":"/c",
                                          "fileSize":12345678901})"));
    // The values below may be read only from an accepted result, hence ASSERT and not EXPECT.
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(args->string("localPath"), "/a b");
    // The opt_ readers return an optional; comparing it with a plain number holds only when a
    // value is present and equal.
    EXPECT_EQ(args->opt_number("fileSize"), 12345678901U);
    EXPECT_EQ(args->opt_string("conflictAction"), std::nullopt);
    // An absent optional argument can be told in two ways: its reader gives nullopt, and has() is
    // false.
    EXPECT_FALSE(args->has("conflictAction"));
}

}  // namespace
}  // namespace velmoxia
