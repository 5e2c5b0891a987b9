// The dialog commands through the dispatcher, with a stand-in for the desktop's dialog that records
// each request and gives a scripted answer.
#include "commands/dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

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

// Set `next` before a call to script the answer, nullopt meaning that the user cancelled. It stays
// in force for later calls until it is changed, and `requests` grows by one with each dialog
// shown.
class ScriptedDialogs final : public FileDialogs {
  public:
    void show(FileDialogRequest request, Answer answer) override {
        std::optional<fs::path> chosen;
        {
            // The request is recorded and the answer copied before the answering thread starts, so
            // a test that has its reply finds the request in the list and may change `next` for
            // the following call.
            std::lock_guard guard(mu_);
            requests.push_back(request);
            chosen = next;
        }
        // Answer from another thread, as the window does.
        std::thread([answer = std::move(answer), chosen] { answer(chosen); }).detach();
    }
    std::optional<fs::path> next;
    std::vector<FileDialogRequest> requests;

  private:
    std::mutex mu_;
};

// Sends commands through a real dispatcher and waits for the reply, so a test reads as a plain
// sequence of calls. Tests steer the dialog through `dialogs` and inspect its requests there.
class DialogCommandsTest : public ::testing::Test {
  protected:
    // Turns the asynchronous dispatch into a blocking call. The body defaults to an empty object,
    // which is a JSON request without arguments.
    ReplyRecord call(const std::string& name, Json body = Json::object()) {
        ReplyWaiter waiter;
        EXPECT_TRUE(dispatcher.dispatch(CommandRequest{name, std::move(body), waiter.reply()})) << name;
        auto reply = waiter.wait();
        EXPECT_TRUE(reply.has_value()) << name << " was not answered";
        // A missing reply has already been recorded as a failure; the substitute record lets the
        // test go on to its own checks without reading an empty optional.
        return reply.value_or(ReplyRecord{false, "no answer", {}});
    }

    // Members are initialised in this order and the order matters: `app` uses `tree` and
    // `dialogs`, and the dispatcher uses `app`.
    TempTree tree;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    // Shared with the dispatcher, so a test that changes a field here, such as `dialogs`, changes
    // what the following commands see.
    std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>(
        AppHandle{Emitter(std::make_shared<testing::RecordingSink>()), tree.path("data"), {}, dialogs});
    Dispatcher dispatcher{std::make_shared<AppState>(), app};
};

// Each piece between commas is trimmed and prefixed with "*.". An empty piece still counts, so
// "json," gives "*.json" and "*.", and a leading dot is kept, so ".json" gives "*..json". A filter
// needs both a name and an extension; with one of them absent there is none.
TEST(DocumentFilters, filterExtIsCutAtCommasAndTrimmed) {
    using commands::document_filters;
    using V = std::vector<std::string>;
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> ext;
        std::optional<V> patterns;  // nullopt: no filter
    };
    const std::vector<Case> cases = {
        {"JSON Files (*.json)", "json", V{"*.json"}},
        {"Two", "json, txt", V{"*.json", "*.txt"}},
        {"Trailing", "json,", V{"*.json", "*."}},
        {"Empty", "", V{"*."}},
        {"Dot", ".json", V{"*..json"}},
        {"Spaces", "  a ,\tb  ", V{"*.a", "*.b"}},
        {"Name only", std::nullopt, std::nullopt},
        {std::nullopt, "json", std::nullopt},
    };
    for (const auto& c : cases) {
        auto filters = document_filters(c.name, c.ext);
        if (!c.patterns) {
            EXPECT_TRUE(filters.empty());
            continue;
        }
        // However many extensions are listed, they become the patterns of one filter and not a
        // filter each.
        ASSERT_EQ(filters.size(), 1U);
        EXPECT_EQ(filters[0].name, *c.name);
        EXPECT_EQ(filters[0].patterns, *c.patterns) << *c.ext;
    }
}

TEST(DocumentStartFolder, downloadsThenHomeThenNone) {
    using commands::document_start_folder;
    EXPECT_EQ(document_start_folder(fs::path("/d"), fs::path("/h")), fs::path("/d"));
    EXPECT_EQ(document_start_folder(std::nullopt, fs::path("/h")), fs::path("/h"));
    EXPECT_EQ(document_start_folder(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(DialogCommandsTest, saveWritesExactlyTheContentToTheChosenPath) {
    // The old content is longer than the new one, so a write that did not truncate the file would
    // leave a tail behind.
    const auto target = tree.write("out/theme.json", "an older and much longer content than the new one");
    dialogs->next = target;
    auto reply = call("save_file_dialog", {{"defaultName", "velmoxia-theme-x.json"},
                                           {"content", "{\n  \"id\": \"x\"\n}"},
                                           {"filterName", "JSON Files (*.json)"},
                                           {"filterExt", "json"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    // The reply is the chosen path as a JSON string, quotes included.
    EXPECT_EQ(reply.json, Json(target.string()).dump());
    EXPECT_EQ(read_file(target), "{\n  \"id\": \"x\"\n}");

    ASSERT_EQ(dialogs->requests.size(), 1U);
    const auto& request = dialogs->requests[0];
    EXPECT_EQ(request.kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(request.title, "Save File");
    EXPECT_EQ(request.suggested_name, "velmoxia-theme-x.json");
    ASSERT_EQ(request.filters.size(), 1U);
    EXPECT_EQ(request.filters[0].patterns, std::vector<std::string>{"*.json"});

    // Empty content makes an empty file; an empty suggested name is passed as given.
    dialogs->next = tree.path("out/empty.txt");
    reply = call("save_file_dialog", {{"defaultName", ""}, {"content", ""}});
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(read_file(tree.path("out/empty.txt")), "");
    // Index 1 is the second call of this test, as requests are kept in the order they were shown.
    EXPECT_EQ(dialogs->requests[1].suggested_name, "");
    EXPECT_TRUE(dialogs->requests[1].filters.empty());
}

TEST_F(DialogCommandsTest, cancelAnswersNullAndNoWindowMeansNoDialog) {
    dialogs->next = std::nullopt;
    // Cancelling is a success with the value null, not an error, and nothing is written.
    auto reply = call("save_file_dialog", {{"content", "x"}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "null");
    EXPECT_EQ(call("pick_and_read_file").json, "null");
    EXPECT_EQ(call("pick_key_file").json, "null");

    // Takes the dialogs away from the running dispatcher. The command then answers null just as
    // for a cancel, even though a readable file is scripted.
    app->dialogs = nullptr;
    dialogs->next = tree.write("a.txt", "a");
    EXPECT_EQ(call("pick_and_read_file").json, "null");
    // Three dialogs were shown before they were taken away; the fourth call added none.
    EXPECT_EQ(dialogs->requests.size(), 3U);
}

TEST_F(DialogCommandsTest, argumentErrorsShowNoDialog) {
    // The required `content` is missing, and the error must come before the user is asked to
    // choose a file.
    auto reply = call("save_file_dialog", {{"defaultName", "a"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(Json::parse(reply.json),
              "invalid args `content` for command `save_file_dialog`: command save_file_dialog missing required "
              "key content");
    // An optional argument of the wrong type is refused as well, not treated as absent.
    reply = call("pick_and_read_file", {{"filterName", 3}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(dialogs->requests.empty());
}

TEST_F(DialogCommandsTest, saveFailureNamesThePathAndTheCause) {
    // The folder does not exist and saving does not create it, so opening the file fails with
    // ENOENT, number 2.
    dialogs->next = tree.path("missing-folder/file.txt");
    auto reply = call("save_file_dialog", {{"content", "x"}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(Json::parse(reply.json), "Failed to write file to " + tree.text("missing-folder/file.txt") +
                                           ": No such file or directory (os error 2)");
}

TEST_F(DialogCommandsTest, pickReadsTheWholeTextAndRefusesWhatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> error;
    };
    // 3145735 bytes, deliberately not a round size, so a read in blocks has to handle a partly
    // filled last one.
    std::string big(3 * 1024 * 1024 + 7, 'a');
    const std::vector<Case> cases = {
        {"text", "{\"id\":\"x\"}\n\xE2\x82\xAC", std::nullopt},
        {"empty", "", std::nullopt},
        {"large", big, std::nullopt},
        {"byte 255", "ab\xFF", "Failed to read file: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->next = tree.write(std::string("pick/") + c.name, c.content);
        auto reply = call("pick_and_read_file", {{"filterName", "JSON Files (*.json)"}, {"filterExt", "json"}});
        if (c.error) {
            ASSERT_FALSE(reply.ok);
            EXPECT_EQ(Json::parse(reply.json), *c.error);
        } else {
            ASSERT_TRUE(reply.ok) << reply.json;
            // Parsing undoes the JSON escaping, so this compares the file's own text, including
            // the three-byte euro sign of the first case.
            EXPECT_EQ(Json::parse(reply.json), c.content);
        }
    }
    dialogs->next = tree.path("pick/none");
    auto reply = call("pick_and_read_file");
    ASSERT_FALSE(reply.ok);
    // Unlike the save error, this text does not name the path.
    EXPECT_EQ(Json::parse(reply.json), "Failed to read file: No such file or directory (os error 2)");

    // The first request belongs to the "text" case, which passed a filter but has no name to
    // suggest.
    const auto& request = dialogs->requests.front();
    EXPECT_EQ(request.kind, FileDialogRequest::Kind::Open);
    EXPECT_EQ(request.title, "Select File");
    EXPECT_EQ(request.suggested_name, std::nullopt);
}

// With both files present, choosing id_ed25519.pub answers id_ed25519. When no private file lies
// beside it, as with lonely.pub, the chosen path is returned as it is.
TEST_F(DialogCommandsTest, pickKeyFileGivesThePrivateTwinOfAPublicKey) {
    tree.write("keys/id_ed25519", "private");
    dialogs->next = tree.write("keys/id_ed25519.pub", "public");
    EXPECT_EQ(Json::parse(call("pick_key_file").json), tree.text("keys/id_ed25519"));
    dialogs->next = tree.write("keys/lonely.pub", "public");
    EXPECT_EQ(Json::parse(call("pick_key_file").json), tree.text("keys/lonely.pub"));
    EXPECT_EQ(dialogs->requests.back().title, "Select Private Key File (OpenSSH / PuTTY)");
}

}  // namespace
}  // namespace velmoxia
