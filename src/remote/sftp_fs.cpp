#include "remote/sftp_fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "remote/archive.h"
#include "remote/checksum.h"
#include "remote/delete.h"
#include "remote/files.h"
#include "remote/helpers.h"
#include "remote/paths.h"
#include "remote/rearrange.h"
#include "remote/sftp_channel.h"
#include "remote/shell_commands.h"
#include "remote/tools.h"
#include "sftp/client_stream.h"
#include "util/path_limits.h"
#include "util/text.h"

namespace velmoxia::remote {
namespace {

using sftp::SftpClient;
using sftp::SftpFile;
using Sftp = std::shared_ptr<SftpClient>;

// The CLOSE after a cancellation or a failure: the server answers it once the WRITEs before it are
// done, so waiting for it leaves the partial file settled when the transfer answers.
constexpr auto kAbortCloseLimit = std::chrono::seconds(15);

Result<void> as_void(Result<ssh::ExecResult> run, std::string_view head) {
    return sftp::judge_remote_command(run, head);
}

// ---- streams ------------------------------------------------------------------------------------

asio::awaitable<Result<SftpFile>> open_file(Sftp sftp, std::string path, std::uint32_t pflags) {
    auto opening = sftp->open(std::move(path), pflags);
    co_return co_await std::move(opening);
}

// READs in flight: kReadAheadBytes worth, but no more than a file of the expected size needs (one
// more finds its end), so that a small file costs a request or two, not a full window. A file that
// turns out larger is still read to its end.
std::size_t read_depth(std::uint32_t request_size, std::uint64_t total, std::uint64_t offset) {
    const std::size_t most = sftp::transfer_depth(request_size, sftp::kReadAheadBytes);
    if (total <= offset || request_size == 0) return most;
    const std::uint64_t needed = (total - offset + request_size - 1) / request_size + 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(needed, most));
}

class SftpReader final : public RemoteReader {
  public:
    SftpReader(Sftp sftp, SftpFile file) : sftp_(std::move(sftp)), file_(std::move(file)) {}

    // When the READs of the first turn cover the whole expected file, its FSTAT goes out right behind
    // them: the server answers it after reading the file, and the time is there when the data is.
    void start(std::uint64_t offset, std::uint64_t expected_size) override {
        make_reader(offset, expected_size);
        if (!whole_in_first_turn(offset, expected_size)) return;
        reader_->send_ahead();
        early_attrs_ = sftp_->send(sftp::request::fstat(file_.handle()));
        early_end_ = expected_size;
    }

    // Opens `path` started at `from`. A file that the first turn reads whole has its READs, its
    // FSTAT and its CLOSE sent behind the OPEN by the session itself, and is handed over with every
    // reply in. When the READs show that it grew since it was listed, it is opened again for the
    // rest.
    static asio::awaitable<Result<std::unique_ptr<SftpReader>>> open(Sftp sftp, std::string path, ReadStart from) {
        auto reader = std::make_unique<SftpReader>(sftp, SftpFile());
        const auto open_plain = [&]() -> asio::awaitable<Result<void>> {
            auto opening = open_file(sftp, path, sftp::open_flag::kRead);
            auto file = co_await std::move(opening);
            if (!file) co_return std::move(file).take_error();
            reader->file_ = std::move(*file);
            co_return Result<void>();
        };
        if (!reader->whole_in_first_turn(from.offset, from.expected_size)) {
            auto opening = open_plain();
            auto opened = co_await std::move(opening);
            if (!opened) co_return std::move(opened).take_error();
            reader->start(from.offset, from.expected_size);
            co_return reader;
        }
        reader->make_reader(from.offset, from.expected_size);
        const auto ranges = reader->reader_->claim_ahead();
        auto build = [ranges](std::string_view handle) {
            std::vector<std::string> packets;
            for (const auto& range : ranges) packets.push_back(sftp::request::read(handle, range.offset, range.length));
            packets.push_back(sftp::request::fstat(handle));
            packets.push_back(sftp::request::close(handle));
            return packets;
        };
        auto chaining = sftp->open_with(path, sftp::open_flag::kRead, std::move(build));
        auto chained = co_await std::move(chaining);
        if (!chained) co_return std::move(chained).take_error();
        auto& replies = chained->replies;
        replies.pop_back();  // the CLOSE's: nothing depends on it
        reader->early_reply_.emplace(std::move(replies.back()));
        replies.pop_back();
        const bool whole = read_to_its_end(ranges, replies);
        reader->reader_->adopt(std::move(replies));
        reader->early_end_ = from.expected_size;
        if (!whole) {
            auto reopening = open_plain();
            auto reopened = co_await std::move(reopening);
            if (!reopened) co_return std::move(reopened).take_error();
        }
        co_return reader;
    }

    // With the early FSTAT out, its reply (the last of the first turn) is awaited before the first
    // bytes are taken: the READs' replies are in by then, and the whole file is taken without a wait
    // for each of them.
    asio::awaitable<Result<std::string>> next() override {
        if (!reader_) start(0, 0);
        if (early_attrs_) {
            auto pending = std::exchange(early_attrs_, std::nullopt);
            early_reply_.emplace(co_await pending->reply());
        }
        auto reading = reader_->next();
        co_return co_await std::move(reading);
    }

    bool at_expected_end() const override {
        return early_end_ > 0 && reader_ && reader_->position() == early_end_;
    }

    // The early FSTAT counts only for a file that ended where expected (every READ went before it,
    // and next() has taken its reply); otherwise the handle is asked now.
    asio::awaitable<std::optional<std::uint64_t>> modified() override {
        Result<sftp::Attributes> attrs = fail("");
        if (at_expected_end() && early_reply_) {
            attrs = sftp::expect_attrs(std::move(*early_reply_));
        } else {
            early_attrs_.reset();  // its reply is dropped
            auto asking = sftp_->fstat(file_);
            attrs = co_await std::move(asking);
        }
        early_reply_.reset();
        early_end_ = 0;
        if (!attrs || !attrs->mtime) co_return std::nullopt;
        co_return static_cast<std::uint64_t>(*attrs->mtime);
    }

  private:
    void make_reader(std::uint64_t offset, std::uint64_t expected_size) {
        const std::size_t depth = read_depth(sftp_->chunk_sizes().read, expected_size, offset);
        sftp::StreamOptions options{.depth = depth, .chunk = 0, .timeout = SftpClient::kRequestTimeout};
        if (expected_size > offset) options.expected_end = expected_size;
        reader_.emplace(sftp_, file_, offset, options);
    }

    // Every READ but the last brought all it asked for, and the last (the probe at the expected end)
    // found the end: the reader asks nothing more of the file.
    static bool read_to_its_end(const std::vector<sftp::ReadWindow::Range>& ranges,
                                const std::vector<Result<sftp::Reply>>& replies) {
        if (ranges.empty() || replies.size() < ranges.size()) return false;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            if (!replies[i]) return false;
            const auto& body = replies[i]->body;
            if (i + 1 == ranges.size()) {
                const auto* status = std::get_if<sftp::StatusReply>(&body);
                return status != nullptr && status->code == sftp::status::kEof;
            }
            const auto* data = std::get_if<sftp::DataReply>(&body);
            if (data == nullptr || data->data.size() != ranges[i].length) return false;
        }
        return false;
    }

    [[nodiscard]] bool whole_in_first_turn(std::uint64_t offset, std::uint64_t expected_size) const {
        const std::uint32_t request_size = sftp_->chunk_sizes().read;
        if (expected_size <= offset || request_size == 0) return false;
        const std::size_t depth = read_depth(request_size, expected_size, offset);
        return (expected_size - offset + request_size - 1) / request_size + 1 <= depth;
    }

    Sftp sftp_;
    SftpFile file_;  // this object stays in place: the reader keeps a reference to it
    std::optional<sftp::FileReader> reader_;
    std::optional<sftp::PendingRequest> early_attrs_;  // the early FSTAT, until its reply is awaited
    std::optional<Result<sftp::Reply>> early_reply_;   // its reply, until the time is asked for
    std::uint64_t early_end_ = 0;                      // where the file ends if it is as expected; 0: no early FSTAT
};

class SftpWriter final : public RemoteWriter {
  public:
    SftpWriter(Sftp sftp, SftpFile file, std::uint64_t offset)
        : sftp_(std::move(sftp)),
          file_(std::make_unique<SftpFile>(std::move(file))),
          start_(offset),
          out_(sftp_, *file_, offset,
               sftp::StreamOptions{.depth = sftp::transfer_depth(sftp_->chunk_sizes().write, sftp::kWriteAheadBytes),
                                   .chunk = 0,
                                   .timeout = SftpClient::kRequestTimeout}) {}

    std::uint64_t start() const override { return start_; }
    std::uint64_t acknowledged() const override { return out_.acknowledged(); }

    asio::awaitable<Result<std::span<char>>> buffer(std::size_t wanted) override {
        auto making_room = out_.make_room();
        auto room = co_await std::move(making_room);
        if (!room) co_return std::move(room).take_error();
        request_ = out_.prepare(std::max<std::size_t>(wanted, 1));
        co_return std::span<char>(request_.data(), request_.capacity());
    }

    void commit(std::size_t length) override { out_.send(std::move(request_), length); }

    // The CLOSE and then the SETSTAT of the times go out together, and the server carries out a
    // file's requests in the order they come, so the times are set on the closed file. When at most
    // one WRITE is still unacknowledged (a small file), they go out behind it at once, a round trip
    // sooner; a WRITE it then refuses leaves a file shorter than the local one. With more WRITEs out,
    // they are all acknowledged first: one refused while later ones landed would leave a file of the
    // full size with a gap in it, which must not get the local file's time.
    asio::awaitable<Result<void>> finish(std::optional<FileTimes> times) override {
        Result<void> written;
        if (out_.unacknowledged() > 1) {
            auto draining = out_.drain();
            written = co_await std::move(draining);
            if (!written) co_return written;
        }
        auto closing = sftp_->send_close(*file_);
        std::optional<sftp::PendingRequest> setting;
        if (times && !path_refusal(path_, kRemotePathLimit)) {
            sftp::Attributes attrs;
            attrs.mtime = static_cast<std::uint32_t>(times->modified);
            attrs.atime = static_cast<std::uint32_t>(times->accessed);
            setting = sftp_->send(sftp::request::setstat(path_, attrs));
        }
        // The last request's reply is awaited first: the ones before it are in by then, and are taken
        // without another wait.
        if (setting) {
            auto set = co_await setting->reply();
            (void)set;  // the time stays the server's own; the bytes are what counts
        }
        auto closed = co_await closing.reply();
        (void)closed;  // a refused CLOSE changes nothing once every byte is acknowledged
        auto draining = out_.drain();
        written = co_await std::move(draining);
        co_return written;
    }

    asio::awaitable<void> abort() override {
        auto closing = sftp_->close(*file_, kAbortCloseLimit);
        auto closed = co_await std::move(closing);
        (void)closed;
    }

    void set_path(std::string path) { path_ = std::move(path); }

  private:
    Sftp sftp_;
    std::unique_ptr<SftpFile> file_;  // at a fixed address: the stream keeps a reference to it
    std::uint64_t start_;
    sftp::FileWriter out_;
    sftp::FileWriter::Request request_;
    std::string path_;
};

// WRITE|CREAT|TRUNC; when that fails, the remote folder is made (unless the parent is "", "." or
// "/") and the open tried once more.
asio::awaitable<Result<SftpFile>> create_remote(Sftp sftp, const std::string& remote_path) {
    auto first = open_file(sftp, remote_path, sftp::open_flag::kCreateTruncate);
    auto file = co_await std::move(first);
    if (file) co_return file;
    const std::string initial = file.error();
    const auto parent = sftp::remote_parent(remote_path);
    if (parent && !parent->empty() && *parent != "." && *parent != "/") {
        auto ensuring = sftp::ensure_remote_dir_recursive(sftp, *parent);
        auto ensured = co_await std::move(ensuring);
        (void)ensured;
    }
    auto second = open_file(sftp, remote_path, sftp::open_flag::kCreateTruncate);
    auto again = co_await std::move(second);
    if (again) co_return again;
    co_return fail(fmt::format("Failed to create remote file '{}' (initial error: {}): {}",
                               bounded(remote_path), initial, again.error()));
}

// ---- the backend ----------------------------------------------------------------------------------

class SftpFs final : public RemoteFs {
  public:
    explicit SftpFs(std::shared_ptr<ssh::SshSession> session) : session_(std::move(session)) {}

    const std::string& session_id() const override { return session_->session_id(); }

    asio::awaitable<bool> ping() override {
        if (session_->is_closed()) co_return false;
        auto opening = session_sftp(session_);
        auto sftp = co_await std::move(opening);
        if (!sftp) co_return false;
        auto asking = sftp::sftp_answers(std::move(*sftp));
        co_return co_await std::move(asking);
    }

    asio::awaitable<Result<RemoteListing>> list_dir(std::string path) override {
        auto listing = list_dir_in_parts(std::move(path), nullptr);
        co_return co_await std::move(listing);
    }

    asio::awaitable<Result<RemoteListing>> list_dir_in_parts(std::string path, ListingParts parts) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto listing = sftp::list_remote_dir(std::move(*sftp), std::move(path), sftp::kListingLimit, std::move(parts));
        co_return co_await std::move(listing);
    }

    asio::awaitable<Result<std::string>> canonicalize(std::string path) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto resolving = sftp::canonicalize_remote_path(std::move(*sftp), std::move(path));
        co_return co_await std::move(resolving);
    }

    asio::awaitable<Result<RemoteStat>> stat(std::string path) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto asking = (*sftp)->stat(std::move(path));
        auto attrs = co_await std::move(asking);
        if (!attrs) co_return std::move(attrs).take_error();
        RemoteStat out;
        out.size = attrs->size;
        if (attrs->mtime) out.modified = *attrs->mtime;
        co_return out;
    }

    asio::awaitable<Result<std::string>> read_text(std::string path) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto reading = sftp::read_remote_file_text(std::move(*sftp), std::move(path));
        co_return co_await std::move(reading);
    }

    asio::awaitable<Result<std::string>> read_binary(std::string path) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto reading = sftp::read_remote_file_binary(std::move(*sftp), std::move(path));
        co_return co_await std::move(reading);
    }

    asio::awaitable<Result<void>> write_text(std::string path, std::string content) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto writing = sftp::write_remote_file_text(std::move(*sftp), std::move(path), std::move(content));
        co_return co_await std::move(writing);
    }

    asio::awaitable<Result<std::unique_ptr<RemoteReader>>> open_reader(std::string path,
                                                                       std::optional<ReadStart> from) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        const auto failed = [&path](const std::string& cause) {
            return fail(fmt::format("Failed to open remote file '{}': {}", bounded(path), cause));
        };
        if (from) {
            auto opening = SftpReader::open(std::move(*sftp), path, *from);
            auto reader = co_await std::move(opening);
            if (!reader) co_return failed(reader.error());
            co_return std::move(*reader);
        }
        auto opening = open_file(*sftp, path, sftp::open_flag::kRead);
        auto file = co_await std::move(opening);
        if (!file) co_return failed(file.error());
        co_return std::make_unique<SftpReader>(std::move(*sftp), std::move(*file));
    }

    // The WRITE (none for an empty file), the CLOSE and the SETSTAT of the times, in that order
    // behind the OPEN: the server carries out a file's requests in the order they come, so the times
    // are set on the closed file. Only a file that one WRITE holds goes this way. The stop check is
    // made by the session's I/O thread when the OPEN's handle comes; a stop sends the CLOSE alone.
    asio::awaitable<std::optional<Result<OneGo>>> write_new_file(std::string path, std::string bytes,
                                                                 std::optional<FileTimes> times,
                                                                 std::function<bool()> stop) override {
        auto sftp = co_await client();
        if (!sftp || bytes.size() > (*sftp)->chunk_sizes().write) co_return std::nullopt;
        std::optional<sftp::Attributes> attrs;
        if (times && !path_refusal(path, kRemotePathLimit)) {
            attrs.emplace();
            attrs->mtime = static_cast<std::uint32_t>(times->modified);
            attrs->atime = static_cast<std::uint32_t>(times->accessed);
        }
        const bool writes = !bytes.empty();
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        auto build = [path, bytes = std::move(bytes), attrs, stop = std::move(stop), stopped](std::string_view handle) {
            std::vector<std::string> packets;
            if (stop && stop()) {
                stopped->store(true);
                packets.push_back(sftp::request::close(handle));
                return packets;
            }
            if (!bytes.empty()) packets.push_back(sftp::request::write(handle, 0, bytes));
            packets.push_back(sftp::request::close(handle));
            if (attrs) packets.push_back(sftp::request::setstat(path, *attrs));
            return packets;
        };
        auto opening = (*sftp)->open_with(path, sftp::open_flag::kCreateTruncate, std::move(build));
        auto opened = co_await std::move(opening);
        if (!opened) co_return std::nullopt;
        if (stopped->load()) co_return OneGo::Stopped;
        // Only the WRITE can fail the upload; the CLOSE and the times never do once it is written.
        if (writes) {
            auto written = sftp::expect_ok(std::move(opened->replies.front()));
            if (!written) co_return std::move(written).take_error();
        }
        co_return OneGo::Written;
    }

    asio::awaitable<Result<std::unique_ptr<RemoteWriter>>> open_writer(std::string path,
                                                                       std::uint64_t offset) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        std::optional<SftpFile> file;
        std::uint64_t start = 0;
        if (offset == 0) {
            auto creating = create_remote(*sftp, path);
            auto created = co_await std::move(creating);
            if (!created) co_return std::move(created).take_error();
            file.emplace(std::move(*created));
        } else {
            // Resume: WRITE|APPEND; when that is refused, one plain WRITE|CREAT|TRUNC from the start.
            auto appending = open_file(*sftp, path, sftp::open_flag::kWrite | sftp::open_flag::kAppend);
            auto opened = co_await std::move(appending);
            if (opened) {
                file.emplace(std::move(*opened));
                start = offset;
            } else {
                auto creating = open_file(*sftp, path, sftp::open_flag::kCreateTruncate);
                auto created = co_await std::move(creating);
                if (!created)
                    co_return fail(
                        fmt::format("Failed to create remote file '{}': {}", bounded(path), created.error()));
                file.emplace(std::move(*created));
            }
        }
        auto writer = std::make_unique<SftpWriter>(std::move(*sftp), std::move(*file), start);
        writer->set_path(std::move(path));
        co_return std::unique_ptr<RemoteWriter>(std::move(writer));
    }

    asio::awaitable<Result<void>> put_local_file(std::string local_path, std::string remote_path) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto putting = sftp::upload_local_to_remote_file(std::move(*sftp), std::move(local_path), std::move(remote_path));
        co_return co_await std::move(putting);
    }

    asio::awaitable<Result<void>> fetch_to_local_file(std::string remote_path, std::string local_path) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto fetching =
            sftp::download_remote_to_local_file(std::move(*sftp), std::move(remote_path), std::move(local_path));
        co_return co_await std::move(fetching);
    }

    asio::awaitable<std::optional<ServerCopy>> server_copy(std::string source, std::string destination,
                                                           std::chrono::seconds limit) override {
        auto running = session_->run_command(sftp::server_copy_command(source, destination), limit);
        auto ran = co_await std::move(running);
        if (!ran) co_return ServerCopy{ServerCopy::Kind::unavailable, ran.error(), {}};
        if (ran->outcome.succeeded()) co_return ServerCopy{ServerCopy::Kind::copied, {}, {}};
        if (ran->outcome.kind == ssh::ExecOutcome::Kind::TimedOut) co_return ServerCopy{ServerCopy::Kind::timed_out, {}, {}};
        const std::string ended = ran->outcome.kind == ssh::ExecOutcome::Kind::Exited
                                      ? fmt::format("Exited({})", ran->outcome.status)
                                      : std::string("NoStatus");
        co_return ServerCopy{ServerCopy::Kind::failed, ended, unicode_trim(ran->output)};
    }

    bool streams_copies() const override { return true; }

    asio::awaitable<Result<Sftp>> copy_channel() override { co_return co_await client(); }

    asio::awaitable<Result<void>> create_file(std::string path, bool overwrite) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto creating = sftp::create_remote_file(std::move(*sftp), std::move(path), overwrite);
        co_return co_await std::move(creating);
    }

    asio::awaitable<Result<void>> create_dir(std::string path) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        const std::string folder = sftp::remote_folder_form(path);
        auto making = sftp::make_remote_dir_recursive(*sftp, folder);
        const auto refusal = co_await std::move(making);
        if (!refusal) co_return Result<void>();  // made at once, or nothing to make
        // The whole-path MKDIR was refused: the folder may stand all the same (it was there already,
        // or its parents were missing and are made now). Only one that is not there is a failure.
        auto checking = sftp::is_remote_dir(std::move(*sftp), folder);
        const auto is_dir = co_await std::move(checking);
        if (is_dir && *is_dir) co_return Result<void>();
        co_return fail(fmt::format("Failed to create remote directory '{}': {}", bounded(path), *refusal));
    }

    asio::awaitable<Result<void>> create_dirs(std::vector<std::string> paths) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto creating = sftp::batch_create_remote_dirs(std::move(*sftp), std::move(paths));
        co_await std::move(creating);
        co_return Result<void>();
    }

    asio::awaitable<Result<void>> rename(std::string old_path, std::string new_path) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto renaming = sftp::rename_remote(std::move(*sftp), std::move(old_path), std::move(new_path));
        co_return co_await std::move(renaming);
    }

    asio::awaitable<Result<void>> copy_into(std::vector<std::string> paths, std::string target_dir) override {
        auto running =
            session_->run_command(sftp::remote_copy_command(paths, target_dir), sftp::kRemoteCopyLimit);
        co_return as_void(co_await std::move(running), "Failed to copy remote files");
    }

    asio::awaitable<Result<void>> duplicate(std::string source, std::string destination) override {
        auto running = session_->run_command(sftp::remote_duplicate_command(source, destination),
                                             sftp::kRemoteCopyLimit);
        co_return as_void(co_await std::move(running), "Failed to duplicate remote path");
    }

    asio::awaitable<Result<void>> create_symlink(std::string target, std::string link_path) override {
        auto running =
            session_->run_command(sftp::remote_symlink_command(target, link_path), sftp::kSymlinkLimit);
        co_return as_void(co_await std::move(running), "Failed to create remote symlink");
    }

    asio::awaitable<Result<void>> set_permissions(std::string path, std::uint32_t mode, bool recursive,
                                                  PermissionTarget target) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto setting =
            sftp::set_remote_permissions(std::move(*sftp), std::move(path), mode, recursive, target);
        co_return co_await std::move(setting);
    }

    asio::awaitable<Result<void>> remove_file(std::string path) override {
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        auto removing = sftp::remove_remote_file(std::move(*sftp), std::move(path));
        co_return co_await std::move(removing);
    }

    asio::awaitable<Result<void>> remove_dir(std::string folder, bool use_fast_rm,
                                             std::shared_ptr<AppState> state,
                                             std::optional<std::string> deletion_id) override {
        // The SFTP channel first, also for rm -rf: its check and its fallback need it.
        auto sftp = co_await client();
        if (!sftp) co_return std::move(sftp).take_error();
        sftp::RemoteCommandRunner run = [session = session_](std::string command,
                                                             std::chrono::steady_clock::duration limit) {
            return session->run_command(std::move(command), limit);
        };
        auto removing =
            sftp::remove_remote_dir_over_ssh(std::move(run), std::move(*sftp), std::move(folder), use_fast_rm,
                                             std::move(state), std::move(deletion_id));
        co_return co_await std::move(removing);
    }

    asio::awaitable<Result<std::uint64_t>> dir_size(std::string path) override {
        auto sizing = sftp::remote_dir_size(session_, std::move(path));
        co_return co_await std::move(sizing);
    }

    asio::awaitable<GitRepoStatus> git_status(std::string path) override {
        auto asking = sftp::remote_git_status(session_->io(), std::move(path));
        co_return co_await std::move(asking);
    }

    asio::awaitable<Result<std::string>> checksum(std::string path, std::string algorithm) override {
        auto hashing = sftp::remote_checksum(session_, std::move(path), std::move(algorithm));
        co_return co_await std::move(hashing);
    }

    asio::awaitable<Result<std::string>> compress_archive(std::string parent_dir,
                                                          std::vector<std::string> items,
                                                          std::string archive_name) override {
        auto packing = sftp::compress_remote_archive(session_, std::move(parent_dir), std::move(items),
                                                     std::move(archive_name));
        co_return co_await std::move(packing);
    }

    asio::awaitable<Result<std::string>> extract_archive(std::string archive_path,
                                                         std::optional<std::string> target_dir) override {
        auto unpacking =
            sftp::extract_remote_archive(session_, std::move(archive_path), std::move(target_dir));
        co_return co_await std::move(unpacking);
    }

    asio::awaitable<Result<std::vector<RemoteSearchResultItem>>> search(std::shared_ptr<AppState> state,
                                                                        RemoteSearchQuery query,
                                                                        std::string base,
                                                                        SearchLimits limits) override {
        auto searching =
            sftp::search_ssh_session(std::move(state), session_, std::move(query), std::move(base), limits);
        co_return co_await std::move(searching);
    }

  private:
    asio::awaitable<Result<Sftp>> client() {
        auto opening = session_sftp(session_);
        co_return co_await std::move(opening);
    }

    std::shared_ptr<ssh::SshSession> session_;
};

}  // namespace

std::shared_ptr<RemoteFs> make_sftp_fs(std::shared_ptr<ssh::SshSession> session) {
    return std::make_shared<SftpFs>(std::move(session));
}

}  // namespace velmoxia::remote
