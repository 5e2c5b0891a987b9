/*
 * Declares the commands that can be called by name, each with its argument descriptions, its mode
 * and its handler, and finds them again by that name. Small helpers build the rows, two builder
 * functions collect them into a page list and a transport list, and a hash index covers both.
 * Lists and index are made on first use and then stay unchanged, which matters because the index
 * and the callers hold pointers and views into the lists. No handler is run here.
 */
#include "lib/command_table.h"

#include <fmt/format.h>

#include <unordered_map>

#include "commands/dialog.h"
#include "commands/dir_watcher.h"
#include "commands/external_edit.h"
#include "commands/fonts.h"
#include "commands/ftp.h"
#include "commands/handlers.h"
#include "commands/keychain.h"
#include "commands/local.h"
#include "commands/remote_delete.h"
#include "commands/remote_search.h"
#include "commands/remote_tools.h"
#include "commands/sftp_remote.h"
#include "commands/ssh.h"
#include "commands/transfers.h"
#include "profiles/profile.h"
#include "ssh/connect_config.h"

namespace velmoxia {
namespace {

// The braces fill ArgSpec by position: key, type, then whether the argument is required.
// Reordering the fields of that struct would change what these helpers mean.
ArgSpec req(std::string_view key, ArgType type = ArgType::String) { return {key, type, true}; }
// No default value is recorded for an argument that may be left out, so its handler has to deal
// with the absence.
ArgSpec opt(std::string_view key, ArgType type = ArgType::String) { return {key, type, false}; }
// The only helper that sets the fourth field. The rows use it for the "secret" of a saved profile
// and the "password" of an FTP login, both of which may be absent.
ArgSpec secret_opt(std::string_view key) { return {key, ArgType::String, false, true}; }
// A path or name argument: refused with a NUL byte or past the side's length limit.
ArgSpec remote_path(ArgSpec spec) {
    // The spec is a by-value copy, so marking it leaves the original alone, and the type and
    // required flag are kept: remote_path(opt("newName")) is still optional, and
    // remote_path(req("paths", List)) is still a list.
    spec.path = PathKind::Remote;
    return spec;
}
ArgSpec local_path(ArgSpec spec) {
    // The side recorded here selects which limit applies, so it must follow where the path lives
    // and not where the command was started from.
    spec.path = PathKind::Local;
    return spec;
}
ArgSpec record(std::string_view key, RecordReader reader) {
    // A record is always required and brings its own reader, which must match the structure its
    // handler expects: ssh_connect pairs with ssh::read_connect_config, for example.
    return {key, ArgType::Record, true, false, reader};
}

constexpr ArgType Str = ArgType::String;
constexpr ArgType Bool = ArgType::Bool;
constexpr ArgType U16 = ArgType::U16;
constexpr ArgType U32 = ArgType::U32;
constexpr ArgType U64 = ArgType::U64;
constexpr ArgType List = ArgType::StringList;

CommandSpec task(std::string_view name, std::vector<ArgSpec> args, TaskHandler handler = nullptr) {
    // The last two fields are the inline and the task handler. Each builder fills the one that
    // fits its mode and leaves the other null, so code that runs a command must look at the mode
    // before it picks a pointer.
    return {name, Mode::Task, std::move(args), nullptr, handler};
}
CommandSpec inline_command(std::string_view name, std::vector<ArgSpec> args, InlineHandler handler) {
    // The mirror of task: the handler goes into the fourth field and the task slot stays null.
    // Changing a command's mode therefore also means giving it a handler of the other type.
    return {name, Mode::Inline, std::move(args), handler, nullptr};
}

std::vector<CommandSpec> build_table() {
    // These three specs are copied into each row that uses them. A change to one reaches all those
    // rows at once, so a command with different needs should spell out its own argument.
    const ArgSpec session = req("sessionId");
    const ArgSpec rpath = remote_path(req("path"));
    // Uses the same key "path" as the remote spec and differs only in the side. Mixing up rpath
    // and lpath still compiles and shows the page no new argument name, but applies the other
    // side's limit.
    const ArgSpec lpath = local_path(req("path"));
    std::vector<CommandSpec> t;
    // Equals the number of rows below, so the vector is allocated once. A forgotten update costs
    // only a reallocation, since no pointer to a row is taken before the list is finished.
    t.reserve(84);

    // Application core.
    t.push_back(inline_command("exit_app", {}, commands::exit_app));
    t.push_back(task("get_system_fonts", {}, commands::get_system_fonts));
    // The content is a plain string and not a path argument, so the path limits on length and NUL
    // bytes are not asked for. The same holds for the content of the write commands below.
    t.push_back(task("save_file_dialog", {opt("defaultName"), req("content"), opt("filterName"), opt("filterExt")},
                     commands::save_file_dialog));
    t.push_back(task("pick_and_read_file", {opt("filterName"), opt("filterExt")}, commands::pick_and_read_file));

    // SSH sessions and terminal.
    t.push_back(task("ssh_connect", {record("config", ssh::read_connect_config)}, commands::ssh_connect));
    t.push_back(task("ssh_disconnect", {session}, commands::ssh_disconnect));
    t.push_back(task("ssh_write_stdin", {session, req("data")}, commands::ssh_write_stdin));
    t.push_back(
        task("ssh_resize_pty", {session, req("cols", U32), req("rows", U32)}, commands::ssh_resize_pty));
    t.push_back(task("ssh_get_history", {session}, commands::ssh_get_history));
    t.push_back(task("ssh_list_sessions", {}, commands::ssh_list_sessions));
    // The answer is tied to a request id, not to a session, and "accept" is required, so a reply
    // without a clear yes or no does not satisfy the row.
    t.push_back(task("ssh_host_key_respond", {req("requestId"), req("accept", Bool)},
                     commands::ssh_host_key_respond));

    // Remote file operations and search.
    t.push_back(task("sftp_ping", {session}, commands::sftp_ping));
    t.push_back(task("sftp_list_remote", {session, rpath}, commands::sftp_list_remote));
    t.push_back(task("sftp_canonicalize_remote", {session, rpath}, commands::sftp_canonicalize_remote));
    t.push_back(task("sftp_read_file_text", {session, rpath}, commands::sftp_read_file_text));
    t.push_back(task("sftp_read_file_binary", {session, rpath}, commands::sftp_read_file_binary));
    t.push_back(
        task("sftp_write_file_text", {session, rpath, req("content")}, commands::sftp_write_file_text));
    t.push_back(task("sftp_create_remote_dir", {session, rpath}, commands::sftp_create_remote_dir));
    // The path mark is combined with the list type, which lets one call carry a whole batch while
    // still being declared as remote paths.
    t.push_back(task("sftp_batch_create_remote_dirs", {session, remote_path(req("paths", List))},
                     commands::sftp_batch_create_remote_dirs));
    t.push_back(task("sftp_create_remote_file", {session, rpath, opt("overwrite", Bool)},
                     commands::sftp_create_remote_file));
    // The link's target carries the remote mark as well as the link itself, so both are held to
    // the path rules.
    t.push_back(task("sftp_create_remote_symlink",
                     {session, remote_path(req("target")), remote_path(req("linkPath"))},
                     commands::sftp_create_remote_symlink));
    t.push_back(task("sftp_remove_remote_file", {session, rpath, opt("deletionId")},
                     commands::sftp_remove_remote_file));
    t.push_back(task("sftp_remove_remote_dir", {session, rpath, opt("deletionId"), opt("useFastRm", Bool)},
                     commands::sftp_remove_remote_dir));
    t.push_back(task("sftp_rename_remote",
                     {session, remote_path(req("oldPath")), remote_path(req("newPath"))},
                     commands::sftp_rename_remote));
    t.push_back(task("sftp_move_remote_paths",
                     {session, remote_path(req("paths", List)), remote_path(req("targetDir"))},
                     commands::sftp_move_remote_paths));
    t.push_back(task("sftp_copy_remote_paths",
                     {session, remote_path(req("paths", List)), remote_path(req("targetDir"))},
                     commands::sftp_copy_remote_paths));
    // A bare name gets the path mark too, and the wrapper keeps it optional.
    t.push_back(task("sftp_duplicate_remote_path", {session, rpath, remote_path(opt("newName"))},
                     commands::sftp_duplicate_remote_path));
    // "recursive" must be stated by the caller, unlike flags such as "overwrite" or "useFastRm"
    // that may be left out. The mode bits travel as an unsigned 32-bit number.
    t.push_back(task("sftp_set_permissions",
                     {session, rpath, req("permissions", U32), req("recursive", Bool), opt("targetType")},
                     commands::sftp_set_permissions));
    t.push_back(task("sftp_get_remote_dir_size", {session, rpath}, commands::sftp_get_remote_dir_size));
    t.push_back(task("sftp_get_remote_git_status", {session, rpath}, commands::sftp_get_remote_git_status));
    t.push_back(task("sftp_calculate_remote_checksum", {session, rpath, req("algorithm")},
                     commands::sftp_calculate_remote_checksum));
    t.push_back(task("sftp_compress_remote_archive",
                     {session, remote_path(req("parentDir")), remote_path(req("items", List)),
                      remote_path(req("archiveName"))},
                     commands::sftp_compress_remote_archive));
    t.push_back(task("sftp_extract_remote_archive",
                     {session, remote_path(req("archivePath")), remote_path(opt("targetDir"))},
                     commands::sftp_extract_remote_archive));
    // There is no separate session argument: everything the search needs must come through the
    // "query" record and its reader.
    t.push_back(task("sftp_search_remote", {record("query", commands::read_search_query)},
                     commands::sftp_search_remote));
    // Names the search by its own id, so neither a session nor the original query has to be sent
    // again.
    t.push_back(task("sftp_cancel_search", {req("searchId")}, commands::sftp_cancel_search));

    // Local file operations.
    t.push_back(task("sftp_list_local", {local_path(opt("dirPath"))}, commands::sftp_list_local));
    // The rows of this group take no session id, and their paths carry the local mark. Most have a
    // remote counterpart above with the same argument keys, so a renamed key usually has to change
    // in both groups.
    t.push_back(task("sftp_read_local_file_text", {lpath}, commands::sftp_read_local_file_text));
    t.push_back(task("sftp_read_local_file_binary", {lpath}, commands::sftp_read_local_file_binary));
    t.push_back(
        task("sftp_write_local_file_text", {lpath, req("content")}, commands::sftp_write_local_file_text));
    t.push_back(task("sftp_create_local_dir", {lpath}, commands::sftp_create_local_dir));
    t.push_back(
        task("sftp_create_local_file", {lpath, opt("overwrite", Bool)}, commands::sftp_create_local_file));
    t.push_back(task("sftp_create_local_symlink", {local_path(req("target")), local_path(req("linkPath"))},
                     commands::sftp_create_local_symlink));
    t.push_back(task("sftp_remove_local", {lpath}, commands::sftp_remove_local));
    t.push_back(task("sftp_rename_local", {local_path(req("oldPath")), local_path(req("newPath"))},
                     commands::sftp_rename_local));
    t.push_back(task("sftp_move_local_paths", {local_path(req("paths", List)), local_path(req("targetDir"))},
                     commands::sftp_move_local_paths));
    t.push_back(task("sftp_copy_local_paths", {local_path(req("paths", List)), local_path(req("targetDir"))},
                     commands::sftp_copy_local_paths));
    t.push_back(task("sftp_duplicate_local_path", {lpath, local_path(opt("newName"))},
                     commands::sftp_duplicate_local_path));
    t.push_back(task("sftp_get_local_dir_size", {lpath}, commands::sftp_get_local_dir_size));
    t.push_back(task("sftp_calculate_local_checksum", {lpath, req("algorithm")},
                     commands::sftp_calculate_local_checksum));
    t.push_back(
        task("sftp_compress_local_archive",
             {local_path(req("parentDir")), local_path(req("items", List)), local_path(req("archiveName"))},
             commands::sftp_compress_local_archive));
    t.push_back(task("sftp_extract_local_archive",
                     {local_path(req("archivePath")), local_path(opt("targetDir"))},
                     commands::sftp_extract_local_archive));
    t.push_back(task("sftp_get_git_status", {lpath}, commands::sftp_get_git_status));
    t.push_back(
        task("sftp_get_paths_metadata", {local_path(req("paths", List))}, commands::sftp_get_paths_metadata));
    t.push_back(task("sftp_open_in_default_app", {lpath}, commands::sftp_open_in_default_app));
    t.push_back(task("sftp_get_default_local_path", {}, commands::sftp_get_default_local_path));
    t.push_back(task("sftp_get_wsl_distros", {}, commands::sftp_get_wsl_distros));

    // File transfers.
    t.push_back(task("sftp_upload",
                     {session, req("transferId"), local_path(req("localPath")),
                      remote_path(req("remotePath")), opt("conflictAction"), opt("fileSize", U64)},
                     commands::sftp_upload));
    // Compared with the upload row the two paths swap places, source first, but each keeps its own
    // side: "remotePath" stays remote and "localPath" stays local.
    t.push_back(task("sftp_download",
                     {session, req("transferId"), remote_path(req("remotePath")),
                      local_path(req("localPath")), opt("conflictAction"), opt("fileSize", U64)},
                     commands::sftp_download));
    // Both ends are servers, so two session ids are needed and both paths carry the remote mark.
    // The transfer id is a separate argument, the same key that sftp_cancel_transfer takes.
    t.push_back(
        task("sftp_transfer_remote_to_remote",
             {req("srcSessionId"), req("destSessionId"), req("transferId"), remote_path(req("srcPath")),
              remote_path(req("destPath")), opt("fileSize", U64), opt("conflictAction")},
             commands::sftp_transfer_remote_to_remote));
    // This command and the next two are built as inline commands, so their handlers must have the
    // InlineHandler type; the transfers they act on are tasks.
    t.push_back(inline_command("sftp_cancel_transfer", {req("transferId")}, commands::sftp_cancel_transfer));
    t.push_back(inline_command("sftp_cancel_all_transfers", {}, commands::sftp_cancel_all_transfers));
    t.push_back(inline_command("sftp_reset_cancel_transfers", {}, commands::sftp_reset_cancel_transfers));
    // The sides are mixed on purpose of the direction: local sources, remote target. The ignore
    // patterns are a plain list without a path mark, because they are patterns and not paths.
    t.push_back(task(
        "sftp_crawl_local_paths",
        {local_path(req("paths", List)), remote_path(req("targetRemoteDir")), opt("ignorePatterns", List)},
        commands::sftp_crawl_local_paths));
    // The reverse direction, with remote sources and a local target. It reads from a server, so
    // unlike the local crawl it requires a session.
    t.push_back(
        task("sftp_crawl_remote_paths", {session, remote_path(req("paths", List)),
                                         local_path(req("targetLocalDir")), opt("ignorePatterns", List)},
             commands::sftp_crawl_remote_paths));
    // The session may be absent, but "isRemote" is required, so the caller must say which side is
    // meant and the handler need not infer it from a missing session.
    t.push_back(task("sftp_check_conflict", {opt("sessionId"), rpath, req("isRemote", Bool)},
                     commands::sftp_check_conflict));

    // Connection profiles, secrets and vault.
    t.push_back(task("keychain_list_profiles", {}, commands::keychain_list_profiles));
    // The secret is an argument of its own beside the profile record, so a profile can be sent
    // without one.
    t.push_back(task("keychain_save_profile", {record("profile", profiles::read_profile_argument), secret_opt("secret")},
                     commands::keychain_save_profile));
    t.push_back(task("keychain_delete_profile", {req("id")}, commands::keychain_delete_profile));
    t.push_back(
        task("keychain_rename_profile", {req("id"), req("newName")}, commands::keychain_rename_profile));
    t.push_back(
        task("keychain_rename_group", {req("oldName"), req("newName")}, commands::keychain_rename_group));
    t.push_back(task("keychain_get_secret", {req("id")}, commands::keychain_get_secret));
    t.push_back(task("vault_load_file", {}, commands::vault_load_file));
    t.push_back(task("vault_save_file", {req("content")}, commands::vault_save_file));
    t.push_back(task("vault_delete_file", {}, commands::vault_delete_file));
    t.push_back(task("pick_key_file", {}, commands::pick_key_file));

    // FTP and FTPS sessions.
    t.push_back(task("ftp_connect", {req("host"), req("port", U16), req("username"), secret_opt("password"),
                                     req("secure", Bool)},
                     commands::ftp_connect));

    // File editing and synchronisation.
    t.push_back(task("sftp_start_dir_watcher",
                     {session, local_path(req("localDir")), remote_path(req("remoteDir")), opt("ignorePatterns", List)},
                     commands::sftp_start_dir_watcher));
    // Once started, a watcher is addressed by its own id; the session and folders are given only
    // at the start.
    t.push_back(task("sftp_stop_dir_watcher", {req("watcherId")}, commands::sftp_stop_dir_watcher));
    // Despite the name, the caller sends the wanted state in "enabled" and does not merely ask for
    // a flip.
    t.push_back(task("sftp_toggle_dir_watcher", {req("watcherId"), req("enabled", Bool)},
                     commands::sftp_toggle_dir_watcher));
    t.push_back(task("sftp_list_dir_watchers", {opt("sessionId")}, commands::sftp_list_dir_watchers));
    // The path is spelled out because its key is "remotePath"; the shared rpath would look for
    // "path".
    t.push_back(task("sftp_start_external_edit", {session, remote_path(req("remotePath")), opt("preferredEditor")},
                     commands::sftp_start_external_edit));
    t.push_back(task("sftp_stop_external_edit", {req("editId")}, commands::sftp_stop_external_edit));
    t.push_back(task("sftp_list_active_external_edits", {opt("sessionId")},
                     commands::sftp_list_active_external_edits));
    t.push_back(task("sftp_retry_external_edit_upload", {req("editId")},
                     commands::sftp_retry_external_edit_upload));
    return t;
}

// Commands of the transport itself, which the page's bridge code sends on its own account: found by
// name like the others, but not part of the page's command list.
std::vector<CommandSpec> build_transport_table() {
    std::vector<CommandSpec> t;
    // Byte counts use 64 bits. The session argument is written out again because the shared spec
    // is local to build_table.
    t.push_back(task("ssh_ack_output", {req("sessionId"), req("length", U64), opt("reset", Bool)},
                     commands::ssh_ack_output));
    return t;
}

const std::vector<CommandSpec>& table() {
    // A function-local static is built on the first call, once even if several threads arrive
    // together, and avoids depending on the initialisation order of other files. Its rows then
    // keep their addresses, which the index relies on.
    static const std::vector<CommandSpec> kTable = build_table();
    return kTable;
}

const std::vector<CommandSpec>& transport_table() {
    static const std::vector<CommandSpec> kTable = build_transport_table();
    return kTable;
}

const std::unordered_map<std::string_view, const CommandSpec*>& index() {
    static const auto kIndex = [] {
        // Keys are views of the names and values are pointers to the rows, so nothing is copied.
        // Both hold only because the two lists are never changed or moved after they are built.
        std::unordered_map<std::string_view, const CommandSpec*> m;
        // emplace keeps the first entry for a name and silently drops a later one, so names must
        // be unique.
        for (const auto& spec : table()) m.emplace(spec.name, &spec);
        // Added second, so a transport command that reused a page command's name would still be
        // listed but find_command would return the page's row.
        for (const auto& spec : transport_table()) m.emplace(spec.name, &spec);
        return m;
    }();
    return kIndex;
}

}  // namespace

// Returns a view of the static list, in the order of the rows above and without the transport
// commands.
std::span<const CommandSpec> command_table() { return table(); }

std::span<const CommandSpec> transport_commands() { return transport_table(); }

const CommandSpec* find_command(std::string_view name) {
    // The match is exact and case-sensitive: "ssh_connect" is found, "SSH_connect" gives nullptr.
    // Both calls to index() return the same map, which makes comparing the iterator with end()
    // valid.
    auto it = index().find(name);
    return it == index().end() ? nullptr : it->second;
}

}  // namespace velmoxia
