// The desktop's file dialogs, answered by a simulated user (xdotool) on a private X display. Run by
// with_desktop.sh: the Portal* tests in a D-Bus session where the desktop portal can start, the
// Fallback* tests in one where no portal answers. Which process drew the dialog tells the two apart:
// the portal draws it in its own process, GTK's fallback chooser draws it in ours.
#include "shell/portal_dialogs.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace velmoxia::shell {
namespace {

namespace fs = std::filesystem;
using Answer = std::optional<std::optional<fs::path>>;

// `ok` means the program started and exited with status 0. `out` is its standard output without
// trailing newlines and blanks, so it can be used directly as a window id or number.
struct Run {
    bool ok = false;
    std::string out;
};

// Runs a program from an argument vector and waits for it.
Run run(const std::vector<std::string>& argv) {
    // The pointers refer to the strings in `argv`, which outlives the call. The cast is there
    // because GLib takes a non-const vector, and the null marks its end.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // Blocks the calling thread until the program ends, which is why the user acts on a thread of
    // its own.
    const bool spawned = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                      nullptr, &status, &error);
    Run result;
    if (spawned) {
        result.ok = g_spawn_check_wait_status(status, nullptr);
        result.out = out ? out : "";
    }
    // Both clean-up calls accept null, so this path serves a failed start too.
    g_free(out);
    g_clear_error(&error);
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == ' ')) result.out.pop_back();
    return result;
}

// The simulated user: waits for the dialog titled `title`, notes which process drew it, gives it
// the keyboard and presses `keys` (each one xdotool command after "xdotool"). A dialog that has only
// just appeared may not take keys yet, so the user tries again while it stays open.
struct User {
    // Used as a regular expression between ^ and $, so a title should hold no special characters
    // that would change the match.
    std::string title;
    std::vector<std::vector<std::string>> keys;
    // Polled by the test thread while the user is still acting, hence atomic. `found` and `pid`
    // are plain because they are read after the join.
    std::atomic<bool> done{false};
    bool found = false;
    long pid = 0;

    [[nodiscard]] bool still_open() const {
        return run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).ok;
    }

    void act() {
        // The search waits until a window appears; the 60 second limit ends it when none does,
        // before the 90 seconds that `ask` allows.
        auto window =
            run({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
        if (window.ok && !window.out.empty()) {
            // The search may print several ids, one per line; the first is used.
            const std::string id = window.out.substr(0, window.out.find('\n'));
            found = true;
            auto owner = run({"xdotool", "getwindowpid", id});
            if (owner.ok) pid = std::stol(owner.out);
            // Stops as soon as the dialog is gone, so that keys are not sent again after it has
            // accepted them.
            for (int attempt = 0; attempt < 5 && still_open(); ++attempt) {
                run({"timeout", "20", "xdotool", "windowfocus", "--sync", id});
                // A copy, because the program name is put in front: changing `keys` itself would
                // add it once more on each attempt.
                for (auto command : keys) {
                    command.insert(command.begin(), "xdotool");
                    run(command);
                }
                // Gives the dialog at least 40 × 100 ms = 4 s to close before the keys are tried
                // again.
                for (int poll = 0; poll < 40 && still_open(); ++poll) g_usleep(100'000);
            }
        }
        // Also set when no dialog was found, because `ask` keeps iterating until it sees this.
        done = true;
    }
};

class PortalDialogsTest : public ::testing::Test {
  protected:
    // Unlike gtk_init, this reports a missing display instead of ending the process.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    // Shows `request`, lets `user` answer it and returns the answer (nothing when none came).
    Answer ask(PortalDialogs& dialogs, FileDialogRequest request, User& user) {
        // The outer optional tells whether an answer came, the inner one whether it was a file or
        // a cancel.
        Answer answer;
        dialogs.show(std::move(request), [&](std::optional<fs::path> chosen) { answer = std::move(chosen); });
        // This thread must keep running the main context: the answer arrives through it, and GTK's
        // own chooser is drawn by it. Waiting for xdotool here would freeze both.
        std::thread acting([&] { user.act(); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!answer && std::chrono::steady_clock::now() < limit) {
            // Does not block, so the time limit is checked even when no event comes; the short
            // sleep keeps an idle loop from spinning.
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5'000);
        }
        while (!user.done) g_main_context_iteration(nullptr, FALSE);
        // The loop above has gone on serving events until the user finished, since a dialog in
        // this process needs them to close. After the join `found` and `pid` can be read.
        acting.join();
        return answer;
    }

    fs::path make_folder() {
        std::string pattern = (fs::temp_directory_path() / "velmoxia-dialog-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name from
        // here on.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        folders_.push_back(pattern);
        return pattern;
    }
    ~PortalDialogsTest() override {
        // The error code form does not throw on a failed removal, which a destructor must not do.
        std::error_code ec;
        for (const auto& f : folders_) fs::remove_all(f, ec);
    }

  private:
    std::vector<fs::path> folders_;
};

FileDialogRequest open_request(std::string title, const fs::path& folder) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.title = std::move(title);
    request.start_folder = folder;
    // The files picked in the tests end in .txt, so they pass the first filter as well.
    request.filters = {{"Text files", {"*.txt"}}, {"Every file", {"*"}}};
    return request;
}

const std::vector<std::string> kEscape = {"key", "Escape"};

// Ctrl+L opens the chooser's location field and Ctrl+A selects what is there, so the typed path
// replaces it, including a part left over from an earlier attempt.
std::vector<std::vector<std::string>> type_path(const fs::path& path) {
    return {{"key", "ctrl+l"}, {"key", "ctrl+a"}, {"type", "--delay", "15", path.string()}, {"key", "Return"}};
}

TEST_F(PortalDialogsTest, PortalCancelAnswersNothing) {
    PortalDialogs dialogs;
    User user{"Velmoxia test: cancel me", {kEscape}};
    auto answer = ask(dialogs, open_request(user.title, make_folder()), user);
    ASSERT_TRUE(user.found) << "no dialog appeared";
    EXPECT_NE(user.pid, static_cast<long>(::getpid())) << "the dialog was not the portal's";
    ASSERT_TRUE(answer.has_value()) << "no answer";
    // The answer itself is present, checked above; it is the inner optional that must be empty.
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(PortalDialogsTest, PortalChosenFileIsItsPath) {
    const fs::path folder = make_folder();
    const fs::path file = folder / "notes, with spaces.txt";
    // The temporary stream is closed at the end of the statement, so the file exists before the
    // dialog opens.
    std::ofstream(file) << "x";
    PortalDialogs dialogs;
    User user{"Velmoxia test: pick a file", type_path(file)};
    auto answer = ask(dialogs, open_request(user.title, folder), user);
    ASSERT_TRUE(user.found) << "no dialog appeared";
    EXPECT_NE(user.pid, static_cast<long>(::getpid())) << "the dialog was not the portal's";
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(*answer, std::optional<fs::path>(file));
}

TEST_F(PortalDialogsTest, PortalSaveStartsInTheFolderWithTheSuggestedName) {
    const fs::path folder = make_folder();
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.title = "Velmoxia test: save here";
    request.suggested_name = "velmoxia-theme-test.json";
    request.start_folder = folder;
    request.filters = {{"JSON Files (*.json)", {"*.json"}}};
    PortalDialogs dialogs;
    // Pressing Return alone accepts what the dialog already offers, so the path below proves that
    // folder and name were filled in. The title is copied here, before the request is moved away.
    User user{request.title, {{"key", "Return"}}};
    auto answer = ask(dialogs, std::move(request), user);
    ASSERT_TRUE(user.found) << "no dialog appeared";
    EXPECT_NE(user.pid, static_cast<long>(::getpid())) << "the dialog was not the portal's";
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(*answer, std::optional<fs::path>(folder / "velmoxia-theme-test.json"));
}

// Nothing in the test turns the portal off: request and keys are those of the portal test, and the
// session it runs in makes the difference.
TEST_F(PortalDialogsTest, FallbackWithoutPortalShowsGtkChooserAndCancelAnswersNothing) {
    PortalDialogs dialogs;
    User user{"Velmoxia test: fallback cancel", {kEscape}};
    auto answer = ask(dialogs, open_request(user.title, make_folder()), user);
    ASSERT_TRUE(user.found) << "no dialog appeared";
    // The reverse of the portal tests: the window has to belong to this very process.
    EXPECT_EQ(user.pid, static_cast<long>(::getpid())) << "expected GTK's own chooser in this process";
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(PortalDialogsTest, FallbackChosenFileIsItsPath) {
    const fs::path folder = make_folder();
    const fs::path file = folder / "key.txt";
    std::ofstream(file) << "x";
    PortalDialogs dialogs;
    User user{"Velmoxia test: fallback pick", type_path(file)};
    auto answer = ask(dialogs, open_request(user.title, folder), user);
    ASSERT_TRUE(user.found) << "no dialog appeared";
    EXPECT_EQ(user.pid, static_cast<long>(::getpid())) << "expected GTK's own chooser in this process";
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(*answer, std::optional<fs::path>(file));
}

}  // namespace
}  // namespace velmoxia::shell
