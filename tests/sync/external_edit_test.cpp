// External editing without a server: staging names, the private staging root and what it refuses,
// and which program is started for an editor choice (stub programs on PATH record their argv).
#include "sync/external_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_tree.h"
#include "sync/staging.h"

namespace velmoxia::sync {
namespace {

using testing::ScopedEnv;
using testing::TempTree;
namespace fs = std::filesystem;

// lstat does not follow a link, so a link reports its own bits. A failed call gives 0, which
// matches none of the modes expected below, so a missing path fails the comparison.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Nine of the ten characters sit in the "a*b/c:..." row; the tenth is the NUL byte, which has a
// row of its own. Dots and blanks go from both ends in any mixture, and a name with nothing left
// becomes the fallback passed as second argument.
TEST(StagingName, dropsTheTenCharactersAndOuterDotsAndBlanks) {
    struct Case {
        // A std::string rather than a C string, so that a case can hold an embedded NUL; the
        // length 8 in that row keeps the bytes behind it.
        std::string text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"notes.txt", "notes.txt"},
        {".bashrc", "bashrc"},
        {"...", "unnamed_file"},
        {"  spaced name.md  ", "spaced name.md"},
        {"a*b/c:d<e>f?g\\h|i\"j", "abcdefghij"},
        {std::string("nul\0byte", 8), "nulbyte"},
        {"trailing.", "trailing"},
        {" . ", "unnamed_file"},
        {"", "unnamed_file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sanitize_path_component(c.text, "unnamed_file"), c.expected);
    }
}

TEST(StagingRoot, isPrivateAndEveryLevelIsMadeWithOwnerOnlyModes) {
    TempTree runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.root().string());
    const auto old_mask = ::umask(0);  // the modes must not depend on a friendly umask
    // The id loses its slash and colon and becomes "session1". It therefore stays one folder name
    // and cannot add a level to the path.
    auto session = get_staging_dir("sess/ion:1");
    ::umask(old_mask);
    // The umask is put back before this assertion because ASSERT_TRUE leaves the test on failure,
    // and the mask holds for the whole process.
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(*session, runtime.root() / "velmoxia_ext_edits" / "session1");
    EXPECT_EQ(mode_of(runtime.root() / "velmoxia_ext_edits"), 0700u);
    EXPECT_EQ(mode_of(*session), 0700u);
    // The second argument names a new folder inside the session, the third the file within it.
    auto file = make_staging_file(*session, "ext-00000001", "notes.txt");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(mode_of(file->parent_path()), 0700u);
    EXPECT_EQ(mode_of(*file), 0600u);
    // The edit folder is new for every edit: the same id again is refused, nothing is reused.
    EXPECT_FALSE(make_staging_file(*session, "ext-00000001", "notes.txt"));
    // Takes the path of the file but removes the edit folder around it as well; the session folder
    // stays for other edits.
    remove_staging(*file);
    EXPECT_FALSE(fs::exists(file->parent_path()));
    EXPECT_TRUE(fs::exists(*session));

    ScopedEnv no_runtime("XDG_RUNTIME_DIR", "");
    // /tmp is shared between users, so here the folder name carries the effective user id and two
    // users do not meet in one root.
    EXPECT_EQ(staging_root(), fs::path("/tmp") / ("velmoxia_ext_edits-" + std::to_string(::geteuid())));
}

// The three refusals use the same root path one after the other, so each state has to be cleared
// or changed before the next one is set up.
TEST(StagingRoot, aLinkedForeignOrSharedRootIsRefused) {
    TempTree runtime;
    TempTree elsewhere;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.root().string());
    const fs::path root = runtime.root() / "velmoxia_ext_edits";

    // The link leads to a real, writable folder. Following it would work without an error, so the
    // refusal has to come from looking at the link itself.
    fs::create_directory_symlink(elsewhere.root(), root);
    auto linked = get_staging_dir("s1");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "Failed to create staging directory: '" + root.string() + "' is a symbolic link");
    // The refusal comes before anything is created through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.root()));
    // Removes the link, not the folder it points to.
    fs::remove(root);

    // mkdir takes the umask off the requested mode, for example 0777 less 022 gives 0755. The
    // chmod that follows is what really makes the folder writable for others.
    ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
    ::chmod(root.c_str(), 0777);
    auto shared = get_staging_dir("s1");
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), "Failed to create staging directory: '" + root.string() + "' is writable by other users");

    // Giving a folder to another owner needs root, so this part is left out for ordinary users.
    if (::geteuid() == 0) {
        ::chmod(root.c_str(), 0700);
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
        // Mode 0700 rules out the shared-folder refusal, and root could still write here, so the
        // error can come only from the owner check.
        auto foreign = get_staging_dir("s1");
        ASSERT_FALSE(foreign);
        EXPECT_EQ(foreign.error(), "Failed to create staging directory: '" + root.string() + "' belongs to another user");
        EXPECT_FALSE(fs::exists(root / "s1"));
    }
}

// Blanks around the choice are trimmed and the match is case-sensitive. "code --wait" comes back
// whole, as one program name, and is not split into a program and an argument.
TEST(EditorChoice, mapsKnownNamesExactlyAndKeepsAnythingElseWhole) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"default", ""},   {" code ", "code"}, {"vscode", "code"},     {"cursor", "cursor"},
        {"subl", "subl"}, {"sublime", "subl"}, {"zed", "zed"},  {"Code", "Code"},       {"notepad++", "notepad++"},
        {"code --wait", "code --wait"},
    };
    for (const auto& [choice, program] : cases) {
        SCOPED_TRACE(choice);
        EXPECT_EQ(editor_program(choice), program);
    }
}

// Stub programs that write their name and arguments to a record file and end.
class StubEditors : public ::testing::Test {
  protected:
    // The stub strips the folder from its own name and puts each argument in brackets. A path with
    // a blank thus shows as one "[my file.txt]" and not as two arguments.
    void add_stub(const std::string& name) {
        const fs::path script = bin.path(name);
        // Shell built-ins only: PATH may hold nothing but the stubs. One write per call.
        std::ofstream(script) << "#!/bin/sh\nline=\"${0##*/}\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
                              << "printf '%s\\n' \"$line\" >> '" << record.string() << "'\n";
        ::chmod(script.c_str(), 0755);
    }
    // The stub is a process of its own and may write after the launch has returned, so this polls
    // for up to 500 x 20 ms, about 10 seconds. The file can exist before its line is written,
    // hence the check for content.
    std::string recorded() {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(record) && !testing::read_file(record).empty()) return testing::read_file(record);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // An empty result makes the caller's comparison fail instead of hanging the test.
        return "";
    }

    TempTree bin;
    TempTree files;
    // Initialised from files, so it must be declared after it. The log lies outside bin, which
    // keeps the PATH folder to the stubs alone.
    fs::path record = files.path("argv.log");
};

// Both programs are present, so a wrong turn to the opener would show up in the record under its
// name.
TEST_F(StubEditors, theChosenProgramGetsThePathAsItsOnlyArgument) {
    add_stub("code");
    add_stub("xdg-open");
    // PATH is replaced, not extended, so an editor installed on the machine cannot be started by
    // the test.
    ScopedEnv path("PATH", bin.root().string());
    const fs::path file = files.write("my file.txt", "x");
    ASSERT_TRUE(launch_external_editor(file, std::string(" code ")));
    EXPECT_EQ(recorded(), "code [" + file.string() + "]\n");
}

// The "code" stub is there on purpose: if the choice were matched without regard to case, the
// record would begin with "code" instead of "xdg-open".
TEST_F(StubEditors, anUnknownProgramFallsBackToTheDesktopOpener) {
    add_stub("code");
    add_stub("xdg-open");
    ScopedEnv path("PATH", bin.root().string());
    const fs::path file = files.write("a.txt", "x");
    ASSERT_TRUE(launch_external_editor(file, std::string("Code")));  // not mapped, and no such program
    EXPECT_EQ(recorded(), "xdg-open [" + file.string() + "]\n");
}

TEST_F(StubEditors, noEditorChoiceGoesStraightToTheOpener) {
    add_stub("xdg-open");
    ScopedEnv path("PATH", bin.root().string());
    const fs::path file = files.write("b.txt", "x");
    ASSERT_TRUE(launch_external_editor(file, std::nullopt));
    EXPECT_EQ(recorded(), "xdg-open [" + file.string() + "]\n");
}

TEST_F(StubEditors, withoutAnyOpenerTheSystemsReasonIsTheError) {
    ScopedEnv path("PATH", bin.root().string());  // empty: nothing can be found
    // Neither the editor nor the fallback opener exists on this PATH, so the failure of the lookup
    // is what reaches the caller.
    const auto refused = launch_external_editor(files.write("c.txt", "x"), std::string("code"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to open file: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmoxia::sync
