/*
 * Serves one FTP registry entry through the RemoteFs interface, in one of two forms picked by
 * make_ftp_fs: a working backend when the entry yields an FtpSession, otherwise one that answers
 * without a server. In the working backend a call goes to the shared session or to the FTP file
 * and transfer helpers, which get that same session, and failures come back as Result values.
 * Operations that FTP cannot do are refused without any command being sent. Removals pass through
 * a timed wait that can end before the work does, so a time-out there leaves the outcome on the
 * server open.
 */
#include "remote/ftp_fs.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>

#include "ftp/command.h"
#include "ftp/session.h"
#include "remote/ftp_files.h"
#include "remote/paths.h"
#include "remote/search_walk.h"
#include "remote/tools.h"
#include "transfer/ftp_crawl.h"
#include "transfer/ftp_transfer.h"
#include "util/text.h"

namespace velmoxia::remote {
namespace {

using ftp::FtpSession;
using Session = std::shared_ptr<FtpSession>;

// The time-out text in remove_file spells out the 15 seconds by hand, so it has to change together
// with this value.
constexpr auto kRemoveFileLimit = std::chrono::seconds(15);  // how long a caller waits for one DELE
constexpr auto kRemoveDirLimit = std::chrono::seconds(60);   // and for a whole tree

// Awaits `op` for at most `limit`. FTP work runs on the blocking pool and cannot be stopped: on
// time-out the caller stops waiting and the work goes on to its end, keeping the stream lock.
template <class T>
asio::awaitable<std::optional<T>> wait_at_most(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
    // Owned jointly by the runner, the handler it posts and the waiter. The caller may give up
    // first, and the late result still needs a place to land; the last owner frees it.
    struct Shared {
        // Guards `value`, which is written by the runner and read by the caller, neither of them
        // on the strand.
        std::mutex lock;
        // Stays unread when the result comes after the time-out, and is then destroyed with the
        // rest.
        std::optional<T> value;
        bool done = false;  // touched on the strand only
        // Optional because a timer needs its executor on construction, and the strand is only
        // known once Shared exists.
        std::optional<asio::steady_timer> timer;
    };
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto shared = std::make_shared<Shared>();
    // The limit starts counting here, before the work is spawned, so any delay in starting the
    // work counts against it.
    shared->timer.emplace(strand, limit);
    // Takes its state as parameters and not as captures. Parameters are kept in the coroutine's
    // own frame, while captures would live in this lambda object, which is gone once a timed-out
    // caller has returned and the work is still running.
    auto runner = [](asio::awaitable<T> work, std::shared_ptr<Shared> into,
                     asio::strand<asio::any_io_executor> on) -> asio::awaitable<void> {
        T result = co_await std::move(work);
        {
            // The value must be stored before `done` is posted. The other way round, the waiter
            // could report success while `value` is still empty, and the caller would take that
            // for a time-out.
            std::lock_guard hold(into->lock);
            into->value.emplace(std::move(result));
        }
        // Posted and not set directly, because the runner is not on the strand and both `done` and
        // the timer are used by the waiter there.
        asio::post(on, [into] {
            into->done = true;
            // Wakes a waiter that is already waiting. If none has started yet the cancel wakes
            // nobody, which does no harm because the waiter tests `done` before its first wait.
            into->timer->cancel();
        });
    };
    // Detached, so the life of the work is not tied to the caller that waits for it.
    asio::co_spawn(co_await asio::this_coro::executor, runner(std::move(op), shared, strand), asio::detached);
    auto waiter = [](std::shared_ptr<Shared> of) -> asio::awaitable<bool> {
        while (!of->done) {
            std::error_code ignored;
            // A cancelled wait ends with an error code. Redirecting it keeps it from being thrown,
            // and `done` and the expiry time tell the two endings apart.
            co_await of->timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            // With a 15 s limit, work that ends after 3 s cancels the timer, `done` is true and
            // the loop ends with true. Work still running at 15 s finds the expiry reached and
            // gives false. A result posted just before the expired wait resumes still counts as
            // finished, because `done` is tested first.
            if (!of->done && of->timer->expiry() <= std::chrono::steady_clock::now()) co_return false;
        }
        co_return true;
    };
    // Running the waiter on the strand keeps its reads of `done` from overlapping the posted
    // write; the caller itself resumes on its own executor.
    const bool finished = co_await asio::co_spawn(strand, waiter(shared), asio::use_awaitable);
    if (!finished) co_return std::nullopt;
    std::lock_guard hold(shared->lock);
    // Holds a value here, since true from the waiter means the runner stored one first. An empty
    // optional from this function therefore means time-out and nothing else.
    co_return std::move(shared->value);
}

// Keeps two pointers made from the same registry entry: the handle answers for the id, the session
// does the work. It holds no other state, so what one call leaves behind for the next lives in the
// session.
class FtpFs final : public RemoteFs {
  public:
    FtpFs(std::shared_ptr<ActiveFtpSession> handle, Session session)
        : handle_(std::move(handle)), session_(std::move(session)) {}

    const std::string& session_id() const override { return handle_->id(); }

    // NOOP (a busy session is alive); a dead one gets one silent reconnect.
    asio::awaitable<bool> ping() override {
        auto pinging = session_->ping();
        if (co_await std::move(pinging)) co_return true;
        auto reconnecting = session_->reconnect();
        // The reconnect's outcome is the answer, so false means that both the NOOP and the one
        // reconnect failed.
        co_return (co_await std::move(reconnecting)).ok();
    }

    asio::awaitable<Result<RemoteListing>> list_dir(std::string path) override {
        auto listing = ftp_list_dir(session_, std::move(path));
        auto listed = co_await std::move(listing);
        if (!listed) co_return std::move(listed).take_error();
        // The folder is the one the listing reports, not the path the caller passed in.
        co_return RemoteListing{std::move(listed->folder), std::move(listed->entries)};
    }

    asio::awaitable<Result<std::string>> canonicalize(std::string path) override {
        auto asking = session_->canonicalize_path(std::move(path));
        co_return co_await std::move(asking);
    }

    // SIZE: a file's size; anything SIZE refuses (a folder, a missing path, no SIZE) is an error.
    asio::awaitable<Result<RemoteStat>> stat(std::string path) override {
        auto asking = session_->check_file_exists(std::move(path));
        const auto [exists, size] = co_await std::move(asking);
        if (!exists) co_return fail("No such file");
        // The 0 fills the modification time, which SIZE does not tell, so ages cannot be compared
        // with it.
        co_return RemoteStat{size, 0};
    }

    // Only the FTP read's own 25 MB limit applies to text.
    asio::awaitable<Result<std::string>> read_text(std::string path) override {
        auto reading = session_->read_file_binary(std::move(path));
        auto bytes = co_await std::move(reading);
        if (!bytes) co_return std::move(bytes).take_error();
        // Bytes that are not valid UTF-8 do not fail the read, but they cannot be recovered from
        // the text. Writing such text back would change the file; read_binary keeps the bytes as
        // they are.
        co_return utf8_lossy(*bytes);
    }
    asio::awaitable<Result<std::string>> read_binary(std::string path) override {
        auto reading = session_->read_file_binary(std::move(path));
        co_return co_await std::move(reading);
    }
    // The bytes go to the session as given; nothing here converts line ends or encoding.
    asio::awaitable<Result<void>> write_text(std::string path, std::string content) override {
        auto writing = session_->write_file_binary(std::move(path), std::move(content));
        co_return co_await std::move(writing);
    }

    // Refused at once, whatever the path or start position. Callers have to move file contents
    // through upload_whole and download_whole or the local-file methods.
    asio::awaitable<Result<std::unique_ptr<RemoteReader>>> open_reader(std::string, std::optional<ReadStart>) override {
        co_return fail("FTP sessions transfer whole files only");
    }
    asio::awaitable<Result<std::unique_ptr<RemoteWriter>>> open_writer(std::string, std::uint64_t) override {
        co_return fail("FTP sessions transfer whole files only");
    }

    // The optional is filled on every return here, so a failed job shows up as an error inside the
    // Result and not as an empty optional.
    asio::awaitable<std::optional<Result<void>>> upload_whole(std::shared_ptr<AppHandle> app,
                                                              std::shared_ptr<AppState> state,
                                                              WholeTransfer request) override {
        // Filled by position, so the order here must stay that of FtpTransferRequest's fields.
        transfer::FtpTransferRequest job{std::move(request.transfer_id), std::move(request.local_path),
                                         std::move(request.remote_path), std::move(request.conflict_action),
                                         request.cancel_generation};
        auto uploading = transfer::ftp_upload_file(std::move(app), std::move(state), session_, std::move(job));
        co_return std::optional<Result<void>>(co_await std::move(uploading));
    }
    asio::awaitable<std::optional<Result<void>>> download_whole(std::shared_ptr<AppHandle> app,
                                                                std::shared_ptr<AppState> state,
                                                                WholeTransfer request) override {
        // The local path comes before the remote one here too, although the remote file is now the
        // source.
        transfer::FtpTransferRequest job{std::move(request.transfer_id), std::move(request.local_path),
                                         std::move(request.remote_path), std::move(request.conflict_action),
                                         request.cancel_generation};
        auto downloading = transfer::ftp_download_file(std::move(app), std::move(state), session_, std::move(job));
        co_return std::optional<Result<void>>(co_await std::move(downloading));
    }

    // The helpers take the source first, so the two paths swap places between this method and
    // fetch_to_local_file. Both are plain strings, and the compiler would not notice a mix-up.
    asio::awaitable<Result<void>> put_local_file(std::string local_path, std::string remote_path) override {
        auto putting = ftp_upload_from_local_file(session_, std::move(local_path), std::move(remote_path));
        co_return co_await std::move(putting);
    }

    asio::awaitable<Result<void>> fetch_to_local_file(std::string remote_path, std::string local_path) override {
        auto fetching = ftp_download_to_local_file(session_, std::move(remote_path), std::move(local_path));
        co_return co_await std::move(fetching);
    }

    // Has the crawl expand the requested paths into tasks and answers them as a JSON array in the
    // crawl's order. A failed crawl is an error inside a filled optional, and no partial list is
    // given.
    asio::awaitable<std::optional<Result<Json>>> scan_for_download(std::shared_ptr<AppHandle> app,
                                                                   std::shared_ptr<AppState> state,
                                                                   DownloadScan request) override {
        auto scanning = transfer::ftp_crawl_remote_paths(std::move(app), state->cancel_all_transfers, session_,
                                                         std::move(request.paths),
                                                         std::move(request.ignore_patterns),
                                                         std::move(request.target_local_dir));
        auto tasks = co_await std::move(scanning);
        // The answer is built in one place: g++ 12 at -O3 takes the error branch's empty JSON for an
        // uninitialised one when each branch wraps its own.
        std::optional<Result<Json>> answer;
        if (!tasks) {
            answer.emplace(std::move(tasks).take_error());
            co_return answer;
        }
        // Starts out as an array, so a crawl that finds no tasks answers an empty array and not
        // null.
        Json out = Json::array();
        for (const auto& task : *tasks) out.push_back(task.to_json());
        answer.emplace(std::move(out));
        co_return answer;
    }

    asio::awaitable<Result<void>> create_file(std::string path, bool overwrite) override {
        auto creating = session_->create_file(std::move(path), overwrite);
        co_return co_await std::move(creating);
    }

    // The folder chain, then a check that the folder stands (entered, and the server's working
    // folder put back).
    asio::awaitable<Result<void>> create_dir(std::string path) override {
        // An FTP command ends at its line break, so a path holding one cannot be sent as a single
        // argument. The test comes before with_stream, and a refused path reaches no client.
        if (auto refused = ftp::refuse_line_breaking_bytes({path}); !refused) co_return refused;
        // The path is copied into the closure, which then owns what it needs however long the
        // session keeps it. All steps use the one client they are given, because the working
        // folder belongs to a connection.
        auto body = [path](ftp::FtpClient& client) -> Result<void> {
            // Nothing is concluded from the chain itself: servers commonly refuse MKD for a folder
            // that already exists. The CWD below decides.
            ftp::ensure_dir_chain(client, path);
            const std::string folder = ftp::ftp_folder_form(path);
            // An empty form leaves no folder to enter, so the call succeeds without the check.
            if (folder.empty()) return {};
            auto start = client.pwd();
            auto entered = client.cwd(folder);
            // Goes back before `entered` is judged, so the success and the failure path both do
            // it. Its own result is dropped because it says nothing about the new folder.
            if (start) static_cast<void>(client.cwd(*start));
            if (!entered)
                return fail(fmt::format("Failed to create remote directory '{}': {}", path, entered.error()));
            return {};
        };
        auto creating = session_->with_stream<void>(std::move(body));
        co_return co_await std::move(creating);
    }

    // The whole batch is refused, before any MKD, when one of its paths holds CR, LF or NUL.
    asio::awaitable<Result<void>> create_dirs(std::vector<std::string> paths) override {
        // A separate pass, because the loop below moves the paths out one by one and a refusal
        // halfway would leave part of the batch made.
        for (const auto& path : paths)
            if (auto refused = ftp::refuse_line_breaking_bytes({path}); !refused) co_return refused;
        for (auto& path : paths) {
            // The chains run one after another and no outcome is examined, so success means that
            // the paths were accepted and the chains were run. create_dir is the call that checks
            // the folder.
            auto making = session_->ensure_dir_recursive(std::move(path));
            co_await std::move(making);
        }
        co_return Result<void>{};
    }

    asio::awaitable<Result<void>> rename(std::string old_path, std::string new_path) override {
        auto renaming = session_->rename(std::move(old_path), std::move(new_path));
        co_return co_await std::move(renaming);
    }

    // Copies one entry at a time and stops at the first failure; copies already made stay in the
    // target folder.
    asio::awaitable<Result<void>> copy_into(std::vector<std::string> paths, std::string target_dir) override {
        const std::string folder = sftp::remote_folder_form(target_dir);
        for (const auto& entry : paths) {
            std::string source = entry;
            // The name has to be taken before `source` is moved into the copy. A path that yields
            // no item name is copied under the name "file".
            const std::string name = sftp::remote_item_name(source).value_or("file");
            auto copying = ftp_copy_file(session_, std::move(source), sftp::remote_destination(folder, name));
            auto copied = co_await std::move(copying);
            if (!copied) co_return copied;
        }
        co_return Result<void>{};
    }

    // The destination is the full path of the copy and is used as given, unlike copy_into, which
    // derives it from a folder and the source's name.
    asio::awaitable<Result<void>> duplicate(std::string source, std::string destination) override {
        auto copying = ftp_copy_file(session_, std::move(source), std::move(destination));
        co_return co_await std::move(copying);
    }

    asio::awaitable<Result<void>> create_symlink(std::string, std::string) override {
        co_return fail("Symlink creation is not supported on FTP sessions");
    }

    // The unnamed flag and target are ignored; whatever they ask for, only the mode of this one
    // path is sent.
    asio::awaitable<Result<void>> set_permissions(std::string path, std::uint32_t mode, bool, PermissionTarget) override {
        auto setting = session_->set_permissions(std::move(path), mode);
        co_return co_await std::move(setting);
    }

    asio::awaitable<Result<void>> remove_file(std::string path) override {
        // Kept for the time-out text, since `path` is moved into the request.
        const std::string named = path;
        auto removing = session_->remove_file(std::move(path));
        auto bounded = wait_at_most(std::move(removing), kRemoveFileLimit);
        auto outcome = co_await std::move(bounded);
        // An empty outcome is the time-out, while a refusal by the server is inside the Result
        // below. After a time-out the file may still disappear, so this error does not prove that
        // it exists.
        if (!outcome) co_return fail(fmt::format("FTP remove_file timed out after 15s for '{}'", named));
        co_return std::move(*outcome);
    }

    // The flag, the state and the last string are unused, so nothing in them can change or stop
    // the walk. After a time-out the walk still holds the stream lock, and later work that needs
    // the lock waits for it to end.
    asio::awaitable<Result<void>> remove_dir(std::string folder, bool, std::shared_ptr<AppState>,
                                             std::optional<std::string>) override {
        const std::string named = folder;
        auto removing = session_->remove_dir(std::move(folder));
        auto bounded = wait_at_most(std::move(removing), kRemoveDirLimit);
        auto outcome = co_await std::move(bounded);
        if (!outcome) co_return fail(fmt::format("FTP remove_dir timed out for '{}'", named));
        co_return std::move(*outcome);
    }

    asio::awaitable<Result<std::uint64_t>> dir_size(std::string) override {
        co_return fail(std::string(sftp::kDirSizeFailed));
    }
    // GitRepoStatus has no room for an error, so FTP folders are reported as lying outside any
    // work tree.
    asio::awaitable<GitRepoStatus> git_status(std::string) override { co_return GitRepoStatus::not_a_repository(); }

    // The digest of the whole file; after any failure the session is reconnected (the transfer
    // may have been left unfinished) and the first error answered.
    asio::awaitable<Result<std::string>> checksum(std::string path, std::string algorithm) override {
        // A refused path sent nothing, so there is nothing to reconnect for.
        if (auto refused = ftp::refuse_line_breaking_bytes({path}); !refused) co_return std::move(refused).take_error();
        auto summing = session_->calculate_checksum(std::move(path), std::move(algorithm));
        auto sum = co_await std::move(summing);
        if (!sum) {
            auto reconnecting = session_->reconnect();
            // The outcome is dropped, so a failed reconnect does not replace the error that led to
            // it.
            static_cast<void>(co_await std::move(reconnecting));
        }
        co_return sum;
    }

    asio::awaitable<Result<std::string>> compress_archive(std::string, std::vector<std::string>, std::string) override {
        co_return fail("Remote archive compression requires an SSH/SFTP session");
    }
    asio::awaitable<Result<std::string>> extract_archive(std::string, std::optional<std::string>) override {
        co_return fail("Remote archive extraction requires an SSH/SFTP session");
    }
    // Names only, by walking the folders with the listing (its reconnect rule included); a folder
    // that cannot be listed is skipped.
    asio::awaitable<Result<std::vector<RemoteSearchResultItem>>> search(std::shared_ptr<AppState> state,
                                                                        RemoteSearchQuery query, std::string base,
                                                                        SearchLimits limits) override {
        // Copies the session pointer, so the lister does not depend on this object. The capture
        // lives in the closure and not in the coroutine's frame, so whoever holds the lister must
        // keep it until each started call has ended.
        sftp::FolderLister list = [session = session_](std::string folder)
            -> asio::awaitable<std::optional<std::vector<sftp::WalkEntry>>> {
            auto listing = ftp_list_dir(session, std::move(folder));
            auto listed = co_await std::move(listing);
            // No value marks a folder that could not be listed; an empty vector means a folder
            // with nothing in it.
            if (!listed) co_return std::nullopt;
            std::vector<sftp::WalkEntry> entries;
            entries.reserve(listed->entries.size());
            for (auto& entry : listed->entries)
                entries.push_back({std::move(entry.name), std::move(entry.path), entry.is_dir, entry.size});
            co_return entries;
        };
        // `query` stays in this coroutine's frame until the walk has ended, so parts of it may be
        // passed by reference. The cancel check is tied to this search's id.
        auto walking = sftp::walk_for_names(std::move(list), sftp::search_cancel_check(state, query.search_id),
                                            std::move(base), query.query, query.case_sensitive, limits);
        co_return co_await std::move(walking);
    }

  private:
    std::shared_ptr<ActiveFtpSession> handle_;
    // Not null: make_ftp_fs creates this class only after testing the pointer, and the methods use
    // it without a check.
    Session session_;
};

// A registry entry that is not a session of this engine (a stand-in): the refusals that are FTP's
// own whatever the engine does, and otherwise the answer for an id that names no session.
class EnginelessFtpFs final : public RemoteFs {
  public:
    explicit EnginelessFtpFs(std::shared_ptr<ActiveFtpSession> session) : session_(std::move(session)) {}

    const std::string& session_id() const override { return session_->id(); }

    // Answers false without trying to reconnect, as there is no session to bring back.
    asio::awaitable<bool> ping() override { co_return false; }
    asio::awaitable<Result<RemoteListing>> list_dir(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<std::string>> canonicalize(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<RemoteStat>> stat(std::string) override { co_return no_engine(); }

    asio::awaitable<Result<std::string>> read_text(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<std::string>> read_binary(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<void>> write_text(std::string, std::string) override { co_return no_engine(); }

    // Names the session as not found, where FtpFs gives whole-file transfer as the reason.
    asio::awaitable<Result<std::unique_ptr<RemoteReader>>> open_reader(std::string, std::optional<ReadStart>) override {
        co_return no_engine();
    }
    asio::awaitable<Result<std::unique_ptr<RemoteWriter>>> open_writer(std::string, std::uint64_t) override {
        co_return no_engine();
    }

    asio::awaitable<Result<void>> put_local_file(std::string, std::string) override { co_return no_engine(); }
    asio::awaitable<Result<void>> fetch_to_local_file(std::string, std::string) override { co_return no_engine(); }
    asio::awaitable<std::optional<Result<Json>>> scan_for_download(std::shared_ptr<AppHandle>,
                                                                   std::shared_ptr<AppState>,
                                                                   DownloadScan) override {
        // Wrapped in a filled optional, the same form in which FtpFs answers a failed scan.
        co_return std::optional<Result<Json>>(no_engine());
    }

    asio::awaitable<Result<void>> create_file(std::string, bool) override { co_return no_engine(); }
    asio::awaitable<Result<void>> create_dir(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<void>> create_dirs(std::vector<std::string>) override { co_return no_engine(); }
    asio::awaitable<Result<void>> rename(std::string, std::string) override { co_return no_engine(); }
    asio::awaitable<Result<void>> copy_into(std::vector<std::string>, std::string) override {
        co_return no_engine();
    }
    asio::awaitable<Result<void>> duplicate(std::string, std::string) override { co_return no_engine(); }
    // The text equals the one in FtpFs, so callers see one wording from either class; the same
    // holds for folder size and archives below. Change them in pairs.
    asio::awaitable<Result<void>> create_symlink(std::string, std::string) override {
        co_return fail("Symlink creation is not supported on FTP sessions");
    }
    asio::awaitable<Result<void>> set_permissions(std::string, std::uint32_t, bool, PermissionTarget) override {
        co_return no_engine();
    }

    asio::awaitable<Result<void>> remove_file(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<void>> remove_dir(std::string, bool, std::shared_ptr<AppState>,
                                             std::optional<std::string>) override {
        co_return no_engine();
    }

    asio::awaitable<std::optional<Result<void>>> upload_whole(std::shared_ptr<AppHandle>, std::shared_ptr<AppState>,
                                                              WholeTransfer) override {
        co_return std::optional<Result<void>>(no_engine());
    }
    asio::awaitable<std::optional<Result<void>>> download_whole(std::shared_ptr<AppHandle>, std::shared_ptr<AppState>,
                                                                WholeTransfer) override {
        co_return std::optional<Result<void>>(no_engine());
    }

    asio::awaitable<Result<std::uint64_t>> dir_size(std::string) override {
        co_return fail(std::string(sftp::kDirSizeFailed));
    }
    asio::awaitable<GitRepoStatus> git_status(std::string) override {
        co_return GitRepoStatus::not_a_repository();
    }
    asio::awaitable<Result<std::string>> checksum(std::string, std::string) override { co_return no_engine(); }
    asio::awaitable<Result<std::string>> compress_archive(std::string, std::vector<std::string>,
                                                          std::string) override {
        co_return fail("Remote archive compression requires an SSH/SFTP session");
    }
    asio::awaitable<Result<std::string>> extract_archive(std::string, std::optional<std::string>) override {
        co_return fail("Remote archive extraction requires an SSH/SFTP session");
    }
    asio::awaitable<Result<std::vector<RemoteSearchResultItem>>> search(std::shared_ptr<AppState>,
                                                                        RemoteSearchQuery, std::string,
                                                                        SearchLimits) override {
        co_return no_engine();
    }

  private:
    // Returns a bare Error, which converts to each Result type used above, so one helper serves
    // them all. For the id "a1" the text is "Session 'a1' not found".
    [[nodiscard]] Error no_engine() const { return fail(fmt::format("Session '{}' not found", session_->id())); }

    std::shared_ptr<ActiveFtpSession> session_;
};

}  // namespace

// `session` must point to an entry, because both classes read the id through it unchecked. The
// lookup comes first, as the pointer is moved into whichever object is made.
std::shared_ptr<RemoteFs> make_ftp_fs(std::shared_ptr<ActiveFtpSession> session) {
    auto ftp = ftp::as_ftp_session(session);
    if (!ftp) return std::make_shared<EnginelessFtpFs>(std::move(session));
    return std::make_shared<FtpFs>(std::move(session), std::move(ftp));
}

}  // namespace velmoxia::remote
