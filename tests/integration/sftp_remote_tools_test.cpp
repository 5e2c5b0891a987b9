// Folder size, git status, archives and checksums against a real OpenSSH server on this machine:
// the test account's files are local paths, so every answer is checked against the same tools run
// here (du, git, OpenSSL) and against the file system. Names a shell would take apart go through
// every template and may touch only the item they name.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "commands/remote_tools.h"
#include "integration/sftp_remote_rig.h"
#include "support/fake_sessions.h"

namespace velmoxia::testing {
namespace {

using commands::sftp_calculate_remote_checksum;
using commands::sftp_compress_remote_archive;
using commands::sftp_extract_remote_archive;
using commands::sftp_get_remote_dir_size;
using commands::sftp_get_remote_git_status;

// Names a shell would split, expand, run, redirect, glob or read as options.
const std::vector<std::string> kInjectionNames = {
    "it's",          "say \"hi\"",    "$HOME",         "back\\slash", "`touch pwned`", "$(touch pwned)",
    "a;touch pwned", "a&touch pwned", "a|touch pwned", "<in",         ">out",          "star*",
    "what?",         "[ab]",          "two  spaces ",  "-rf",         "line\nbreak",   "@list",
};
// Items the glob-like names would match if a tool read them as patterns.
const std::vector<std::string> kDecoys = {"starX", "whatX", "a", "b"};

std::string hex_digest(const std::string& bytes, const EVP_MD* md) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, md, nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}
std::string local_md5(const std::string& path) { return hex_digest(read_file(path), EVP_md5()); }
std::string local_sha256(const std::string& path) { return hex_digest(read_file(path), EVP_sha256()); }

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// The first number du prints here for the same folder.
std::uint64_t local_du(const std::vector<std::string>& options, const std::string& path) {
    std::vector<std::string> argv{"du"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.push_back(path);
    const auto run = run_program(argv);
    EXPECT_EQ(run.status, 0) << run.output;
    return std::stoull(run.output);
}

// Every file and folder below `root`, relative path -> content ("<dir>" for a folder).
std::map<std::string, std::string> tree_content(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        out[relative] = entry.is_directory() ? std::string("<dir>") : read_file(entry.path());
    }
    return out;
}

asio::awaitable<bool> register_ftp(std::shared_ptr<AppState> state, std::shared_ptr<ActiveFtpSession> ftp) {
    auto adding = state->add_ftp_session(std::move(ftp));
    co_await std::move(adding);
    co_return true;
}

std::string head_bytes(const std::string& path, std::size_t count) {
    return read_file(path).substr(0, count);
}

class SftpRemoteTools : public RemoteTest {
  protected:
    Result<Json> dir_size(const std::string& path) {
        return run("sftp_get_remote_dir_size", sftp_get_remote_dir_size, {{"path", path}});
    }
    Json git_status(const std::string& path) {
        auto status = run("sftp_get_remote_git_status", sftp_get_remote_git_status, {{"path", path}});
        EXPECT_TRUE(status) << status.error();
        return status ? *status : Json();
    }
    Result<Json> checksum(const std::string& path, const std::string& algorithm) {
        return run("sftp_calculate_remote_checksum", sftp_calculate_remote_checksum,
                   {{"path", path}, {"algorithm", algorithm}});
    }
    // MD5 and SHA-256 of `path` are those OpenSSL computes here of `local` (the same file).
    void expect_digests_of(const std::string& path, const std::string& local = {}) {
        const std::string& file = local.empty() ? path : local;
        const auto md5 = checksum(path, "md5");
        ASSERT_TRUE(md5) << md5.error();
        EXPECT_EQ(*md5, local_md5(file));
        const auto sha = checksum(path, "sha256");
        ASSERT_TRUE(sha) << sha.error();
        EXPECT_EQ(*sha, local_sha256(file));
    }
    Result<Json> compress(const std::string& parent, const std::vector<std::string>& items,
                          const std::string& name) {
        return run("sftp_compress_remote_archive", sftp_compress_remote_archive,
                   {{"parentDir", parent}, {"items", items}, {"archiveName", name}});
    }
    Result<Json> extract(const std::string& archive, Json target = nullptr) {
        return run("sftp_extract_remote_archive", sftp_extract_remote_archive,
                   {{"archivePath", archive}, {"targetDir", std::move(target)}});
    }

    // git as this test's root user on a tree it then hands to the test account (git refuses a
    // repository owned by someone else, so everything is set up first and chown'ed at the end).
    void git(const std::string& dir, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"env",
                                      "GIT_CONFIG_GLOBAL=/dev/null",
                                      "GIT_CONFIG_NOSYSTEM=1",
                                      "git",
                                      "-c",
                                      "user.name=Velmoxia Test",
                                      "-c",
                                      "user.email=test@example.invalid",
                                      "-C",
                                      dir};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto done = run_program(argv);
        ASSERT_EQ(done.status, 0) << done.output;
    }
    void hand_over(const std::string& dir) {
        const auto done = run_program({"chown", "-R", server->user() + ":", dir});
        ASSERT_EQ(done.status, 0) << done.output;
    }

    // From here on the test account's commands run with `variable` set (sshd's SetEnv, which also
    // overrides the PATH sshd sets itself). Restarts the server and reconnects.
    void set_server_env(const std::string& variable) {
        {
            std::ofstream config(server->dir() / "sshd_config", std::ios::app);
            config << "SetEnv " << variable << "\n";
        }
        auto restarted = server->restart_with_new_host_keys();
        ASSERT_TRUE(restarted) << restarted.error();
        reconnect();
    }

    // An FTP session in the registry, for the commands that refuse or ignore FTP.
    void add_ftp_session(const std::string& ftp_id) {
        run_on_workers(register_ftp(
            harness.state, std::make_shared<FakeFtpSession>(ftp_id, "files.example.org", 21, "bo", false)));
    }

    void expect_no_injection() const {
        EXPECT_FALSE(exists_no_follow(tree->path("pwned")));
        EXPECT_FALSE(exists_no_follow(tree->home() + "/pwned"));
        EXPECT_FALSE(exists_no_follow(tree->path("in")));
        EXPECT_FALSE(exists_no_follow(tree->path("out")));
    }
};

// ---- folder size -----------------------------------------------------------------------------------

TEST_F(SftpRemoteTools, dirSizeIsWhatDuSaysOfTheSameFolder) {
    tree->mkdir("data");
    tree->mkdir("data/sub");
    tree->write("data/a", random_bytes(70'001, 1));
    tree->write("data/sub/b", "tiny");
    tree->sized("data/sparse", 5'000'000);  // apparent size, not the blocks it holds
    tree->link("a", "data/link");

    const auto size = dir_size(tree->path("data"));
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->get<std::uint64_t>(), local_du({"-sb"}, tree->path("data")));
    EXPECT_GT(size->get<std::uint64_t>(), 5'070'000u);

    // Blanks around it and backslashes are part of the name: such a path names no folder here.
    std::string windows_form = tree->path("data/sub");
    std::replace(windows_form.begin(), windows_form.end(), '/', '\\');
    const auto sub = dir_size(" \t" + windows_form + "  ");
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error(), "Failed to calculate remote directory size");

    const auto missing = dir_size(tree->path("nothing here"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to calculate remote directory size");

    // Only the SSH registry is asked: an FTP session and an unknown id give the same text.
    add_ftp_session("ftp-1");
    for (const char* other : {"nope", "ftp-1"}) {
        const auto unknown = call("sftp_get_remote_dir_size", sftp_get_remote_dir_size,
                                  {{"sessionId", other}, {"path", tree->root()}});
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error(), "Failed to calculate remote directory size");
    }
}

// ---- git status ------------------------------------------------------------------------------------

TEST_F(SftpRemoteTools, gitStatusOfAWorkTree) {
    const std::string repo = tree->path("repo");
    std::filesystem::create_directories(repo + "/sub");
    ASSERT_NO_FATAL_FAILURE(git(repo, {"init", "-q", "-b", "main"}));
    tree->write("repo/tracked.txt", "v1");
    tree->write("repo/gone.txt", "bye");
    tree->write("repo/sub/kept.txt", "k");
    ASSERT_NO_FATAL_FAILURE(git(repo, {"add", "-A"}));
    ASSERT_NO_FATAL_FAILURE(git(repo, {"commit", "-q", "-m", "first"}));
    ASSERT_NO_FATAL_FAILURE(git(repo, {"checkout", "-q", "-b", "feature/x"}));
    tree->write("repo/tracked.txt", "v2");        // " M"
    tree->write("repo/new file.txt", "n");        // "??"
    tree->write("repo/sub/added.txt", "a");       // "A "
    std::filesystem::remove(repo + "/gone.txt");  // " D"
    ASSERT_NO_FATAL_FAILURE(git(repo, {"add", "sub/added.txt"}));
    ASSERT_NO_FATAL_FAILURE(hand_over(repo));

    // Asked from a subfolder: the root is the work tree's top, the paths relative to it.
    const Json status = git_status(tree->path("repo/sub"));
    EXPECT_EQ(status["is_repo"], true);
    EXPECT_EQ(status["root"], repo);
    EXPECT_EQ(status["branch"], "feature/x");
    const std::map<std::string, std::string> files{
        {"gone.txt", "deleted"},
        {repo + "/gone.txt", "deleted"},
        {"new file.txt", "untracked"},
        {repo + "/new file.txt", "untracked"},
        {"sub/added.txt", "staged"},
        {repo + "/sub/added.txt", "staged"},
        {"added.txt", "staged"},
        {"tracked.txt", "modified"},
        {repo + "/tracked.txt", "modified"},
    };
    EXPECT_EQ((status["files"].get<std::map<std::string, std::string>>()), files);

    // A detached head: still a repository, no branch.
    ASSERT_NO_FATAL_FAILURE(git(repo, {"-c", "safe.directory=*", "checkout", "-q", "--detach"}));
    ASSERT_NO_FATAL_FAILURE(hand_over(repo));
    const Json detached = git_status(repo);
    EXPECT_TRUE(detached["is_repo"].get<bool>());
    EXPECT_EQ(detached["root"], repo);
    EXPECT_TRUE(detached["branch"].is_null());
    EXPECT_EQ(detached["files"]["tracked.txt"], "modified");
}

TEST_F(SftpRemoteTools, gitStatusOutsideAWorkTreeIsNoRepository) {
    tree->mkdir("plain");
    tree->write("plain/f", "x");
    const std::string none = R"({"is_repo":false,"root":null,"branch":null,"files":{}})";
    EXPECT_EQ(git_status(tree->path("plain")).dump(), none);
    EXPECT_EQ(git_status(tree->path("missing")).dump(), none);
    // The path is used as given: blanks around it make another (missing) folder.
    const std::string repo = tree->path("repo");
    std::filesystem::create_directories(repo);
    ASSERT_NO_FATAL_FAILURE(git(repo, {"init", "-q", "-b", "main"}));
    ASSERT_NO_FATAL_FAILURE(hand_over(repo));
    EXPECT_TRUE(git_status(repo)["is_repo"].get<bool>());
    EXPECT_EQ(git_status(" " + repo).dump(), none);

    const auto unknown = call("sftp_get_remote_git_status", sftp_get_remote_git_status,
                              {{"sessionId", "nope"}, {"path", repo}});
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(unknown->dump(), none);
}

// ---- archives --------------------------------------------------------------------------------------

TEST_F(SftpRemoteTools, archivesRoundTripInEveryFormat) {
    tree->mkdir("src");
    tree->mkdir("src/it's dir");
    tree->mkdir("src/it's dir/empty");
    tree->write("src/it's dir/inner 'q'.txt", random_bytes(20'000, 2));
    tree->write("src/a'b.txt", "top level");
    tree->write("src/not packed", "stays out");
    const std::vector<std::string> items{"it's dir", "a'b.txt"};
    auto expected = tree_content(tree->path("src"));
    expected.erase("not packed");

    struct Format {
        const char* suffix;
        std::string magic;
    };
    const Format formats[] = {
        {".zip", "PK\x03\x04"},
        {".tar.gz", "\x1f\x8b"},
        {".tar.bz2", "BZh"},
        {".tar.xz", std::string("\xFD"
                                "7zXZ\0",
                                6)},
        {".7z", "7z\xBC\xAF\x27\x1C"},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.suffix);
        const std::string name = std::string("pack'it") + format.suffix;
        const auto packed = compress(tree->path("src"), items, name);
        ASSERT_TRUE(packed) << packed.error();
        EXPECT_EQ(*packed, fmt::format("Archive '{}' created successfully", name));
        const std::string archive = tree->path("src/" + name);
        EXPECT_EQ(head_bytes(archive, format.magic.size()), format.magic);

        const std::string out = tree->path(std::string("out'") + format.suffix);
        const auto unpacked = extract(archive, out);
        ASSERT_TRUE(unpacked) << unpacked.error();
        EXPECT_EQ(*unpacked, "Archive extracted successfully");
        EXPECT_EQ(tree_content(out), expected);
    }
}

TEST_F(SftpRemoteTools, extractionTargetsAndFailures) {
    tree->mkdir("src");
    tree->write("src/f.txt", "content");
    ASSERT_TRUE(compress(tree->path("src"), {"f.txt"}, "Backup.TAR.GZ"));
    EXPECT_EQ(head_bytes(tree->path("src/Backup.TAR.GZ"), 2), "\x1f\x8b") << "suffix read lower-cased";

    // No target, or a blank one: next to the archive.
    tree->mkdir("here");
    std::filesystem::copy_file(tree->path("src/Backup.TAR.GZ"), tree->path("here/b.tgz"));
    tree->own(tree->path("here/b.tgz"));
    // The archive path as given: a trailing blank is part of the name, so it names no archive.
    ASSERT_FALSE(extract(tree->path("here/b.tgz") + " "));
    EXPECT_FALSE(exists_no_follow(tree->path("here/f.txt")));
    ASSERT_TRUE(extract(tree->path("here/b.tgz")));
    EXPECT_EQ(read_file(tree->path("here/f.txt")), "content");
    std::filesystem::remove(tree->path("here/f.txt"));
    ASSERT_TRUE(extract(tree->path("here/b.tgz"), " \t"));
    EXPECT_EQ(read_file(tree->path("here/f.txt")), "content");

    // A target that does not exist yet is made, parents included.
    ASSERT_TRUE(extract(tree->path("here/b.tgz"), tree->path("deep/er/out")));
    EXPECT_EQ(read_file(tree->path("deep/er/out/f.txt")), "content");

    const auto missing = extract(tree->path("nothing.tar.gz"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Archive extraction failed: tar")) << missing.error();
    EXPECT_NE(missing.error().find("Cannot open"), std::string::npos) << missing.error();

    tree->write("junk.zip", "not a zip at all");
    const auto junk = extract(tree->path("junk.zip"), tree->path("junk-out"));
    ASSERT_FALSE(junk);
    EXPECT_TRUE(junk.error().starts_with("Archive extraction failed: ")) << junk.error();

    add_ftp_session("ftp-1");
    const auto over_ftp = call("sftp_extract_remote_archive", sftp_extract_remote_archive,
                               {{"sessionId", "ftp-1"}, {"archivePath", "/a.zip"}, {"targetDir", nullptr}});
    ASSERT_FALSE(over_ftp);
    EXPECT_EQ(over_ftp.error(), "Remote archive extraction requires an SSH/SFTP session");
    const auto unknown = call("sftp_extract_remote_archive", sftp_extract_remote_archive,
                              {{"sessionId", "nope"}, {"archivePath", "/a.zip"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'nope' not found");
}

TEST_F(SftpRemoteTools, aBareArchiveNameUnpacksInTheLoginFolder) {
    const std::string stem = fmt::format("velmoxia-bare-{}", std::random_device{}());
    const std::string home = tree->home();
    ASSERT_TRUE(std::filesystem::is_directory(home)) << home;
    struct Cleanup {
        std::vector<std::string> paths;
        ~Cleanup() {
            std::error_code ignored;
            for (const auto& p : paths) std::filesystem::remove_all(p, ignored);
        }
    } cleanup{{home + "/" + stem + ".tar.gz", home + "/" + stem + "-item"}};

    tree->write(stem + "-item", "bare");
    const auto made =
        run_program({"tar", "-czf", home + "/" + stem + ".tar.gz", "-C", tree->root(), stem + "-item"});
    ASSERT_EQ(made.status, 0) << made.output;
    tree->own(home + "/" + stem + ".tar.gz");

    const auto unpacked = extract(stem + ".tar.gz");
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(read_file(home + "/" + stem + "-item"), "bare");
}

TEST_F(SftpRemoteTools, compressionEdgesAndFailures) {
    tree->mkdir("src");
    tree->write("src/f", "1");

    // A trailing blank is part of the name: no zip suffix (plain tar), the file keeps the blank.
    const auto blank = compress(tree->path("src"), {"f"}, "a.zip ");
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ(*blank, "Archive 'a.zip ' created successfully");
    EXPECT_EQ(read_file(tree->path("src/a.zip ")).substr(257, 5), "ustar");
    EXPECT_FALSE(exists_no_follow(tree->path("src/a.zip")));

    const auto none = compress(tree->path("src"), {}, "x.zip");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No items selected for compression");

    const auto missing = compress(tree->path("src"), {"no such item"}, "x.tar.gz");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Archive compression failed: tar: no such item"))
        << missing.error();

    const auto no_parent = compress(tree->path("gone"), {"f"}, "x.tar");
    ASSERT_FALSE(no_parent);
    EXPECT_TRUE(no_parent.error().starts_with("Archive compression failed: ")) << no_parent.error();

    add_ftp_session("ftp-1");
    const auto over_ftp =
        call("sftp_compress_remote_archive", sftp_compress_remote_archive,
             {{"sessionId", "ftp-1"}, {"parentDir", "/"}, {"items", {"f"}}, {"archiveName", "a.zip"}});
    ASSERT_FALSE(over_ftp);
    EXPECT_EQ(over_ftp.error(), "Remote archive compression requires an SSH/SFTP session");
    const auto unknown =
        call("sftp_compress_remote_archive", sftp_compress_remote_archive,
             {{"sessionId", "nope"}, {"parentDir", "/"}, {"items", {"f"}}, {"archiveName", "a.zip"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Session 'nope' not found");
}

// ---- checksums -------------------------------------------------------------------------------------

TEST_F(SftpRemoteTools, checksumsAreTheServersAndMatchOpenSsl) {
    const std::size_t subsystems = sftp_subsystem_requests(*server);
    const std::string file = tree->write("it's data.bin", random_bytes(1'048'576 + 4567, 3));
    const std::string empty = tree->write("empty", "");

    struct Case {
        std::string path;
        const char* algorithm;
        std::string digest;
    };
    std::string windows_form = file;
    std::replace(windows_form.begin(), windows_form.end(), '/', '\\');
    const Case cases[] = {
        {file, "md5", local_md5(file)},
        {file, "MD5", local_md5(file)},
        {file, "Md5", local_md5(file)},
        {file, "sha256", local_sha256(file)},
        {file, "sha-1", local_sha256(file)},
        {file, "", local_sha256(file)},
        {empty, "md5", "d41d8cd98f00b204e9800998ecf8427e"},
        {empty, "sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases) {
        const auto digest = checksum(c.path, c.algorithm);
        ASSERT_TRUE(digest) << c.path << " " << c.algorithm << ": " << digest.error();
        EXPECT_EQ(*digest, c.digest) << c.path << " " << c.algorithm;
    }
    EXPECT_EQ(sftp_subsystem_requests(*server), subsystems) << "the server computed every digest";

    // A missing file: the server command fails, then so does the SFTP open.
    const std::string missing = tree->path("missing.bin");
    const auto gone = checksum(missing, "md5");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(),
              fmt::format("Failed to open remote file '{}': No such file: No such file", missing));

    // A folder: sha256sum refuses it; OpenSSH's server opens it for reading, then fails the READ.
    const auto folder = checksum(tree->root(), "sha256");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Failed to read remote file: Failure: Failure");

    const auto unknown = call("sftp_calculate_remote_checksum", sftp_calculate_remote_checksum,
                              {{"sessionId", "nope"}, {"path", file}, {"algorithm", "md5"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Failed to calculate remote file checksum");
}

// A server whose PATH holds none of md5sum, md5, sha256sum, shasum, git, 7z or 7za, and whose du
// knows no -b (it reports apparent sizes in KiB for -sk, as BSD du -A does).
TEST_F(SftpRemoteTools, withoutTheServerToolsTheFallbacksAnswer) {
    const std::string bin = tree->mkdir("bin");
    tree->link("/usr/bin/awk", "bin/awk");
    tree->write("bin/du",
                "#!/bin/sh\n"
                "case \"$1\" in -sb) echo \"du: invalid option -- 'b'\" >&2; exit 1;; esac\n"
                "exec /usr/bin/du --apparent-size \"$@\"\n",
                0755);
    const std::string file = tree->write("big one.bin", random_bytes(300'000, 4));
    const std::string empty = tree->write("empty", "");
    tree->mkdir("data");
    tree->sized("data/sparse", 5'000'000'000);  // past 2^32 KiB*1024 bytes: printed whole by awk
    tree->write("data/f", random_bytes(12'345, 5));
    const std::string repo = tree->path("repo");
    std::filesystem::create_directories(repo);
    ASSERT_NO_FATAL_FAILURE(git(repo, {"init", "-q", "-b", "main"}));
    ASSERT_NO_FATAL_FAILURE(hand_over(repo));
    // The SFTP subsystem is started by its absolute path.
    ASSERT_NO_FATAL_FAILURE(set_server_env("PATH=" + bin));

    const std::size_t subsystems = sftp_subsystem_requests(*server);
    ASSERT_NO_FATAL_FAILURE(expect_digests_of(file));
    const auto none = checksum(empty, "md5");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(sftp_subsystem_requests(*server), subsystems + 1) << "digested over the one SFTP channel";

    const auto size = dir_size(tree->path("data"));
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->get<std::uint64_t>(), local_du({"-sk", "--apparent-size"}, tree->path("data")) * 1024);
    EXPECT_GT(size->get<std::uint64_t>(), 5'000'000'000u);

    EXPECT_FALSE(git_status(repo)["is_repo"].get<bool>()) << "no git: no repository";

    const auto packed = compress(tree->root(), {"empty"}, "x.7z");
    ASSERT_FALSE(packed);
    EXPECT_TRUE(packed.error().starts_with("Archive compression failed: ")) << packed.error();
    EXPECT_NE(packed.error().find("7za"), std::string::npos) << packed.error();
    EXPECT_FALSE(exists_no_follow(tree->path("x.7z"))) << "no plain tar under a .7z name";
}

// A login shell that writes to standard error before every command, as a .bashrc running stty does.
// bash started by sshd reads ~/.bashrc, found through HOME, which the server points at a folder of
// this test's own.
TEST_F(SftpRemoteTools, loginShellNoiseChangesNoAnswer) {
    const std::string home = tree->mkdir("home");
    tree->write("home/.bashrc", "echo \"stty: 'standard input': Inappropriate ioctl for device\" >&2\n");
    const std::string file = tree->write("f.bin", random_bytes(100'000, 6));
    const std::string repo = tree->path("repo");
    std::filesystem::create_directories(repo);
    ASSERT_NO_FATAL_FAILURE(git(repo, {"init", "-q", "-b", "main"}));
    ASSERT_NO_FATAL_FAILURE(hand_over(repo));
    ASSERT_NO_FATAL_FAILURE(set_server_env("HOME=" + home));
    const auto probe = run_on_workers(session->run_command("true", std::chrono::seconds(10)));
    ASSERT_TRUE(probe) << probe.error();
    ASSERT_NE(probe->output.find("stty:"), std::string::npos) << "the login shell is not noisy";

    // The git status reads standard output only.
    const Json status = git_status(repo);
    EXPECT_EQ(status["root"], repo);
    EXPECT_EQ(status["branch"], "main");
    // The server's output begins with the message, which is no digest: the file is read over SFTP.
    ASSERT_NO_FATAL_FAILURE(expect_digests_of(file));
    // Archives are judged by the exit status alone.
    const auto packed = compress(tree->root(), {"f.bin"}, "f.tar.gz");
    ASSERT_TRUE(packed) << packed.error();
    ASSERT_TRUE(extract(tree->path("f.tar.gz"), tree->path("out"))) << "extract";
    EXPECT_EQ(read_file(tree->path("out/f.bin")), read_file(file));
}

// ---- names a shell would take apart -----------------------------------------------------------------

TEST_F(SftpRemoteTools, awkwardNamesReachSizeAndGitAsOneItem) {
    for (const auto& decoy : kDecoys) {
        tree->mkdir(decoy);
        tree->write(decoy + "/d", random_bytes(50'000, 9));
    }
    // The size path is used as given: "two  spaces " never names "two  spaces", "back\slash"
    // never names back/slash.
    tree->mkdir("back");
    for (const char* other : {"back/slash", "two  spaces"}) {
        tree->mkdir(other);
        tree->write(std::string(other) + "/g", random_bytes(777, 8));
    }
    unsigned seed = 10;
    for (const auto& name : kInjectionNames) {
        SCOPED_TRACE(name);
        const std::string dir = tree->mkdir(name);
        tree->write(name + "/f", random_bytes(1000 + 37 * seed, seed));
        ++seed;
        const auto size = dir_size(dir);
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(size->get<std::uint64_t>(), local_du({"-sb"}, dir));

        ASSERT_NO_FATAL_FAILURE(git(dir, {"init", "-q", "-b", "main"}));
        ASSERT_NO_FATAL_FAILURE(hand_over(dir));
        const Json status = git_status(dir);
        EXPECT_TRUE(status["is_repo"].get<bool>());
        // git prints the top folder on one line, read trimmed: a name with a line feed cannot come
        // back whole, one with a trailing blank comes back without it.
        if (name.find('\n') == std::string::npos) {
            std::string root = dir;
            while (root.back() == ' ') root.pop_back();
            EXPECT_EQ(status["root"], root);
            EXPECT_EQ(status["branch"], "main");
            EXPECT_EQ(status["files"]["f"], "untracked");
        }
    }
    expect_no_injection();
}

TEST_F(SftpRemoteTools, awkwardNamesReachTheArchiveToolsAsOneItem) {
    tree->mkdir("src");
    for (const auto& decoy : kDecoys) tree->write("src/" + decoy, "decoy " + decoy);
    for (const auto& name : kInjectionNames) tree->write("src/" + name, "content of " + name);
    // Archives the glob-like archive names would match, holding something else.
    for (const auto& decoy : kDecoys) {
        for (const char* suffix : {".zip", ".7z", ".tar.gz"}) {
            ASSERT_TRUE(compress(tree->path("src"), {decoy}, decoy + suffix));
        }
    }
    const std::map<std::string, std::string> magic{
        {".zip", "PK\x03\x04"}, {".7z", "7z\xBC\xAF\x27\x1C"}, {".tar.gz", "\x1f\x8b"}};
    for (const auto& name : kInjectionNames) {
        for (const auto& [suffix, head] : magic) {
            SCOPED_TRACE(name + suffix);
            const std::string archive_name = name + suffix;
            const auto packed = compress(tree->path("src"), {name}, archive_name);
            ASSERT_TRUE(packed) << packed.error();
            EXPECT_EQ(head_bytes(tree->path("src/" + archive_name), head.size()), head)
                << "made by its own tool";
            // Unpacked into a folder named like the item (a "*" in it included) inside a fresh one.
            const std::string box = tree->path(fmt::format("box{}", std::hash<std::string>{}(archive_name)));
            tree->mkdir(std::filesystem::path(box).filename().string());
            const std::string target = name + ".d";
            const auto unpacked = extract(tree->path("src/" + archive_name), box + "/" + target);
            ASSERT_TRUE(unpacked) << unpacked.error();
            // unzip leaves control characters out of the names it writes.
            std::string member = name;
            if (suffix == ".zip") std::erase(member, '\n');
            EXPECT_EQ(tree_content(box),
                      (std::map<std::string, std::string>{{target, "<dir>"},
                                                          {target + "/" + member, "content of " + name}}));
        }
    }
    for (const auto& decoy : kDecoys) EXPECT_EQ(read_file(tree->path("src/" + decoy)), "decoy " + decoy);
    expect_no_injection();
}

TEST_F(SftpRemoteTools, awkwardNamesReachTheChecksumToolsAsOneItem) {
    for (const auto& decoy : kDecoys) tree->write(decoy, "decoy " + decoy);
    // The checksum path is used as given: "two  spaces " never names "two  spaces", "back\slash"
    // never names back/slash.
    tree->mkdir("back");
    tree->write("back/slash", "the item a backslash path names");
    tree->write("two  spaces", "the item a path with a trailing blank names");
    for (const auto& name : kInjectionNames) {
        SCOPED_TRACE(name);
        const std::string file = tree->write(name, "content of " + name);
        ASSERT_NO_FATAL_FAILURE(expect_digests_of(file, file));
    }
    expect_no_injection();
}

}  // namespace
}  // namespace velmoxia::testing
