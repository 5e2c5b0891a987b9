#include "ssh/known_hosts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/recording_sink.h"
#include "support/sshd_fixture.h"

namespace velmoxia::ssh {
namespace {

using testing::TempDir;
using Kind = HostKeyStatus::Kind;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

AppHandle app_in(const std::filesystem::path& data_dir) {
    return AppHandle{Emitter(std::make_shared<testing::RecordingSink>()), data_dir, {}};
}

TEST(KnownHostsHostId, trimsLowerCasesAndAddsThePort) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string id;
    };
    const Case cases[] = {
        {" MyServer ", 22, "myserver:22"},
        {"myserver", 22, "myserver:22"},
        {"MyServer", 2222, "myserver:2222"},
        {"\xC2\xA0\xC3\x84RGER.example\xE3\x80\x80", 22,
         "\xC3\xA4rger.example:22"},  // NBSP, ideographic space
        {"", 0, ":0"},
    };
    for (const auto& c : cases) EXPECT_EQ(known_hosts::host_id(c.host, c.port), c.id) << c.host;
}

TEST(KnownHostsFile, readingRules) {
    const std::string entry = R"({"algorithm": "ssh-ed25519", "fingerprint": "SHA256:a"})";
    struct Case {
        std::string name;
        std::string text;
        std::map<std::string, std::vector<HostKeyEntry>> hosts;
    };
    const std::vector<HostKeyEntry> one{{"ssh-ed25519", "SHA256:a"}};
    const std::vector<Case> cases = {
        {"valid", R"({"hosts": {"h:22": [)" + entry + "]}}", {{"h:22", one}}},
        {"unknown members are ignored",
         R"({"version": 3, "hosts": {"h:22": [{"algorithm": "ssh-ed25519", "note": [1], "fingerprint": "SHA256:a"}]}})",
         {{"h:22", one}}},
        {"a repeated host id keeps its last list",
         R"({"hosts": {"h:22": [{"algorithm": "ssh-rsa", "fingerprint": "SHA256:old"}], "h:22": [)" + entry +
             "]}}",
         {{"h:22", one}}},
        {"repeats outside entries are allowed",
         R"({"hosts": {"h:22": [)" + entry + R"(]}, "x": {"algorithm": 1, "algorithm": 2}})",
         {{"h:22", one}}},
        {"not JSON", R"({"hosts": {)", {}},
        {"invalid UTF-8", "{\"hosts\": {\"h\xff:22\": [" + entry + "]}}", {}},
        {"an entry without its fingerprint empties everything",
         R"({"hosts": {"a:22": [)" + entry + R"(], "b:22": [{"algorithm": "ssh-rsa"}]}})",
         {}},
        {"hosts given twice", R"({"hosts": {}, "hosts": {"h:22": [)" + entry + "]}}", {}},
        {"algorithm given twice",
         R"({"hosts": {"h:22": [{"algorithm": "a", "algorithm": "b", "fingerprint": "SHA256:a"}]}})",
         {}},
        {"fingerprint given twice",
         R"({"hosts": {"h:22": [{"algorithm": "a", "fingerprint": "x", "fingerprint": "y"}]}})",
         {}},
        {"wrong value type", R"({"hosts": {"h:22": [{"algorithm": "a", "fingerprint": 7}]}})", {}},
        {"list is not an array", R"({"hosts": {"h:22": {}}})", {}},
        {"no hosts member", R"({})", {}},
        {"top level is an array", R"([])", {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_file(dir.path() / "known_hosts.json", c.text);
        EXPECT_EQ(KnownHosts::load_from(dir.path() / "known_hosts.json").hosts, c.hosts) << c.name;
    }
    EXPECT_TRUE(KnownHosts::load_from(dir.path() / "missing.json").hosts.empty());
}

TEST(KnownHostsFile, writesSortedTwoSpaceJsonWithoutTrailingNewline) {
    KnownHosts store;
    EXPECT_EQ(store.to_text(), "{\n  \"hosts\": {}\n}");
    store.trust("delta:22", "ssh-ed25519", "SHA256:d");
    store.trust("alpha:2222", "ssh-ed25519", "SHA256:b");
    store.trust("alpha:22", "ssh-ed25519", "SHA256:a");
    store.hosts["empty:22"];
    EXPECT_EQ(store.to_text(),
              "{\n"
              "  \"hosts\": {\n"
              "    \"alpha:22\": [\n"
              "      {\n"
              "        \"algorithm\": \"ssh-ed25519\",\n"
              "        \"fingerprint\": \"SHA256:a\"\n"
              "      }\n"
              "    ],\n"
              "    \"alpha:2222\": [\n"
              "      {\n"
              "        \"algorithm\": \"ssh-ed25519\",\n"
              "        \"fingerprint\": \"SHA256:b\"\n"
              "      }\n"
              "    ],\n"
              "    \"delta:22\": [\n"
              "      {\n"
              "        \"algorithm\": \"ssh-ed25519\",\n"
              "        \"fingerprint\": \"SHA256:d\"\n"
              "      }\n"
              "    ],\n"
              "    \"empty:22\": []\n"
              "  }\n"
              "}");
}

TEST(KnownHostsFile, trustKeepsOneEntryPerAlgorithmNewestLast) {
    KnownHosts store;
    store.trust("h:22", "ssh-ed25519", "SHA256:e1");
    store.trust("h:22", "ssh-rsa", "SHA256:r1");
    EXPECT_EQ(store.hosts["h:22"],
              (std::vector<HostKeyEntry>{{"ssh-ed25519", "SHA256:e1"}, {"ssh-rsa", "SHA256:r1"}}));
    store.trust("h:22", "ssh-ed25519", "SHA256:e2");
    EXPECT_EQ(store.hosts["h:22"],
              (std::vector<HostKeyEntry>{{"ssh-rsa", "SHA256:r1"}, {"ssh-ed25519", "SHA256:e2"}}));
}

TEST(KnownHostsFile, saveGoesThroughTheTemporaryFileAndReportsFailures) {
    TempDir dir;
    KnownHosts store;
    store.trust("h:22", "ssh-ed25519", "SHA256:a");
    const auto path = dir.path() / "known_hosts.json";
    ASSERT_TRUE(store.save_to(path));
    EXPECT_EQ(read_file(path), store.to_text());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "known_hosts.json.tmp"));

    const auto missing_dir = store.save_to(dir.path() / "gone" / "known_hosts.json");
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error(), "Failed to write known hosts: No such file or directory (os error 2)");

    const auto blocked = dir.path() / "blocked" / "known_hosts.json";
    std::filesystem::create_directories(blocked / "inside");  // a non-empty folder where the file goes
    const auto renamed = store.save_to(blocked);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), "Failed to persist known hosts: Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "blocked" / "known_hosts.json.tmp"))
        << "a failed rename leaves the temporary file for the next write to overwrite";
}

TEST(KnownHostsStore, checkAnswersTrustedUnknownOrChangedPerAlgorithm) {
    TempDir dir;
    const auto app = app_in(dir.path() / "data" / "com.velmoxia.desktop");
    const auto first = known_hosts::check(app, "h:22", "ssh-ed25519", "SHA256:a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::Unknown);
    EXPECT_TRUE(std::filesystem::is_directory(app.data_dir)) << "the check creates the data directory";

    ASSERT_TRUE(known_hosts::trust(app, "h:22", "ssh-ed25519", "SHA256:a"));
    ASSERT_TRUE(known_hosts::trust(app, "h:22", "ssh-rsa", "SHA256:r"));
    struct Case {
        std::string host_id, algorithm, fingerprint;
        HostKeyStatus status;
    };
    const Case cases[] = {
        {"h:22", "ssh-ed25519", "SHA256:a", {Kind::Trusted, ""}},
        {"h:22", "ssh-ed25519", "SHA256:b", {Kind::Changed, "SHA256:a"}},
        {"h:22", "ssh-rsa", "SHA256:r", {Kind::Trusted, ""}},
        {"h:22", "ecdsa-sha2-nistp256", "SHA256:a", {Kind::Unknown, ""}},  // other algorithms never "change"
        {"h:2222", "ssh-ed25519", "SHA256:a", {Kind::Unknown, ""}},
        {"H:22", "ssh-ed25519", "SHA256:a", {Kind::Unknown, ""}},  // ids are compared exactly
    };
    for (const auto& c : cases) {
        const auto status = known_hosts::check(app, c.host_id, c.algorithm, c.fingerprint);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.status) << c.host_id << " " << c.algorithm << " " << c.fingerprint;
    }
}

TEST(KnownHostsStore, checkUsesTheFirstMatchingEntryOfAHandEditedFile) {
    TempDir dir;
    const auto app = app_in(dir.path());
    write_file(dir.path() / "known_hosts.json",
               R"({"hosts": {"h:22": [{"algorithm": "ssh-ed25519", "fingerprint": "SHA256:first"},
                                       {"algorithm": "ssh-ed25519", "fingerprint": "SHA256:second"}]}})");
    EXPECT_EQ(*known_hosts::check(app, "h:22", "ssh-ed25519", "SHA256:first"),
              (HostKeyStatus{Kind::Trusted, ""}));
    EXPECT_EQ(*known_hosts::check(app, "h:22", "ssh-ed25519", "SHA256:second"),
              (HostKeyStatus{Kind::Changed, "SHA256:first"}));
}

TEST(KnownHostsStore, trustSetsAnUnreadableFileAsideInsteadOfDroppingItsEntries) {
    TempDir dir;
    const auto app = app_in(dir.path());
    const std::string broken =
        R"({"hosts": {"old:22": [{"algorithm": "ssh-rsa", "fingerprint": "SHA256:o"}]})";
    write_file(dir.path() / "known_hosts.json", broken);
    EXPECT_EQ(known_hosts::check(app, "old:22", "ssh-rsa", "SHA256:o")->kind, Kind::Unknown);

    ASSERT_TRUE(known_hosts::trust(app, "new:22", "ssh-ed25519", "SHA256:n"));
    EXPECT_EQ(known_hosts::check(app, "new:22", "ssh-ed25519", "SHA256:n")->kind, Kind::Trusted);
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("known_hosts.json.unreadable-"))
            aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), broken);
}

TEST(KnownHostsStore, storePathFailures) {
    const auto no_dir = known_hosts::store_path(app_in({}));
    ASSERT_FALSE(no_dir);
    EXPECT_TRUE(no_dir.error().starts_with("Failed to get app data directory: ")) << no_dir.error();

    TempDir dir;
    write_file(dir.path() / "file", "x");
    const auto blocked = known_hosts::store_path(app_in(dir.path() / "file" / "app"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Failed to create app data directory: Not a directory (os error 20)");
    const auto check = known_hosts::check(app_in(dir.path() / "file" / "app"), "h:22", "a", "f");
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), blocked.error());
}

}  // namespace
}  // namespace velmoxia::ssh
