// Permission-denied answers of the local file operations. As root these checks rerun themselves as
// the user "nobody" (see support/unprivileged.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/coro_test_support.h"
#include "local/files.h"
#include "local/listing.h"
#include "local/remove.h"
#include "local/tools.h"
#include "local/paths.h"
#include "support/temp_tree.h"
#include "support/unprivileged.h"

namespace velmoxia::sftp {
namespace {

using runtime::testing::run_sync;
using velmoxia::testing::rerun_as_unprivileged;
using velmoxia::testing::TempTree;
namespace fs = std::filesystem;

// The system's text for error 13, which ends each refusal message checked below.
constexpr const char* kDenied = "Permission denied (os error 13)";

TEST(LocalPermissions, unreadableFoldersAndFiles) {
    // Root is not held back by permission bits, so the refusals below would not occur. A filled
    // result means the checks have already run in the other process; this one passes on the
    // outcome and must stop here.
    if (auto run = rerun_as_unprivileged()) {
        EXPECT_TRUE(run->passed) << run->output;
        return;
    }
    TempTree tree;
    const auto locked = tree.mkdir("locked");
    const auto secret = tree.write("secret.txt", "s");
    // No bits at all shuts out the owner too. The folder's path can still be resolved for the
    // expected message, since that needs access to its parents, not to the folder itself.
    fs::permissions(locked, fs::perms::none);
    fs::permissions(secret, fs::perms::none);

    const auto listing = run_sync(list_local_dir(tree.text("locked")));
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error(),
              "Failed to read local directory '" + clean_local_path(fs::canonical(locked)) + "': " + kDenied);
    EXPECT_EQ(run_sync(read_local_file_text(secret.string())).error(),
              std::string("Failed to read local file: ") + kDenied);
    // The same refusal is worded differently by each operation: "read" for text, "open" for binary
    // and checksum.
    EXPECT_EQ(run_sync(read_local_file_binary(secret.string())).error(),
              std::string("Failed to open local file: ") + kDenied);
    EXPECT_EQ(run_sync(calculate_local_checksum(secret.string(), "md5")).error(),
              std::string("Failed to open file: ") + kDenied);
}

TEST(LocalPermissions, removalStopsAtAnEntryThatMayNotBeDeleted) {
    if (auto run = rerun_as_unprivileged()) {
        EXPECT_TRUE(run->passed) << run->output;
        return;
    }
    TempTree tree;
    tree.write("d/protected/f", "f");
    // Deleting an entry needs write permission on the folder that holds it, not on the file. Mode
    // 0555 therefore protects f, and also refuses the new file further down.
    fs::permissions(tree.path("d/protected"), fs::perms(0555));
    const std::string path = tree.text("d");
    const auto result = run_sync(remove_local_item(path));
    ASSERT_FALSE(result.ok());
    // The message names the item that was asked for, not the nested entry that stopped the
    // removal.
    EXPECT_EQ(result.error(), "Failed to remove local directory '" + path + "': " + kDenied);
    EXPECT_TRUE(fs::exists(tree.path("d/protected/f")));

    const auto written = run_sync(write_local_file_text(tree.text("d/protected/new.txt"), "x"));
    EXPECT_EQ(written.error(), std::string("Failed to write local file: ") + kDenied);
}

}  // namespace
}  // namespace velmoxia::sftp
