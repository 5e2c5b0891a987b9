/*
 * Checks two answers that depend on what exists on disk: which path is used when a public key is
 * chosen, and what a key file dialog is asked to show. The first test builds one tree of files,
 * folders and links, then runs a table of chosen and expected paths over it. The second calls the
 * request function again as the home folder changes, and checks the filters on the first request
 * it got.
 */
#include "profiles/key_file.h"

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace velmoxia::profiles {
namespace {

using testing::TempTree;

TEST(PrivateKeyTwin, aChosenPublicKeyBecomesItsPrivateTwinOnlyWhenThatIsAFile) {
    TempTree tree;
    tree.write("ssh/id_ed25519", "private");
    tree.write("ssh/id_ed25519.pub", "public");
    tree.write("ssh/deploy", "private");
    tree.write("ssh/deploy.PUB", "public");
    tree.write("ssh/mixed", "private");
    tree.write("ssh/mixed.pUb", "public");
    tree.write("ssh/id_rsa.pub", "public");
    tree.mkdir("ssh/folder");
    tree.write("ssh/folder.pub", "public");
    // The backup sits beside a real "key.pub" and "key", so cutting ".pub" out of the middle of a
    // name would find a file and fail the case.
    tree.write("ssh/key.pub.bak", "backup");
    tree.write("ssh/key.pub", "public");
    tree.write("ssh/key", "private");
    tree.write("real/linked_target", "private");
    tree.link(tree.text("real/linked_target"), "ssh/linked");
    tree.write("ssh/linked.pub", "public");
    // "real/missing" is not written anywhere in the tree, so the link exists while its target does
    // not.
    tree.link(tree.text("real/missing"), "ssh/dangling");
    tree.write("ssh/dangling.pub", "public");
    tree.write("ssh/.pub", "dot file");
    tree.write("ssh/x.pubx", "other");

    struct Case {
        const char* chosen;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"ssh/id_ed25519.pub", "ssh/id_ed25519"},
        {"ssh/deploy.PUB", "ssh/deploy"},
        {"ssh/mixed.pUb", "ssh/mixed"},
        {"ssh/id_rsa.pub", "ssh/id_rsa.pub"},          // no twin
        {"ssh/folder.pub", "ssh/folder.pub"},          // the twin is a folder
        {"ssh/key.pub.bak", "ssh/key.pub.bak"},        // last extension is "bak"
        {"ssh/linked.pub", "ssh/linked"},              // a link to a file counts
        {"ssh/dangling.pub", "ssh/dangling.pub"},      // a link to nothing does not
        {"ssh/.pub", "ssh/.pub"},                      // a dot file has no extension
        {"ssh/x.pubx", "ssh/x.pubx"},
        {"ssh/id_ed25519", "ssh/id_ed25519"},
    };
    for (const auto& c : cases) {
        // A path without a usable twin comes back unchanged, so the answer is a path in every case
        // and never an empty one.
        EXPECT_EQ(private_key_twin(tree.path(c.chosen)), tree.path(c.expected)) << c.chosen;
    }
}

TEST(KeyFileDialog, startsInDotSshThenHomeThenNowhereWithTheThreeFilters) {
    TempTree home;
    auto request = key_file_dialog_request(home.root());
    EXPECT_EQ(request.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(request.title, "Select Private Key File (OpenSSH / PuTTY)");
    EXPECT_EQ(request.start_folder, home.root());
    EXPECT_EQ(request.suggested_name, std::nullopt);

    // The folder is made between two calls, which shows that each call looks at the disk again.
    home.mkdir(".ssh");
    EXPECT_EQ(key_file_dialog_request(home.root()).start_folder, home.path(".ssh"));
    EXPECT_EQ(key_file_dialog_request(std::nullopt).start_folder, std::nullopt);

    ASSERT_EQ(request.filters.size(), 3U);
    EXPECT_EQ(request.filters[0].name, "All SSH Key Files (*.*, id_ed25519, id_rsa, *.pem, *.ppk)");
    // Keys such as id_rsa have no extension, so the pattern must be "*"; the file names in the
    // label do not filter.
    EXPECT_EQ(request.filters[0].patterns, std::vector<std::string>{"*"});
    EXPECT_EQ(request.filters[1].name, "PEM & Key Files (*.pem, *.key, *.ppk)");
    EXPECT_EQ(request.filters[1].patterns, (std::vector<std::string>{"*.pem", "*.key", "*.ppk"}));
    EXPECT_EQ(request.filters[2].name, "PuTTY Private Keys (*.ppk)");
    EXPECT_EQ(request.filters[2].patterns, std::vector<std::string>{"*.ppk"});
}

}  // namespace
}  // namespace velmoxia::profiles
