/*
 * Supplies the answers a backend inherits for operations it does not override. The optional ones
 * return an empty outer value, which differs from a failed Result: empty tells the caller that
 * nothing was attempted and another route is open, while a Result is the outcome itself.
 */
#include "remote/remote_fs.h"

#include "sftp/client.h"

namespace velmoxia::remote {

RemoteReader::~RemoteReader() = default;

bool RemoteReader::at_expected_end() const { return false; }

RemoteWriter::~RemoteWriter() = default;
RemoteFs::~RemoteFs() = default;

asio::awaitable<std::optional<Result<RemoteFs::OneGo>>> RemoteFs::write_new_file(std::string, std::string,
                                                                                  std::optional<FileTimes>,
                                                                                  std::function<bool()>) {
    co_return std::nullopt;
}

asio::awaitable<std::optional<Result<void>>> RemoteFs::upload_whole(std::shared_ptr<AppHandle>,
                                                                    std::shared_ptr<AppState>, WholeTransfer) {
    co_return std::nullopt;
}

asio::awaitable<std::optional<Result<void>>> RemoteFs::download_whole(std::shared_ptr<AppHandle>,
                                                                      std::shared_ptr<AppState>, WholeTransfer) {
    co_return std::nullopt;
}

asio::awaitable<std::optional<Result<Json>>> RemoteFs::scan_for_download(std::shared_ptr<AppHandle>,
                                                                        std::shared_ptr<AppState>, DownloadScan) {
    co_return std::nullopt;
}

asio::awaitable<std::optional<ServerCopy>> RemoteFs::server_copy(std::string, std::string, std::chrono::seconds) {
    co_return std::nullopt;
}

// Goes with copy_channel below: a backend that answers true here has to override that one as well,
// or the copy meets its refusal.
bool RemoteFs::streams_copies() const { return false; }

// The return type has no empty form, so the default refuses with a failure text.
asio::awaitable<Result<std::shared_ptr<sftp::SftpClient>>> RemoteFs::copy_channel() {
    co_return fail("This session cannot stream a copy");
}

}  // namespace velmoxia::remote
