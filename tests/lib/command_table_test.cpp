/*
 * Pins down the command table as data: its names and their order, how each command runs, the keys
 * of its arguments, and lookup by name. The expected names come from a text file among the test
 * assets, so adding, removing or moving a command means editing that file and the count together.
 * Commands of the transport are kept in a separate list, yet lookup must find them too. No command
 * is executed here.
 */
#include "lib/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace velmoxia {
namespace {

std::vector<std::string> fixture_names() {
    // A file that cannot be opened yields no names, which the count check in the test below turns
    // into a failure.
    std::ifstream in(std::string(VELMOXIA_TEST_ASSETS) + "/command_names.txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

TEST(CommandTable, holdsExactlyTheEightyFourNamesInDeclaredOrder) {
    const auto expected = fixture_names();
    ASSERT_EQ(expected.size(), 84U);
    std::vector<std::string> actual;
    for (const auto& spec : command_table()) actual.emplace_back(spec.name);
    // Comparing vectors checks order as well as content, so two swapped entries fail.
    EXPECT_EQ(actual, expected);
}

TEST(CommandTable, namesAreLowerCaseWordsOfEightToThirtyOneCharacters) {
    for (const auto& spec : command_table()) {
        EXPECT_GE(spec.name.size(), 8U) << spec.name;
        EXPECT_LE(spec.name.size(), 31U) << spec.name;
        EXPECT_EQ(spec.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << spec.name;
    }
}

TEST(CommandTable, exactlyTheFourQuickCommandsRunInline) {
    std::set<std::string_view> inline_names;
    for (const auto& spec : command_table()) {
        if (spec.mode == Mode::Inline) {
            inline_names.insert(spec.name);
            EXPECT_NE(spec.inline_handler, nullptr) << spec.name;
        }
    }
    // Comparing whole sets catches both a further command made inline and one of these four moved
    // to another mode.
    EXPECT_EQ(inline_names, (std::set<std::string_view>{"exit_app", "sftp_cancel_transfer",
                                                         "sftp_cancel_all_transfers", "sftp_reset_cancel_transfers"}));
}

TEST(CommandTable, argumentKeysAreCamelCaseAndUniquePerCommand) {
    for (const auto& spec : command_table()) {
        std::set<std::string_view> keys;
        for (const auto& arg : spec.args) {
            // insert reports false for a key already present. The set is new for each command, so
            // different commands may share a key.
            EXPECT_TRUE(keys.insert(arg.key).second) << spec.name << " repeats " << arg.key;
            EXPECT_EQ(arg.key.find('_'), std::string_view::npos) << spec.name << " " << arg.key;
            // Reads as an implication: a Record argument must come with its record description,
            // other types pass without one.
            EXPECT_TRUE(arg.type != ArgType::Record || arg.record != nullptr) << spec.name;
        }
    }
}

TEST(CommandTable, theTransportsOwnCommandsAreFoundButNotListed) {
    std::set<std::string_view> listed;
    for (const auto& spec : command_table()) listed.insert(spec.name);
    ASSERT_EQ(transport_commands().size(), 1U);
    for (const auto& spec : transport_commands()) {
        EXPECT_FALSE(listed.contains(spec.name)) << spec.name;
        // Compares addresses, so lookup must return the entry of the list itself and not a copy;
        // the loop has to bind by reference for this.
        EXPECT_EQ(find_command(spec.name), &spec);
        EXPECT_EQ(spec.mode, Mode::Task);
        EXPECT_NE(spec.task_handler, nullptr);
    }
    EXPECT_EQ(transport_commands()[0].name, "ssh_ack_output");
}

TEST(CommandTable, lookUpIsExactAndCaseSensitive) {
    EXPECT_NE(find_command("exit_app"), nullptr);
    EXPECT_NE(find_command("sftp_canonicalize_remote"), nullptr);
    // Near misses of "exit_app": changed case, a space at either end, a letter short. Trimming,
    // case folding or prefix matching in the lookup would let one through.
    for (const char* name : {"Exit_app", "exit_App", " exit_app", "exit_app ", "exit_ap", "", "plugin:window|close"}) {
        EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
    }
}

}  // namespace
}  // namespace velmoxia
