/*
 * Runs the file dialogs and the file work that follows them. Each command builds a request,
 * suspends in choose until the user answers, and turns a cancel into JSON null. Reading, writing
 * and the key lookup then run through run_blocking, so the coroutine does not do disk work itself.
 * Paths are opened with their original bytes and made valid UTF-8 only for answers and error
 * texts.
 */
#include "commands/dialog.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>

#include "profiles/key_file.h"
#include "runtime/runtime.h"
#include "ssh/completion.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace velmoxia::commands {
namespace {

namespace fs = std::filesystem;

using Chosen = std::optional<fs::path>;

// Shows the dialog and waits for the user without holding a thread.
asio::awaitable<Chosen> choose(const AppHandle& app, FileDialogRequest request) {
    if (!app.dialogs) co_return std::nullopt;
    // Shared between this coroutine and the callback, so the completion still exists whenever the
    // callback runs, even if the coroutine is already gone.
    auto done = std::make_shared<ssh::Completion<Chosen>>();
    app.dialogs->show(std::move(request), [done](Chosen chosen) { done->complete(std::move(chosen)); });
    auto answer = co_await done->wait();
    // A wait that ends without a value is treated as a cancel.
    co_return answer ? std::move(*answer) : std::nullopt;
}

// GLib answers null for a special folder that is not configured, and a path must not be built from
// a null pointer.
std::optional<fs::path> known_dir(const char* dir) {
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    return fs::path(dir);
}

std::optional<fs::path> home_dir() { return known_dir(g_get_home_dir()); }

// A Linux file name may hold bytes that are not UTF-8, which a JSON string cannot carry, so the
// shown text can differ from the real name.
std::string display(const fs::path& path) { return utf8_lossy(path.string()); }

// 0 or the errno of the failure.
int write_whole(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return errno;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take fewer bytes than offered: if 60 of 100 are taken, the loop goes round
        // again with the last 40.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed by hand because some file systems report a failed write only at close. Releasing
    // first gives up ownership, so the destructor does not close the descriptor a second time.
    if (::close(fd.release()) != 0) return errno;
    return 0;
}

Result<std::string> read_whole(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(os_error_text(errno));
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // Zero bytes mark the end of the file; a short read does not, so the loop goes on until it
        // sees zero.
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace

std::optional<fs::path> document_start_folder(const std::optional<fs::path>& download,
                                              const std::optional<fs::path>& home) {
    return download ? download : home;
}

std::vector<FileFilter> document_filters(const std::optional<std::string>& name,
                                         const std::optional<std::string>& ext) {
    if (!name || !ext) return {};
    FileFilter filter{*name, {}};
    std::string_view rest = *ext;
    for (;;) {
        const auto comma = rest.find(',');
        // For example "txt, md" gives "*.txt" and "*.md", and "txt," gives "*.txt" and "*.".
        filter.patterns.push_back("*." + unicode_trim(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return {std::move(filter)};
}

asio::awaitable<Result<Json>> save_file_dialog(CommandContext ctx, Args args) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.title = "Save File";
    request.suggested_name = args.opt_string("defaultName");
    request.start_folder =
        document_start_folder(known_dir(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)), home_dir());
    request.filters = document_filters(args.opt_string("filterName"), args.opt_string("filterExt"));

    const Chosen chosen = co_await choose(*ctx.app, std::move(request));
    if (!chosen) co_return Json(nullptr);

    // The job owns copies of the path and the content, so it does not depend on this coroutine's
    // variables while it runs elsewhere.
    auto job = [path = *chosen, content = args.string("content")] { return write_whole(path, content); };
    // The error number travels back as the job's result because errno belongs to the thread that
    // set it.
    const int err = co_await runtime::run_blocking(std::move(job));
    if (err != 0) co_return fail(fmt::format("Failed to write file to {}: {}", display(*chosen), os_error_text(err)));
    co_return Json(display(*chosen));
}

asio::awaitable<Result<Json>> pick_and_read_file(CommandContext ctx, Args args) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.title = "Select File";
    request.start_folder =
        document_start_folder(known_dir(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)), home_dir());
    request.filters = document_filters(args.opt_string("filterName"), args.opt_string("filterExt"));

    const Chosen chosen = co_await choose(*ctx.app, std::move(request));
    if (!chosen) co_return Json(nullptr);

    auto job = [path = *chosen] { return read_whole(path); };
    auto content = co_await runtime::run_blocking(std::move(job));
    if (!content) co_return fail(fmt::format("Failed to read file: {}", content.error()));
    // Checked strictly rather than repaired, so the page gets the file's exact text or an error,
    // never altered content.
    if (!decode_utf8_strict(*content)) co_return fail("Failed to read file: stream did not contain valid UTF-8");
    co_return Json(std::move(content).value());
}

asio::awaitable<Result<Json>> pick_key_file(CommandContext ctx, Args /*args*/) {
    // Only the home folder is passed here; the download folder that the document dialogs prefer
    // plays no part.
    const Chosen chosen = co_await choose(*ctx.app, profiles::key_file_dialog_request(home_dir()));
    if (!chosen) co_return Json(nullptr);
    auto job = [path = *chosen] { return profiles::private_key_twin(path); };
    const fs::path key = co_await runtime::run_blocking(std::move(job));
    co_return Json(display(key));
}

}  // namespace velmoxia::commands
