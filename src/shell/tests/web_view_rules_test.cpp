/*
 * Checks two rules of the web view: where a navigation may go and where a download is stored.
 * Navigation is a pure table of addresses and targets. The download tests work on real folders,
 * because the chosen name depends on which files already exist there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "shell/web_view.h"

namespace velmoxia::shell {
namespace {

namespace fs = std::filesystem;

TEST(ClassifyNavigation, keepsOurOriginAndSendsEveryOtherAddressToTheDesktop) {
    struct Case {
        const char* uri;
        NavigationTarget target;
    };
    // The host must match as a whole, so "localhost.evil" is not ours, and a blob address is
    // judged by the origin inside it. An address without a usable scheme is inert, while other
    // schemes go to the desktop.
    const Case cases[] = {
        {"app://localhost/", NavigationTarget::own},
        {"app://localhost", NavigationTarget::own},
        {"app://localhost/index.html?x=1#y", NavigationTarget::own},
        {"APP://localhost/", NavigationTarget::own},
        {"app://localhost.evil/", NavigationTarget::inert},
        {"app://other/", NavigationTarget::inert},
        {"about:blank", NavigationTarget::own},
        {"about:srcdoc", NavigationTarget::own},
        {"blob:app://localhost/5f0c-11", NavigationTarget::own},
        {"blob:https://example.com/5f0c", NavigationTarget::inert},
        {"data:text/plain,hello", NavigationTarget::own},
        {"javascript:alert(1)", NavigationTarget::inert},
        {"https://example.com/docs", NavigationTarget::outside},
        {"http://127.0.0.1:8080/", NavigationTarget::outside},
        {"mailto:someone@example.com", NavigationTarget::outside},
        {"file:///etc/hosts", NavigationTarget::outside},
        {"sftp://host/path", NavigationTarget::outside},
        {"", NavigationTarget::inert},
        {"no-scheme-here", NavigationTarget::inert},
        {"-option:x", NavigationTarget::outside},
        {"bad scheme:x", NavigationTarget::inert},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.target) << c.uri;
}

// A new folder for one test, removed with its contents when the test ends, so that files left by
// one test cannot change the names another one gets.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ =
            fs::temp_directory_path() / ("velmoxia-downloads-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }
    // The stream is a temporary, closed at the end of the statement, so the file is there for the
    // next call.
    void touch(const std::string& name) const { std::ofstream(path_ / name) << "x"; }

  private:
    fs::path path_;
};

TEST(DownloadDestination, keepsOnlyAPlainFileNameInTheFolder) {
    TempDir dir;
    EXPECT_EQ(download_destination(dir.path(), "theme.json"), dir.path() / "theme.json");
    // Only the part after the last slash counts. If that is empty or "..", the name becomes
    // "download"; control characters such as the tab are dropped.
    EXPECT_EQ(download_destination(dir.path(), "../../etc/passwd"), dir.path() / "passwd");
    EXPECT_EQ(download_destination(dir.path(), "a/b/"), dir.path() / "download");
    EXPECT_EQ(download_destination(dir.path(), ""), dir.path() / "download");
    EXPECT_EQ(download_destination(dir.path(), ".."), dir.path() / "download");
    EXPECT_EQ(download_destination(dir.path(), "tab\tname.txt"), dir.path() / "tabname.txt");
}

TEST(DownloadDestination, neverOverwritesAnExistingFile) {
    TempDir dir;
    dir.touch("theme.json");
    dir.touch("archive.tar.gz");
    dir.touch("archive (1).tar.gz");
    dir.touch(".profile");
    dir.touch("README");
    EXPECT_EQ(download_destination(dir.path(), "theme.json"), dir.path() / "theme (1).json");
    // The number goes before the first dot, so ".tar.gz" stays together; "(1)" is taken, so the
    // count moves on to 2.
    EXPECT_EQ(download_destination(dir.path(), "archive.tar.gz"), dir.path() / "archive (2).tar.gz");
    // A leading dot starts no extension, so the number goes to the end of the name.
    EXPECT_EQ(download_destination(dir.path(), ".profile"), dir.path() / ".profile (1)");
    EXPECT_EQ(download_destination(dir.path(), "README"), dir.path() / "README (1)");
}

}  // namespace
}  // namespace velmoxia::shell
