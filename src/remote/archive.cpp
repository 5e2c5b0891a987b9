/*
 * Packs and unpacks archives on the remote host by building one shell line, running it over an SSH
 * session and turning the result into a message. The two coroutines at the end drive this: they
 * settle the folder, have the command built, await the run under `kArchiveLimit` and pass the
 * result to a judge function. The archive name's suffix selects the tool through `archive_kind`.
 * Paths and item names go through `shell_quote` or `shell_quote_list` before joining the line, and
 * relative archive names also get a "./" in front or a folder before them.
 */
#include "remote/archive.h"

#include <fmt/format.h>

#include "remote/shell_quote.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "/srv/" becomes "/srv", and "/" becomes empty, which `extraction_target` has to turn back into
// the root. The result is a view into the caller's text.
std::string_view without_trailing_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The python fallbacks of a ".zip": the standard library unpacks it where unzip and tar cannot.
constexpr std::string_view kPythonUnzip =
    "'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])'";

struct RunTexts {
    std::string_view work;  // "extraction" or "compression"
    std::string_view hint;  // for a failure that printed nothing
};

// Exit status 0 is success whatever was printed; the time limit and every other end are failures.
Result<std::string> judge_archive_run(const Result<ssh::ExecResult>& run, std::string success,
                                      RunTexts texts) {
    if (!run) return fail(run.error());
    if (run->outcome.succeeded()) return success;
    // The minutes are written out here and not taken from `kArchiveLimit`, so a change of that
    // limit must change this text too.
    if (run->outcome.kind == ssh::ExecOutcome::Kind::TimedOut)
        return fail(fmt::format("Archive {} timed out after 5 minutes", texts.work));
    // The commands send the archive tools' stderr to stdout, so their own complaint can be shown
    // here; the hint stands in when nothing was printed.
    const std::string output = unicode_trim(run->output);
    if (output.empty())
        return fail(fmt::format("Archive {} failed on remote server ({})", texts.work, texts.hint));
    return fail(fmt::format("Archive {} failed: {}", texts.work, output));
}

}  // namespace

// Letter case does not matter: "Backup.TGZ" is `TarGz`. `Tar` is also the answer for a name with
// no known suffix, so "notes.gz" is handled as a plain tar file.
ArchiveKind archive_kind(std::string_view name) {
    const std::string lower = unicode_lower(name);
    if (ends_with(lower, ".zip")) return ArchiveKind::Zip;
    if (ends_with(lower, ".tar.gz") || ends_with(lower, ".tgz")) return ArchiveKind::TarGz;
    if (ends_with(lower, ".tar.bz2") || ends_with(lower, ".tbz2")) return ArchiveKind::TarBz2;
    if (ends_with(lower, ".tar.xz") || ends_with(lower, ".txz")) return ArchiveKind::TarXz;
    if (ends_with(lower, ".7z")) return ArchiveKind::SevenZip;
    return ArchiveKind::Tar;
}

// The "./" stops a name such as "-x.tar" from being read as an option. It also stops GNU tar from
// taking "host:a.tar" as a file on another machine, since a slash now comes before the colon.
std::string archive_operand(std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    return "./" + std::string(path);
}

// unzip treats the archive name as a pattern, so wildcards in the last path part are wrapped in
// brackets to match themselves: "a[1].zip" becomes "./a[[]1].zip". Folder names before the last
// slash are copied unchanged.
std::string unzip_archive_operand(std::string_view path) {
    std::string operand = archive_operand(path);
    if (operand.find_first_of("*?[") == std::string::npos) return operand;
    const auto slash = operand.rfind('/');  // there is one: the operand is absolute or begins "./"
    std::string out = operand.substr(0, slash + 1);
    for (const char c : std::string_view(operand).substr(slash + 1)) {
        switch (c) {
            case '*':
                out += "[*]";
                break;
            case '?':
                out += "[?]";
                break;
            case '[':
                out += "[[]";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A target that is not blank is used exactly as given. Otherwise the archive's own folder is
// taken: "/srv//a.tar" gives "/srv", "/a.tar" gives "/" and "a.tar" gives ".".
std::string extraction_target(std::string_view archive_path, const std::optional<std::string>& target_dir) {
    if (target_dir) {
        if (!unicode_trim(*target_dir).empty()) return *target_dir;
    }
    const std::string_view path = without_trailing_slashes(archive_path);
    const auto slash = path.rfind('/');
    // No parent ("" or "/") or a bare name: the folder the command starts in.
    if (path.empty() || slash == std::string_view::npos) return ".";
    const std::string_view parent = without_trailing_slashes(path.substr(0, slash));
    return parent.empty() ? std::string("/") : std::string(parent);
}

std::string extract_archive_command(std::string_view archive_path, std::string_view target) {
    const std::string dir = shell_quote(target);
    const std::string archive = shell_quote(archive_operand(archive_path));
    const std::string make = "mkdir -p -- " + dir + " && ";
    switch (archive_kind(archive_path)) {
        case ArchiveKind::Zip:
            // The parentheses make the whole chain depend on `mkdir`; without them a failed
            // `mkdir` would still start the tar fallback. Each fallback runs when the one before
            // it exits with an error, not just when that tool is absent. The bracketed name is for
            // unzip alone, as tar and Python open the archive by its literal name.
            return make + "(unzip -q -o " + shell_quote(unzip_archive_operand(archive_path)) + " -d " + dir +
                   " 2>&1 || tar -xf " + archive + " -C " + dir + " 2>&1 || python3 -c " +
                   std::string(kPythonUnzip) + " " + archive + " " + dir + " 2>&1 || python -c " +
                   std::string(kPythonUnzip) + " " + archive + " " + dir + " 2>&1)";
        case ArchiveKind::TarGz:
            return make + "tar -xzf " + archive + " -C " + dir + " 2>&1";
        case ArchiveKind::TarBz2:
            return make + "tar -xjf " + archive + " -C " + dir + " 2>&1";
        case ArchiveKind::TarXz:
            return make + "tar -xJf " + archive + " -C " + dir + " 2>&1";
        case ArchiveKind::SevenZip: {
            // Unpacked into the working folder after a cd there; a relative archive path is taken
            // from the folder the line started in.
            const std::string from = archive_path.starts_with('/')
                                         ? shell_quote(archive_path)
                                         : "\"$OLDPWD\"/" + shell_quote(archive_path);
            // The "./" matters for `cd` as well: a folder named "-" would otherwise mean the
            // previous directory. `-spd` turns off 7-Zip's wildcard matching, so the archive name
            // is taken literally.
            return make + "cd -- " + shell_quote(archive_operand(target)) + " && (7z x -y -spd -- " + from +
                   " 2>&1 || 7za x -y -spd -- " + from + " 2>&1)";
        }
        case ArchiveKind::Tar:
            break;
    }
    return make + "tar -xf " + archive + " -C " + dir + " 2>&1";
}

// `name_as_given` selects the format and `archive_name` names the output file. The line enters
// `parent` first, so relative items and a relative archive name are resolved there.
std::string compress_archive_command(std::string_view parent, std::string_view name_as_given,
                                     std::string_view archive_name, const std::vector<std::string>& items) {
    const std::string archive = shell_quote(archive_operand(archive_name));
    const std::string list = shell_quote_list(items);
    const std::string enter = "cd -- " + shell_quote(parent) + " && ";
    switch (archive_kind(name_as_given)) {
        case ArchiveKind::Zip:
            // Grouped so that a failed `cd` does not let tar run in the wrong folder.
            return enter + "(zip -r -q " + archive + " -- " + list + " 2>&1 || tar -acf " + archive + " -- " +
                   list + " 2>&1)";
        case ArchiveKind::TarGz:
            return enter + "tar -czf " + archive + " -- " + list + " 2>&1";
        case ArchiveKind::TarBz2:
            return enter + "tar -cjf " + archive + " -- " + list + " 2>&1";
        case ArchiveKind::TarXz:
            return enter + "tar -cJf " + archive + " -- " + list + " 2>&1";
        case ArchiveKind::SevenZip:
            // The tool is chosen by presence, so a 7z run that fails is reported as it is and not
            // repeated with 7za.
            return enter + "if command -v 7z >/dev/null 2>&1; then 7z a -y -spd -- " + archive + " " + list +
                   " 2>&1; else 7za a -y -spd -- " + archive + " " + list + " 2>&1; fi";
        case ArchiveKind::Tar:
            break;
    }
    return enter + "tar -cf " + archive + " -- " + list + " 2>&1";
}

Result<std::string> judge_extraction(const Result<ssh::ExecResult>& run) {
    return judge_archive_run(run, "Archive extracted successfully",
                             {"extraction", "check file format and permissions"});
}

Result<std::string> judge_compression(const Result<ssh::ExecResult>& run, std::string_view name_as_given) {
    return judge_archive_run(run, fmt::format("Archive '{}' created successfully", name_as_given),
                             {"compression", "check permissions and disk space"});
}

// The parameters are taken by value so that the coroutine frame owns them across the `co_await`;
// references to a caller's temporaries could dangle by then.
asio::awaitable<Result<std::string>> extract_remote_archive(std::shared_ptr<ssh::SshSession> session,
                                                            std::string archive_path,
                                                            std::optional<std::string> target_dir) {
    const std::string& archive = archive_path;
    const std::string target = extraction_target(archive, target_dir);
    auto running = session->run_command(extract_archive_command(archive, target), kArchiveLimit);
    const auto run = co_await std::move(running);
    co_return judge_extraction(run);
}

asio::awaitable<Result<std::string>> compress_remote_archive(std::shared_ptr<ssh::SshSession> session,
                                                             std::string parent_dir,
                                                             std::vector<std::string> items,
                                                             std::string archive_name) {
    // Refused before a command is sent, as there would be nothing to pack.
    if (items.empty()) co_return fail("No items selected for compression");
    // A blank parent means the folder the command starts in; other text is passed on untrimmed,
    // since spaces may belong to the name.
    const std::string parent = unicode_trim(parent_dir).empty() ? std::string(".") : parent_dir;
    const std::string command = compress_archive_command(parent, archive_name, archive_name, items);
    auto running = session->run_command(command, kArchiveLimit);
    const auto run = co_await std::move(running);
    co_return judge_compression(run, archive_name);
}

}  // namespace velmoxia::sftp
