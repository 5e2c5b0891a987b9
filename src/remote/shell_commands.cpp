/*
 * Builds the command lines as plain text for a shell on the server and turns a finished run into a
 * Result. The copy builders chain two cp forms with "||", so the line ends with the status of the
 * last cp that ran, and judge_remote_command goes by that status before it looks at any text.
 */
#include "remote/shell_commands.h"

#include <fmt/format.h>

#include "remote/paths.h"
#include "remote/shell_quote.h"
#include "util/text.h"

namespace velmoxia::sftp {

std::string remote_copy_command(const std::vector<std::string>& paths, std::string_view target_dir) {
    const std::string sources = shell_quote_list(paths);
    const std::string folder = escape_single_quotes(remote_folder_form(target_dir));
    return fmt::format("cp -RPp -- {0} '{1}/' 2>&1 || cp -r -- {0} '{1}/' 2>&1", sources, folder);
}

std::string remote_duplicate_command(std::string_view source, std::string_view destination) {
    return fmt::format("cp -RPp -- '{0}' '{1}' 2>&1 || cp -r -- '{0}' '{1}' 2>&1",
                       escape_single_quotes(source), escape_single_quotes(destination));
}

std::string server_copy_command(std::string_view src, std::string_view dest) {
    const std::string copy = fmt::format("cp -RPp -- {} {} || cp -r -- {} {}", shell_quote(src), shell_quote(dest),
                                         shell_quote(src), shell_quote(dest));
    // "/srv/a/b.txt" gives the parent "/srv/a"; "/b.txt" has its last slash at 0 and "b.txt" has
    // none, so both skip the mkdir.
    const auto at = dest.rfind('/');
    if (at == std::string_view::npos || at == 0) return copy;
    // The shell gives "&&" and "||" equal precedence, so without the parentheses the second cp
    // would also run after a failed mkdir.
    return fmt::format("mkdir -p -- {} && ({})", shell_quote(dest.substr(0, at)), copy);
}

std::string remote_symlink_command(std::string_view target, std::string_view link_path) {
    return fmt::format("ln -s -- '{}' '{}' 2>&1", escape_single_quotes(target),
                       escape_single_quotes(link_path));
}

Result<void> judge_remote_command(const Result<ssh::ExecResult>& run, std::string_view failure_prefix) {
    if (!run) return fail(run.error());
    // Tested before the output is read: when the first cp complains and the fallback works, the
    // printed complaint does not count.
    if (run->outcome.succeeded()) return {};
    std::string reason = unicode_trim(run->output);
    if (reason.empty()) {
        // Nothing printed: say how it ended rather than leave the reason blank.
        switch (run->outcome.kind) {
            case ssh::ExecOutcome::Kind::Exited:
                reason = fmt::format("the command failed with exit status {}", run->outcome.status);
                break;
            case ssh::ExecOutcome::Kind::NoStatus:
                reason = "the command ended without an exit status";
                break;
            case ssh::ExecOutcome::Kind::TimedOut:
                reason = "the command did not finish in time";
                break;
        }
    }
    return fail(fmt::format("{}: {}", failure_prefix, reason));
}

}  // namespace velmoxia::sftp
