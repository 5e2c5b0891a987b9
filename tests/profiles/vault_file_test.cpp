/*
 * Checks that the vault file is stored and returned as plain text, byte for byte, and that its
 * content is judged only when a new vault is about to replace it. A save over text that cannot be
 * read as a vault first copies that text to a backup beside it. The tests write through the save
 * function or put raw bytes in place, then read the folder directly.
 */
#include "profiles/vault_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/recording_sink.h"
#include "support/temp_tree.h"

namespace velmoxia::profiles {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempTree;

constexpr std::string_view kValidVault =
    R"({"version":1,"salt":"c2FsdA==","check":{"iv":"aXY=","data":"ZGF0YQ=="},"entries":{}})";

class VaultFileTest : public ::testing::Test {
  protected:
    // Declared before app, which takes its data folder from it; the folder is not made until a
    // test or a save needs it.
    TempTree home;
    AppHandle app{Emitter(std::make_shared<testing::RecordingSink>()), home.path("com.velmoxia.desktop"), {}};
    [[nodiscard]] fs::path file() const { return app.data_dir / "vault.json"; }
    [[nodiscard]] fs::path backup() const { return app.data_dir / "vault.json.bak"; }
};

TEST_F(VaultFileTest, storesTheTextVerbatimAndAnswersNothingWithoutAFile) {
    // A missing file is a success holding nullopt, and deleting it succeeds as well, so callers
    // need no check beforehand.
    auto none = load_vault_file(app);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_TRUE(delete_vault_file(app));

    // The spacing, the extra key, the three bytes of the euro sign and the final newline would not
    // all survive parsing and writing again, so equal text means the vault was stored untouched.
    const std::string text =
        "{ \"version\": 1, \"salt\": \"c2FsdA==\", \"check\": {}, \"note\": \"\xE2\x82\xAC\" }\n";
    ASSERT_TRUE(save_vault_file(app, text));
    EXPECT_EQ(read_file(file()), text);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    EXPECT_EQ(*load_vault_file(app), text);

    ASSERT_TRUE(save_vault_file(app, ""));
    // An empty file is a present vault with empty text, which must stay distinct from nullopt for
    // no file.
    auto empty = load_vault_file(app);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, std::optional<std::string>(""));

    ASSERT_TRUE(delete_vault_file(app));
    EXPECT_EQ(*load_vault_file(app), std::nullopt);
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(VaultFileTest, anUnreadableVaultIsKeptBeforeANewOneReplacesIt) {
    struct Case {
        const char* name;
        std::string old_text;
        bool kept;
    };
    // Text is kept when it is not UTF-8, not JSON, not an object, or has a missing check or a null
    // salt. An empty file holds nothing worth keeping and counts with the valid vault.
    const std::vector<Case> cases = {
        {"valid vault", std::string(kValidVault), false},
        {"empty file", "", false},
        {"not JSON", "{\"version\":1,\"salt\":", true},
        {"no check", R"({"version":1,"salt":"x"})", true},
        {"null salt", R"({"version":1,"salt":null,"check":{}})", true},
        {"not UTF-8", "{\"version\":1,\"salt\":\"\xFF\",\"check\":{}}", true},
        {"array", "[1]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Removes the backup of the row before, which would otherwise make a row that keeps
        // nothing fail.
        fs::remove_all(app.data_dir, ec);
        fs::create_directories(app.data_dir);
        home.write("com.velmoxia.desktop/vault.json", c.old_text);
        ASSERT_TRUE(save_vault_file(app, kValidVault));
        EXPECT_EQ(read_file(file()), kValidVault);
        EXPECT_EQ(fs::exists(backup()), c.kept);
        if (c.kept) {
            // The backup is compared with the raw old bytes, so even text that is not UTF-8 must
            // be copied without conversion.
            EXPECT_EQ(read_file(backup()), c.old_text);
        }
    }
}

TEST_F(VaultFileTest, notUtf8IsAReadFailure) {
    fs::create_directories(app.data_dir);
    home.write("com.velmoxia.desktop/vault.json", "\xFF\xFE");
    auto loaded = load_vault_file(app);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Failed to read vault file: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace velmoxia::profiles
