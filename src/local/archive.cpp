/*
 * Builds argument vectors for the archivers and runs them as child processes, turning the outcome
 * into a message for the caller. The ending of the archive's name alone decides which program is
 * started, for packing and unpacking alike. Both operations check their paths first, then await
 * the process, and tell a process that could not be run from one that ran and reported failure.
 */
#include "local/archive.h"

#include <fmt/format.h>

#include "runtime/child_process.h"
#include "local/blocking.h"
#include "local/fs.h"
#include "local/paths.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// bsdtar's name for the format of a zip or 7z archive name; none for the tar family.
std::optional<std::string_view> libarchive_format(std::string_view name) {
    // Lower case makes "Backup.ZIP" match too. Only the ending counts, so a full path works as
    // well as a bare name.
    const std::string lower = unicode_lower(name);
    if (ends_with(lower, ".zip")) return "zip";
    if (ends_with(lower, ".7z")) return "7zip";
    return std::nullopt;
}

// Each answer ends in "f", so the archive name must be the very next argument. The short and long
// endings are equal: "a.tgz" and "a.tar.gz" both give "-czf". Any other ending, such as "a.tar",
// gives an uncompressed archive.
std::string_view tar_create_options(std::string_view name) {
    const std::string lower = unicode_lower(name);
    if (ends_with(lower, ".tar.gz") || ends_with(lower, ".tgz")) return "-czf";
    if (ends_with(lower, ".tar.bz2") || ends_with(lower, ".tbz2")) return "-cjf";
    if (ends_with(lower, ".tar.xz") || ends_with(lower, ".txz")) return "-cJf";
    return "-cf";
}

// The archiver's output need not be valid UTF-8, so it is converted before it goes into a message.
std::string error_output(const runtime::ChildOutput& output) { return unicode_trim(utf8_lossy(output.err)); }

// A run without an exit code counts as failed.
bool succeeded(const runtime::ChildOutput& output) { return output.exit_code && *output.exit_code == 0; }

}  // namespace

std::vector<std::string> compress_command(std::string_view archive_name,
                                          const std::vector<std::string>& items) {
    std::vector<std::string> argv;
    if (const auto format = libarchive_format(archive_name)) {
        // "--" ends the options, so an item named "-x" is packed as a file and not read as a
        // switch.
        argv = {"bsdtar", "--format", std::string(*format), "-cf", std::string(archive_name), "--"};
    } else {
        argv = {"tar", "--force-local", std::string(tar_create_options(archive_name)),
                std::string(archive_name), "--"};
    }
    argv.insert(argv.end(), items.begin(), items.end());
    return argv;
}

// No compression letter is needed here: both programs recognise the compression themselves when
// reading an archive file.
std::vector<std::string> extract_command(const std::string& archive, const std::string& target) {
    if (libarchive_format(archive)) return {"bsdtar", "-xf", archive, "-C", target};
    return {"tar", "--force-local", "-xf", archive, "-C", target};
}

asio::awaitable<Result<std::string>> compress_local_archive(std::string parent_dir,
                                                            std::vector<std::string> items,
                                                            std::string archive_name) {
    // Without items the archiver would have nothing to pack and would fail with its own, less
    // clear text.
    if (items.empty()) co_return fail("No items selected for compression");
    const NativePath parent = normalize_to_native_path(parent_dir);
    if (!path_exists(parent.path)) co_return fail(fmt::format("Directory not found: {}", parent.text));

    runtime::ChildOptions options;
    // The item names and a relative archive name resolve against this folder, so the archive
    // appears beside what it holds.
    options.cwd = parent.path;
    auto running = runtime::run_process(compress_command(archive_name, items), std::move(options));
    auto output = co_await std::move(running);
    if (!output) co_return fail(fmt::format("Failed to run tar command: {}", output.error()));
    if (!succeeded(*output))
        co_return fail(fmt::format("Local compression failed: {}", error_output(*output)));
    co_return fmt::format("Archive '{}' created successfully", archive_name);
}

asio::awaitable<Result<std::string>> extract_local_archive(std::string archive_path,
                                                           std::optional<std::string> target_dir) {
    const NativePath archive = normalize_to_native_path(archive_path);
    std::filesystem::path target;
    if (target_dir && !unicode_trim(*target_dir).empty()) {
        target = normalize_new_local_path(*target_dir).path;
    } else {
        // "/home/a/b.zip" without a target unpacks into "/home/a".
        target = parent_of(archive.path).value_or(archive.path);
    }
    // Checked before the folder is made, so a missing archive leaves no new empty folder behind.
    if (!path_exists(archive.path)) co_return fail(fmt::format("Archive file not found: {}", archive.text));

    // The archivers do not create the folder given with -C, so it has to exist before they start.
    auto made = co_await blocking_call([&] { return create_dir_all(target); });
    if (!made) co_return fail(fmt::format("Failed to create target directory: {}", made.error()));

    auto running = runtime::run_process(extract_command(archive.path.native(), target.native()));
    auto output = co_await std::move(running);
    if (!output) co_return fail(fmt::format("Failed to run tar command: {}", output.error()));
    if (!succeeded(*output))
        co_return fail(fmt::format("Local extraction failed: {}", error_output(*output)));
    co_return std::string("Archive extracted successfully");
}

}  // namespace velmoxia::sftp
