/*
 * Connects the local file commands to the functions that do the work and shapes their outcomes
 * into answers. Most handlers create the operation, await it and hand the outcome to a converter:
 * as_null where success has no value, as_json for a plain value, to_json for records. An error
 * travels through these steps with its text unchanged. A few handlers, such as the one for the
 * default path, call a plain function and answer without waiting.
 */
#include "commands/local.h"

#include <fmt/format.h>

#include "base/log.h"
#include "commands/answers.h"
#include "local/archive.h"
#include "local/copy.h"
#include "local/files.h"
#include "local/listing.h"
#include "local/paths.h"
#include "local/remove.h"
#include "local/tools.h"
#include "remote/git_status.h"
#include "util/text.h"

namespace velmoxia::commands {
namespace {

// The same text as in remote_delete.cpp, so local and remote removals appear in the log under one
// name.
constexpr std::string_view kLog = "app_lib::commands::sftp";

// Fits any result whose value a Json can be built from. The value is moved, so a long file text is
// not copied on its way into the answer.
template <class T>
Result<Json> as_json(Result<T> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return Json(std::move(outcome.value()));
}

// The outcome as the removal's debug line shows it: Ok(()) or Err("text").
std::string debug_rendering(const Result<void>& outcome) {
    if (outcome) return "Ok(())";
    std::string quoted;
    // Quotes and backslashes get a backslash in front, so the closing quote stays recognisable:
    // the error no "x" is shown as Err("no \"x\""). Other characters, line breaks included, are
    // left as they are.
    for (char c : outcome.error()) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return fmt::format("Err(\"{}\")", quoted);
}

}  // namespace

asio::awaitable<Result<Json>> sftp_list_local(CommandContext /*ctx*/, Args args) {
    // The folder is optional; a missing one is passed on as such, and the choice of a default is
    // left to the listing.
    auto listing = sftp::list_local_dir(args.opt_string("dirPath"));
    auto outcome = co_await std::move(listing);
    if (!outcome) co_return std::move(outcome).take_error();
    co_return sftp::to_json(*outcome);
}

asio::awaitable<Result<Json>> sftp_get_paths_metadata(CommandContext /*ctx*/, Args args) {
    auto describing = sftp::get_paths_metadata(args.strings("paths"));
    // The outcome is a plain list of records, not a Result, so there is no error to check for.
    auto records = co_await std::move(describing);
    co_return sftp::to_json(records);
}

asio::awaitable<Result<Json>> sftp_get_default_local_path(CommandContext /*ctx*/, Args /*args*/) {
    co_return Json(sftp::get_default_local_path());
}

asio::awaitable<Result<Json>> sftp_read_local_file_text(CommandContext /*ctx*/, Args args) {
    auto reading = sftp::read_local_file_text(args.string("path"));
    co_return as_json(co_await std::move(reading));
}

asio::awaitable<Result<Json>> sftp_read_local_file_binary(CommandContext /*ctx*/, Args args) {
    auto reading = sftp::read_local_file_binary(args.string("path"));
    auto bytes = co_await std::move(reading);
    // The error is handled by hand because the bytes need their own conversion below in place of
    // as_json.
    if (!bytes) co_return std::move(bytes).take_error();
    // A byte array: written out as a JSON array of numbers without building one value per byte.
    co_return bytes_as_json(*bytes);
}

asio::awaitable<Result<Json>> sftp_write_local_file_text(CommandContext /*ctx*/, Args args) {
    // Both arguments are handed over when the operation is created; the await then yields only
    // success or an error.
    auto writing = sftp::write_local_file_text(args.string("path"), args.string("content"));
    co_return as_null(co_await std::move(writing));
}

asio::awaitable<Result<Json>> sftp_create_local_dir(CommandContext /*ctx*/, Args args) {
    auto creating = sftp::create_local_dir(args.string("path"));
    co_return as_null(co_await std::move(creating));
}

asio::awaitable<Result<Json>> sftp_create_local_file(CommandContext /*ctx*/, Args args) {
    // A missing overwrite counts as false, so replacing an existing file has to be asked for.
    auto creating =
        sftp::create_local_file(args.string("path"), args.opt_boolean("overwrite").value_or(false));
    co_return as_null(co_await std::move(creating));
}

asio::awaitable<Result<Json>> sftp_create_local_symlink(CommandContext /*ctx*/, Args args) {
    // The order matters: first what the link points to, then where the link itself is made.
    auto creating = sftp::create_local_symlink(args.string("target"), args.string("linkPath"));
    co_return as_null(co_await std::move(creating));
}

asio::awaitable<Result<Json>> sftp_remove_local(CommandContext /*ctx*/, Args args) {
    // args is a by-value parameter and lives in the coroutine frame, so this reference stays valid
    // across the wait below.
    const std::string& path = args.string("path");
    // Logged before the work starts, so a removal that hangs or ends the program has still left
    // its path in the log.
    log::debug(kLog, "sftp_remove_local: path='{}'", bounded(path));
    auto removing = sftp::remove_local_item_within(path);
    auto outcome = co_await std::move(removing);
    // Has to come before the answer is built, because that moves the outcome away.
    log::debug(kLog, "sftp_remove_local result: {}", debug_rendering(outcome));
    co_return as_null(std::move(outcome));
}

asio::awaitable<Result<Json>> sftp_rename_local(CommandContext /*ctx*/, Args args) {
    auto renaming = sftp::rename_local(args.string("oldPath"), args.string("newPath"));
    co_return as_null(co_await std::move(renaming));
}

asio::awaitable<Result<Json>> sftp_copy_local_paths(CommandContext /*ctx*/, Args args) {
    // The whole selection goes over in one call, so the page gets one answer for all paths, not
    // one for each.
    auto copying = sftp::copy_local_paths(args.strings("paths"), args.string("targetDir"));
    co_return as_null(co_await std::move(copying));
}

asio::awaitable<Result<Json>> sftp_move_local_paths(CommandContext /*ctx*/, Args args) {
    // Same shape as the copy: one target folder and one outcome for the whole list.
    auto moving = sftp::move_local_paths(args.strings("paths"), args.string("targetDir"));
    co_return as_null(co_await std::move(moving));
}

asio::awaitable<Result<Json>> sftp_duplicate_local_path(CommandContext /*ctx*/, Args args) {
    // The new name is optional and is passed on even when missing; the answer is the value the
    // operation returns.
    auto duplicating = sftp::duplicate_local_path(args.string("path"), args.opt_string("newName"));
    co_return as_json(co_await std::move(duplicating));
}

asio::awaitable<Result<Json>> sftp_get_local_dir_size(CommandContext /*ctx*/, Args args) {
    auto measuring = sftp::get_local_dir_size(args.string("path"));
    co_return as_json(co_await std::move(measuring));
}

asio::awaitable<Result<Json>> sftp_calculate_local_checksum(CommandContext /*ctx*/, Args args) {
    // The algorithm is passed on as the page wrote it; nothing is checked here, so an error about
    // it can only come from the operation.
    auto hashing = sftp::calculate_local_checksum(args.string("path"), args.string("algorithm"));
    co_return as_json(co_await std::move(hashing));
}

asio::awaitable<Result<Json>> sftp_compress_local_archive(CommandContext /*ctx*/, Args args) {
    // The item list is passed separately from the parent folder, and the archive name comes last;
    // the two plain strings are easy to swap unnoticed.
    auto packing = sftp::compress_local_archive(args.string("parentDir"), args.strings("items"),
                                                args.string("archiveName"));
    co_return as_json(co_await std::move(packing));
}

asio::awaitable<Result<Json>> sftp_extract_local_archive(CommandContext /*ctx*/, Args args) {
    // Without a target folder the empty option is passed on, and the extraction decides where to
    // unpack.
    auto unpacking = sftp::extract_local_archive(args.string("archivePath"), args.opt_string("targetDir"));
    co_return as_json(co_await std::move(unpacking));
}

asio::awaitable<Result<Json>> sftp_get_git_status(CommandContext /*ctx*/, Args args) {
    // The status is converted without a check because it is not a Result: this handler has no
    // error branch.
    auto asking = sftp::get_local_git_status(args.string("path"));
    co_return sftp::to_json(co_await std::move(asking));
}

asio::awaitable<Result<Json>> sftp_open_in_default_app(CommandContext /*ctx*/, Args args) {
    // Not awaited: the call runs to its end on the coroutine's thread before the answer is made.
    co_return as_null(sftp::open_in_default_app(args.string("path")));
}

asio::awaitable<Result<Json>> sftp_get_wsl_distros(CommandContext /*ctx*/, Args /*args*/) {
    co_return Json(sftp::get_wsl_distros());
}

}  // namespace velmoxia::commands
