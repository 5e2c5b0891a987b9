/*
 * Runs the saved profile list against a real temporary folder: what loads, what counts as corrupt,
 * the exact text and modes that are written, and how secrets, renames and deletions change the
 * list. Most tests put raw text in place or save through the store, then read back both the
 * returned value and the bytes on disk. Secrets go to a credential store kept apart from the file,
 * and an in-memory one shows what was kept or fails on demand. The last test covers the atomic
 * file replacement on its own.
 */
#include "profiles/profiles_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "profiles/data_file.h"
#include "support/recording_sink.h"
#include "support/temp_tree.h"

namespace velmoxia::profiles {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempTree;

// A store that keeps what it is given, or fails every call with a fixed text.
class MemoryStore final : public CredentialStore {
  public:
    // An empty text means a working store; any other text is the error that get, set and remove
    // all return.
    explicit MemoryStore(std::string failure = {}) : failure_(std::move(failure)) {}
    // An account that was not stored is a success holding nullopt, which keeps "no secret" apart
    // from "the store failed".
    Result<std::optional<std::string>> get(std::string_view, std::string_view account) override {
        if (!failure_.empty()) return fail(failure_);
        auto it = kept.find(std::string(account));
        return it == kept.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    // The true result says the secret was really kept, and a profile's saved-secret mark follows
    // it. The service name is checked here, so each successful save of a secret through this store
    // checks it too.
    Result<bool> set(std::string_view service, std::string_view account, std::string_view secret) override {
        if (!failure_.empty()) return fail(failure_);
        EXPECT_EQ(service, "velmoxia");
        kept[std::string(account)] = std::string(secret);
        return true;
    }
    // Removing an account that is not there succeeds, as erasing a missing key from the map does
    // nothing.
    Result<void> remove(std::string_view, std::string_view account) override {
        if (!failure_.empty()) return fail(failure_);
        kept.erase(std::string(account));
        return {};
    }
    // Public so that tests can look at the kept secrets directly. The key is the account alone,
    // which for a saved profile is its id.
    std::map<std::string, std::string> kept;

  private:
    std::string failure_;
};

// The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so a comparison
// with 0600 also fails when one of those is set. If stat fails, the test is marked failed and the
// zeroed struct gives mode 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The creation time is not zero, so a save keeps it instead of stamping the clock's time. Port,
// protocol and the other fields stay at their defaults.
SavedConnectionProfile profile(std::string id, std::string host = "example.org") {
    SavedConnectionProfile p;
    p.id = std::move(id);
    p.host = std::move(host);
    p.username = "alice";
    p.created_at = 1'700'000'000;
    return p;
}

// Each test gets a new fixture with its own folder. The member order matters: app takes its data
// folder from home, and store is built from app and ephemeral, so those must be constructed first.
// The data folder itself is not made here, which lets a test watch the first save create it.
class ProfilesFileTest : public ::testing::Test {
  protected:
    // The data home of the test: what XDG_DATA_HOME names, with the application's folder below it.
    TempTree home;
    AppHandle app{Emitter(std::make_shared<testing::RecordingSink>()), home.path("com.velmoxia.desktop"), {}};
    KeychainManager ephemeral{std::make_shared<EphemeralCredentialStore>()};
    // The clock is fixed at 1234 seconds after the epoch, so a stamped creation time can be
    // compared exactly.
    ProfileStore store{app, ephemeral, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'234)); }};

    [[nodiscard]] fs::path file() const { return app.data_dir / "saved_connections.json"; }
    [[nodiscard]] fs::path backup() const { return app.data_dir / "saved_connections.json.bak"; }
    // Puts text in place without going through the store, so a test can start from content that
    // the store would not write itself. The folder is made first, with the process's ordinary
    // permissions.
    void write(std::string_view text) const {
        fs::create_directories(app.data_dir);
        home.write("com.velmoxia.desktop/saved_connections.json", text);
    }
};

TEST_F(ProfilesFileTest, fileContentDecidesTheOutcomeAndACorruptFileIsCopiedNotChanged) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        // A number, zero included, is the count that must load; for nullopt the load must fail and
        // leave a backup.
        std::optional<std::size_t> profiles;  // nullopt: corrupt
        std::string reason;                   // part of the corrupt message
    };
    // A record may be an object or a list of values in field order. The positional one with seven
    // values ends at the username and loads, while the one with four ends before the host and is
    // corrupt. A missing, empty or blank file counts as an empty list, not as corrupt.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, 0, ""},
        {"empty", "", 0, ""},
        {"white space", " \n\t\r\n ", 0, ""},
        {"empty list", "[]", 0, ""},
        {"list and trailing space", R"([{"id":"a","host":"h","username":"u"}]  )" "\n", 1, ""},
        {"positional", R"([["a","n",null,"ftp","h",2121,"u"]])", 1, ""},
        {"object", R"({"id":"a","host":"h","username":"u"})", std::nullopt,
         "invalid type: map, expected a sequence"},
        {"truncated", R"([{"id":"a","host":"h","username":"u"},)", std::nullopt, "unexpected end of input"},
        {"missing host", R"([{"id":"a","username":"u"}])", std::nullopt, "missing field `host`"},
        {"missing username", R"([{"id":"a","host":"h"}])", std::nullopt, "missing field `username`"},
        {"duplicate key", R"([{"id":"a","host":"h","id":"b","username":"u"}])", std::nullopt,
         "duplicate field `id`"},
        {"port too large", R"([{"id":"a","host":"h","username":"u","port":70000}])", std::nullopt,
         "invalid value: integer `70000`, expected u16"},
        {"negative port", R"([{"id":"a","host":"h","username":"u","port":-1}])", std::nullopt,
         "invalid value: integer `-1`, expected u16"},
        {"wrong type", R"([{"id":"a","host":"h","username":"u","name":null}])", std::nullopt,
         "invalid type: null, expected a string"},
        {"positional without host", R"([["a","n",null,"sftp"]])", std::nullopt, "invalid length 4"},
        {"trailing garbage", R"([] x)", std::nullopt, "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears the file and any backup of the case before; otherwise a leftover backup would
        // break the check that a good file makes none. The error code overload does not throw when
        // there is no folder yet.
        fs::remove_all(app.data_dir, ec);
        if (c.content) write(*c.content);

        auto loaded = store.load_profiles();
        if (c.profiles) {
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(loaded->size(), *c.profiles);
            EXPECT_FALSE(fs::exists(backup()));
            continue;
        }
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().starts_with("Corrupt profiles file '" + file().string() + "': "))
            << loaded.error();
        // Only a part of the message is compared, since the text around it may carry more detail.
        EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << loaded.error();
        // The copy must hold the same bytes and be readable by the owner alone, as it contains the
        // same host and user names as the original.
        EXPECT_EQ(read_file(backup()), *c.content);
        EXPECT_EQ(mode_of(backup()), 0600U);

        // Every operation fails the same way and the corrupt file stays as it was.
        EXPECT_FALSE(store.save_profile(profile("x"), std::nullopt));
        EXPECT_FALSE(store.delete_profile("a"));
        EXPECT_FALSE(store.rename_profile("a", "n"));
        EXPECT_FALSE(store.rename_group("g", "h"));
        // Read after the four changing calls, so a write by any of them would show up here.
        EXPECT_EQ(read_file(file()), *c.content);
    }
}

// Mixes both record forms in one list. The object leaves out what may be left out and repeats an
// unknown key, which is tolerated although a repeated known key is corrupt. The positional record
// fills all twelve fields in the order in which they are saved, from the id to the creation time.
TEST_F(ProfilesFileTest, readerFillsDefaultsAndKeepsTheFirstOfRepeatedUnknownKeys) {
    write(R"([{"username":"u","host":"h","id":"a","extra":1,"extra":2},)"
          R"(["b","Name","grp","ftps","h2",21,"bob","KeyFile","/k",true,"/srv",7]])");
    auto loaded = store.load_profiles();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 2U);
    const auto& a = (*loaded)[0];
    EXPECT_EQ(a.name, "");
    EXPECT_EQ(a.group, std::nullopt);
    EXPECT_EQ(a.protocol, "sftp");
    EXPECT_EQ(a.port, 22);
    EXPECT_EQ(a.auth_type, "Password");
    EXPECT_FALSE(a.has_saved_secret);
    EXPECT_EQ(a.created_at, 0U);
    const auto& b = (*loaded)[1];
    EXPECT_EQ(b.group, "grp");
    EXPECT_EQ(b.protocol, "ftps");
    EXPECT_EQ(b.port, 21);
    EXPECT_EQ(b.key_path, "/k");
    EXPECT_TRUE(b.has_saved_secret);
    EXPECT_EQ(b.default_remote_path, "/srv");
    EXPECT_EQ(b.created_at, 7U);
}

TEST_F(ProfilesFileTest, firstSaveCreatesPrivateFolderAndWritesTheExactText) {
    auto p = profile("prof-1");
    p.name = "Web";
    p.group = "Work";
    p.key_path = "/home/a/.ssh/id_ed25519";
    p.auth_type = "KeyFile";
    auto saved = store.save_profile(p, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    // The whole text is compared, which fixes the order of the fields, the indentation by two
    // spaces, null for an absent value and the lack of a newline at the end.
    EXPECT_EQ(read_file(file()),
              "[\n"
              "  {\n"
              "    \"id\": \"prof-1\",\n"
              "    \"name\": \"Web\",\n"
              "    \"group\": \"Work\",\n"
              "    \"protocol\": \"sftp\",\n"
              "    \"host\": \"example.org\",\n"
              "    \"port\": 22,\n"
              "    \"username\": \"alice\",\n"
              "    \"auth_type\": \"KeyFile\",\n"
              "    \"key_path\": \"/home/a/.ssh/id_ed25519\",\n"
              "    \"has_saved_secret\": false,\n"
              "    \"default_remote_path\": null,\n"
              "    \"created_at\": 1700000000\n"
              "  }\n"
              "]");
    EXPECT_EQ(mode_of(app.data_dir), 0700U);
    EXPECT_EQ(mode_of(file()), 0600U);
    // The temporary file has a fixed name in the same folder; after a successful save it has been
    // renamed over the target and must be gone.
    EXPECT_FALSE(fs::exists(app.data_dir / ".saved_connections.json.tmp"));

    ASSERT_TRUE(store.delete_profile("prof-1"));
    // Deleting the last profile leaves a file with an empty list rather than removing the file.
    EXPECT_EQ(read_file(file()), "[]");
}

TEST_F(ProfilesFileTest, anExistingOpenFolderAndFileArePrivateAfterASave) {
    // The folder and the file are opened up by chmod, which ignores the umask, so the modes before
    // the save are exactly 0755 and 0644. The save must tighten both, not just those it creates
    // itself.
    fs::create_directories(app.data_dir);
    ::chmod(app.data_dir.c_str(), 0755);
    write("[]");
    ::chmod(file().c_str(), 0644);
    ASSERT_TRUE(store.save_profile(profile("a"), std::nullopt));
    EXPECT_EQ(mode_of(app.data_dir), 0700U);
    EXPECT_EQ(mode_of(file()), 0600U);
}

TEST_F(ProfilesFileTest, unknownKeyIsDroppedByTheNextSave) {
    write(R"([{"id":"a","host":"h","username":"u","color":"red"}])");
    // Saving "b" loads the whole list and writes it again. Only known fields survive that, so
    // "color" disappears from record "a" although "a" was not the one saved.
    ASSERT_TRUE(store.save_profile(profile("b"), std::nullopt));
    const auto text = read_file(file());
    EXPECT_EQ(text.find("color"), std::string::npos) << text;
    EXPECT_NE(text.find("\"id\": \"a\""), std::string::npos);
}

TEST_F(ProfilesFileTest, saveReplacesTheFirstSameIdInPlaceAndDeleteRemovesEvery) {
    write(R"([{"id":"a","host":"1","username":"u"},{"id":"b","host":"2","username":"u"},)"
          R"({"id":"a","host":"3","username":"u"}])");
    // Of the two records named "a", the one at position 0 takes the new host and the one at
    // position 2 keeps host "3". The list stays at three entries, so nothing is appended when the
    // id exists.
    ASSERT_TRUE(store.save_profile(profile("a", "new"), std::nullopt));
    auto list = store.load_profiles();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3U);
    EXPECT_EQ((*list)[0].host, "new");
    EXPECT_EQ((*list)[1].id, "b");
    EXPECT_EQ((*list)[2].host, "3");

    // Deletion, unlike saving, takes both "a" records, which leaves only "b" of the three.
    ASSERT_TRUE(store.delete_profile("a"));
    list = store.load_profiles();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1U);
    EXPECT_EQ((*list)[0].id, "b");
    // An id that is not there still rewrites the file.
    ASSERT_TRUE(store.delete_profile("zzz"));
    EXPECT_EQ(store.load_profiles()->size(), 1U);
}

TEST_F(ProfilesFileTest, createdAtZeroIsStampedOthersKept) {
    auto p = profile("a");
    p.created_at = 0;
    // The stamp is seen on the returned profile, so a caller should go on with that one; the
    // profile passed in does not carry it.
    EXPECT_EQ(store.save_profile(p, std::nullopt)->created_at, 1'234U);
    p.created_at = 99;
    EXPECT_EQ(store.save_profile(p, std::nullopt)->created_at, 99U);
    EXPECT_EQ(store.load_profiles()->front().created_at, 99U);
}

TEST_F(ProfilesFileTest, secretMarksFollowWhatTheStoreReallyKept) {
    // One row is a save of the same profile: the mark the caller sends, the secret it passes, the
    // kind of store, and the mark that must be returned and written. No secret leaves the mark as
    // sent, a blank one clears it, and any other sets it only if the store kept it.
    struct Case {
        const char* name;
        bool sent_mark;
        std::optional<std::string> secret;
        // True uses the in-memory store, whose set reports that it kept the secret; false uses the
        // fixture's ephemeral one, after which the mark stays as it was sent.
        bool keeping_store;
        bool expected_mark;
    };
    const std::vector<Case> cases = {
        {"no secret keeps true", true, std::nullopt, false, true},
        {"no secret keeps false", false, std::nullopt, true, false},
        {"blank clears", true, " \t ", true, false},
        {"empty clears", true, "", false, false},
        {"non-blank kept by store", false, "pw", true, true},
        {"non-blank, store keeps nothing: as sent (false)", false, "pw", false, false},
        {"non-blank, store keeps nothing: as sent (true)", true, "pw", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets an empty store, so a secret kept for an earlier row cannot affect this
        // one. The profiles file is shared by all rows, but the id is the same each time and is
        // replaced in place, so front() is the row's own profile.
        auto memory = std::make_shared<MemoryStore>();
        KeychainManager keychain = c.keeping_store ? KeychainManager(memory) : ephemeral;
        ProfileStore s{app, keychain};
        auto p = profile("a");
        p.has_saved_secret = c.sent_mark;
        auto saved = s.save_profile(p, c.secret);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->has_saved_secret, c.expected_mark);
        EXPECT_EQ(s.load_profiles()->front().has_saved_secret, c.expected_mark);
        // Only the "blank clears" row gets here; it shows that blank text is not stored as if it
        // were a secret.
        if (c.keeping_store && c.secret && !c.expected_mark) {
            EXPECT_TRUE(memory->kept.empty());
        }
    }
    // The secret itself is never part of the file.
    auto memory = std::make_shared<MemoryStore>();
    const KeychainManager keeping(memory);
    const ProfileStore with_memory{app, keeping};
    // The blanks around the secret must survive. Trimming decides only whether a secret is blank,
    // and what reaches the store is the text as given.
    ASSERT_TRUE(with_memory.save_profile(profile("s"), "  hunter2  "));
    EXPECT_EQ(memory->kept.at("s"), "  hunter2  ");
    EXPECT_EQ(read_file(file()).find("hunter2"), std::string::npos);
}

TEST_F(ProfilesFileTest, failingStoreFailsTheSaveAndWritesNothing) {
    ASSERT_TRUE(store.save_profile(profile("a"), std::nullopt));
    const auto before = read_file(file());
    // Uses the same data folder as the fixture's store, so it works on the file that already holds
    // "a".
    ProfileStore s{app, KeychainManager(std::make_shared<MemoryStore>("locked"))};
    auto saved = s.save_profile(profile("b"), "pw");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to store secret: locked");
    // Identical bytes show that the secret is stored before the list is written. In the other
    // order, a failing store would leave "b" in the file although the save reported an error.
    EXPECT_EQ(read_file(file()), before);
    // A failing deletion is ignored.
    EXPECT_TRUE(s.delete_profile("a"));
    const KeychainManager broken(std::make_shared<MemoryStore>("Keyring error: no bus"));
    const ProfileStore with_broken{app, broken};
    // A blank secret leaves nothing to store, so a broken store does not fail this save as it
    // failed the one with "pw".
    EXPECT_TRUE(with_broken.save_profile(profile("c"), "").ok());
    auto got = broken.get_secret("a");
    ASSERT_FALSE(got);
    // Reading a secret passes the store's text on unchanged, while a failed save puts "Failed to
    // store secret: " before it.
    EXPECT_EQ(got.error(), "Keyring error: no bus");
}

TEST_F(ProfilesFileTest, renameProfileTrimsAndUnknownIdLeavesTheFileUntouched) {
    write(R"([{"id":"a","host":"h","username":"u"}])");
    // The ids differ only in case, so this also shows that they are compared exactly.
    auto missing = store.rename_profile("A", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Profile not found: A");
    // The compact text is still there; any rewrite would have turned it into the indented form.
    EXPECT_EQ(read_file(file()), R"([{"id":"a","host":"h","username":"u"}])");

    // U+3000 is the ideographic space, so trimming must know Unicode white space and not only the
    // ASCII kind.
    auto renamed = store.rename_profile("a", "\u3000 Prod \n");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "Prod");
    // A name of blanks is accepted and becomes empty; it is not an error and does not keep the old
    // name.
    EXPECT_EQ(store.rename_profile("a", "   ")->name, "");
}

TEST_F(ProfilesFileTest, renameGroupMatchesExactlyAndBlankUngroups) {
    write(R"([{"id":"a","host":"h","username":"u","group":"Work"},)"
          R"({"id":"b","host":"h","username":"u","group":"Work "},)"
          R"({"id":"c","host":"h","username":"u","group":"Work"},{"id":"d","host":"h","username":"u"}])");
    // Only the new name is trimmed. The old one is compared as given, so "Work " with its trailing
    // blank is a different group and the count is 2, not 3.
    EXPECT_EQ(*store.rename_group("Work", "  Office "), 2U);
    auto list = *store.load_profiles();
    EXPECT_EQ(list[0].group, "Office");
    EXPECT_EQ(list[1].group, "Work ");
    EXPECT_EQ(list[2].group, "Office");
    EXPECT_EQ(list[3].group, std::nullopt);
    // A blank new name removes the group, and the field becomes null rather than an empty string.
    EXPECT_EQ(*store.rename_group("Office", " "), 2U);
    list = *store.load_profiles();
    EXPECT_EQ(list[0].group, std::nullopt);
    EXPECT_EQ(list[2].group, std::nullopt);

    // No match: 0, and the file is still written anew (here: from compact to pretty text).
    write(R"([{"id":"a","host":"h","username":"u"}])");
    EXPECT_EQ(*store.rename_group("nobody", "x"), 0U);
    EXPECT_EQ(read_file(file()), profiles_file_text(*store.load_profiles()));
    EXPECT_NE(read_file(file()), R"([{"id":"a","host":"h","username":"u"}])");
}

// Each save reads the list, changes it and writes it all back. If two saves overlapped, the later
// write would drop the other's profile, so the threads share one store and all 8 * 10 = 80
// profiles must be there at the end.
TEST_F(ProfilesFileTest, eightThreadsSavingDifferentIdsAllLand) {
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto saved = store.save_profile(profile(fmt::format("t{}-{}", t, i)), std::nullopt);
                EXPECT_TRUE(saved) << saved.error();
            }
        });
    }
    // Joined before the list is read, so every save has ended and the captured locals are still
    // alive while the threads use them.
    for (auto& t : threads) t.join();
    auto list = store.load_profiles();
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), static_cast<std::size_t>(kThreads * kEach));
    // The list's size alone could hide a repeated id standing in for a lost one; 80 distinct ids
    // rule that out.
    std::set<std::string> ids;
    for (const auto& p : *list) ids.insert(p.id);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Covers a replacement that works and failures at two different steps: the rename at the end, and
// the making of the temporary file at the start. The temporary name is the target's with a dot
// before it and ".tmp" after it, in the same folder.
TEST(AtomicWriteFile, replacesWholeFilesAndCleansUpAFailedRename) {
    TempTree tree;
    const auto target = tree.path("sub/deeper/data.json");
    ASSERT_TRUE(atomic_write_file(target, "first, longer content"));
    // The second text is shorter than the first, so a write over the old bytes would leave some of
    // them at the end. The first call has already made the two missing parent folders.
    ASSERT_TRUE(atomic_write_file(target, "second"));
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(mode_of(target), 0600U);
    EXPECT_FALSE(fs::exists(tree.path("sub/deeper/.data.json.tmp")));

    // A non-empty folder in the target's place: the rename fails and the temporary file goes.
    tree.write("busy/inside", "x");
    // A file cannot be renamed over a folder, so the content is written in full and only the last
    // step fails.
    auto replaced = atomic_write_file(tree.path("busy"), "content");
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().starts_with("Failed to atomically replace '" + tree.text("busy") + "': "))
        << replaced.error();
    EXPECT_FALSE(fs::exists(tree.path(".busy.tmp")));

    // The temporary file cannot be made: the write's own message.
    tree.mkdir(".blocked.tmp/inner");
    auto written = atomic_write_file(tree.path("blocked"), "content");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to write temporary file '" + tree.text(".blocked.tmp") +
                                   "': Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(tree.path("blocked")));
}

}  // namespace
}  // namespace velmoxia::profiles
