// The profile and vault commands as the page calls them: through the dispatcher, with JSON in and
// JSON text out, against a data folder of the test's own.
#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "state/app_state.h"
#include "support/recording_sink.h"
#include "support/reply_waiter.h"
#include "support/temp_tree.h"

namespace velmoxia {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ReplyRecord;
using testing::ReplyWaiter;
using testing::TempTree;

// GoogleTest builds a new fixture for each test, so every test starts with its own folder, state
// and dispatcher and sees no files of another.
class KeychainCommandsTest : public ::testing::Test {
  protected:
    // Sends one command and waits for its reply. The check on dispatch() concerns only whether the
    // command was taken on; one that ends in an error passes it as well, since error() comes
    // through here too.
    ReplyRecord call(const std::string& name, Json body = Json::object()) {
        ReplyWaiter waiter;
        EXPECT_TRUE(dispatcher.dispatch(CommandRequest{name, std::move(body), waiter.reply()})) << name;
        auto reply = waiter.wait();
        EXPECT_TRUE(reply.has_value()) << name << " was not answered";
        return reply.value_or(ReplyRecord{false, "no answer", {}});
    }
    // Returns the parsed reply, so comparisons ignore key order and spacing. A test that cares
    // about the exact text uses call() instead.
    Json ok(const std::string& name, Json body = Json::object()) {
        auto reply = call(name, std::move(body));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
        return Json::parse(reply.json);
    }
    // An error reply is itself a JSON string; taking the string out removes quotes and escapes, so
    // tests compare plain messages.
    std::string error(const std::string& name, Json body = Json::object()) {
        auto reply = call(name, std::move(body));
        EXPECT_FALSE(reply.ok) << name << ": " << reply.json;
        return Json::parse(reply.json).get<std::string>();
    }

    // Must stay above app, and app above dispatcher: members are initialised in the order of
    // declaration, and each one uses the one before.
    TempTree home;
    std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>(
        AppHandle{Emitter(std::make_shared<testing::RecordingSink>()), home.path("com.velmoxia.desktop"), {}});
    Dispatcher dispatcher{std::make_shared<AppState>(), app};
};

// The smallest profile the save command accepts. The fields left out get defaults, such as port 22
// and protocol "sftp".
Json minimal(const std::string& id) { return Json{{"id", id}, {"host", "h.example"}, {"username", "u"}}; }

TEST_F(KeychainCommandsTest, profilesRoundTripThroughEveryCommand) {
    // With nothing saved yet, the list is empty and not an error.
    EXPECT_EQ(ok("keychain_list_profiles"), Json::array());

    auto body = Json{{"profile", minimal("prof-1")}, {"secret", nullptr}};
    body["profile"]["group"] = "Work";
    // A fixed time makes the whole reply predictable, so it can be compared as text below.
    body["profile"]["created_at"] = 5;
    auto reply = call("keychain_save_profile", body);
    ASSERT_TRUE(reply.ok) << reply.json;
    // Compares the raw text to pin the order of the fields, the defaults, and null for paths that
    // are not set.
    EXPECT_EQ(reply.json,
              R"({"id":"prof-1","name":"","group":"Work","protocol":"sftp","host":"h.example","port":22,)"
              R"("username":"u","auth_type":"Password","key_path":null,"has_saved_secret":false,)"
              R"("default_remote_path":null,"created_at":5})");

    // A secret is accepted, but the store keeps nothing: no look-up finds it, the mark stays as sent.
    auto with_secret = Json{{"profile", minimal("prof-2")}, {"secret", "s3cret-pw"}};
    EXPECT_EQ(ok("keychain_save_profile", with_secret)["has_saved_secret"], false);
    EXPECT_EQ(ok("keychain_get_secret", {{"id", "prof-2"}}), nullptr);
    // A blank secret turns the mark off even though the profile sends it as true.
    with_secret["secret"] = "  ";
    with_secret["profile"]["has_saved_secret"] = true;
    EXPECT_EQ(ok("keychain_save_profile", with_secret)["has_saved_secret"], false);
    // With the secret key gone altogether, the mark keeps the value the profile sent.
    with_secret.erase("secret");
    EXPECT_EQ(ok("keychain_save_profile", with_secret)["has_saved_secret"], true);

    auto list = ok("keychain_list_profiles");
    // prof-2 was saved three times but is listed once: saving an id again replaces its entry.
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0]["id"], "prof-1");
    // This profile was sent without created_at, so the value was filled in on saving.
    EXPECT_NE(list[1]["created_at"], 0);

    // The new name is trimmed at both ends before it is stored.
    auto renamed = ok("keychain_rename_profile", {{"id", "prof-2"}, {"newName", "  Box  "}});
    EXPECT_EQ(renamed["name"], "Box");
    EXPECT_EQ(error("keychain_rename_profile", {{"id", "nope"}, {"newName", "x"}}), "Profile not found: nope");
    // The answer is the number of profiles changed: prof-1 the first time, none the second, as no
    // profile is left in "Work". Zero is no error.
    EXPECT_EQ(ok("keychain_rename_group", {{"oldName", "Work"}, {"newName", "Office"}}), 1);
    EXPECT_EQ(ok("keychain_rename_group", {{"oldName", "Work"}, {"newName", "Office"}}), 0);

    EXPECT_EQ(ok("keychain_delete_profile", {{"id", "prof-1"}}), nullptr);
    // Deleting an unknown id succeeds quietly, unlike renaming one.
    EXPECT_EQ(ok("keychain_delete_profile", {{"id", "never-saved"}}), nullptr);
    list = ok("keychain_list_profiles");
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0]["name"], "Box");

    // Reads the file itself, since a reply without the secret would not prove that it stayed off
    // the disk.
    const auto text = read_file(app->data_dir / "saved_connections.json");
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
}

TEST_F(KeychainCommandsTest, refusedArgumentsAreAnsweredBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        Json profile;
        std::string expected;
    };
    // Changes one field of a valid profile, so each refusal can only come from that field.
    auto with = [](const char* key, Json value) {
        auto p = minimal("a");
        p[key] = std::move(value);
        return p;
    };
    const std::string prefix = "invalid args `profile` for command `keychain_save_profile`: ";
    // 70000 is a number but does not fit 16 bits, so the message speaks of an invalid value; "22"
    // is text, so it speaks of an invalid type.
    const std::vector<Case> cases = {
        {"missing host", Json{{"id", "a"}, {"username", "u"}}, prefix + "missing field `host`"},
        {"port above 65535", with("port", 70000), prefix + "invalid value: integer `70000`, expected u16"},
        {"port as text", with("port", "22"), prefix + "invalid type: string \"22\", expected u16"},
        {"flag as number", with("has_saved_secret", 1), prefix + "invalid type: integer `1`, expected a boolean"},
        {"not a record", Json("a"), prefix + "invalid type: string \"a\", expected struct SavedConnectionProfile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("keychain_save_profile", {{"profile", c.profile}, {"secret", nullptr}}), c.expected);
    }
    // A refused secret is described by its kind, never echoed.
    EXPECT_EQ(error("keychain_save_profile", {{"profile", minimal("a")}, {"secret", 12345}}),
              "invalid args `secret` for command `keychain_save_profile`: invalid type: integer, expected a "
              "string");
    // A key that is absent altogether has its own wording, with the command and the key named
    // again.
    EXPECT_EQ(error("keychain_delete_profile"),
              "invalid args `id` for command `keychain_delete_profile`: command keychain_delete_profile "
              "missing required key id");
    // Stands last so that it covers all the refused calls above.
    EXPECT_FALSE(fs::exists(app->data_dir / "saved_connections.json"));
}

TEST_F(KeychainCommandsTest, corruptFileIsReportedByTheCommands) {
    // Valid JSON of the wrong shape: an object where the list of profiles should be. It is written
    // before the first command, so the store meets it on its first read.
    home.write("com.velmoxia.desktop/saved_connections.json", "{\"id\":1}");
    const auto path = (app->data_dir / "saved_connections.json").string();
    EXPECT_EQ(error("keychain_list_profiles"),
              "Corrupt profiles file '" + path + "': invalid type: map, expected a sequence");
    // The old content is kept byte for byte in a .bak file beside the original.
    EXPECT_EQ(read_file(app->data_dir / "saved_connections.json.bak"), "{\"id\":1}");
}

TEST_F(KeychainCommandsTest, vaultCommandsStoreTheTextAsSent) {
    // Without a vault file, loading answers null and deleting succeeds.
    EXPECT_EQ(ok("vault_load_file"), nullptr);
    EXPECT_EQ(ok("vault_delete_file"), nullptr);
    const std::string document = R"({"version":1,"salt":"AAAA","check":{"iv":"x","data":"y"},"entries":{}})";
    EXPECT_EQ(ok("vault_save_file", {{"content", document}}), nullptr);
    // The file equals the sent text exactly, so it is neither parsed and rewritten nor given a
    // line end.
    EXPECT_EQ(read_file(app->data_dir / "vault.json"), document);
    EXPECT_EQ(ok("vault_load_file"), document);
    EXPECT_EQ(ok("vault_delete_file"), nullptr);
    // Null again, which shows that the delete removed the file.
    EXPECT_EQ(ok("vault_load_file"), nullptr);
    EXPECT_EQ(error("vault_save_file"),
              "invalid args `content` for command `vault_save_file`: command vault_save_file missing required "
              "key content");
}

}  // namespace
}  // namespace velmoxia
