#include "remote/ftp_fs.h"

#include <fmt/format.h>

#include "remote/tools.h"

namespace velmoxia::remote {
namespace {

class FtpFs final : public RemoteFs {
  public:
    explicit FtpFs(std::shared_ptr<ActiveFtpSession> session) : session_(std::move(session)) {}

    const std::string& session_id() const override { return session_->id(); }

    asio::awaitable<bool> ping() override { co_return false; }
    asio::awaitable<Result<RemoteListing>> list_dir(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<std::string>> canonicalize(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<RemoteStat>> stat(std::string) override { co_return no_engine(); }

    asio::awaitable<Result<std::string>> read_text(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<std::string>> read_binary(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<void>> write_text(std::string, std::string) override { co_return no_engine(); }

    asio::awaitable<Result<std::unique_ptr<RemoteReader>>> open_reader(std::string) override {
        co_return no_engine();
    }
    asio::awaitable<Result<std::unique_ptr<RemoteWriter>>> open_writer(std::string, std::uint64_t) override {
        co_return no_engine();
    }

    asio::awaitable<Result<void>> create_file(std::string, bool) override { co_return no_engine(); }
    asio::awaitable<Result<void>> create_dir(std::string) override { co_return no_engine(); }
    asio::awaitable<Result<void>> create_dirs(std::vector<std::string>) override { co_return no_engine(); }
    asio::awaitable<Result<void>> rename(std::string, std::string) override { co_return no_engine(); }
    asio::awaitable<Result<void>> copy_into(std::vector<std::string>, std::string) override {
        co_return no_engine();
    }
    asio::awaitable<Result<void>> duplicate(std::string, std::string) override { co_return no_engine(); }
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
    [[nodiscard]] Error no_engine() const { return fail(fmt::format("Session '{}' not found", session_->id())); }

    std::shared_ptr<ActiveFtpSession> session_;
};

}  // namespace

std::shared_ptr<RemoteFs> make_ftp_fs(std::shared_ptr<ActiveFtpSession> session) {
    return std::make_shared<FtpFs>(std::move(session));
}

}  // namespace velmoxia::remote
