#include "remote/remote_fs.h"

namespace velmoxia::remote {

RemoteReader::~RemoteReader() = default;
RemoteWriter::~RemoteWriter() = default;
RemoteFs::~RemoteFs() = default;

asio::awaitable<std::optional<Result<void>>> RemoteFs::upload_whole(std::shared_ptr<AppHandle>,
                                                                    std::shared_ptr<AppState>, WholeTransfer) {
    co_return std::nullopt;
}

asio::awaitable<std::optional<Result<void>>> RemoteFs::download_whole(std::shared_ptr<AppHandle>,
                                                                      std::shared_ptr<AppState>, WholeTransfer) {
    co_return std::nullopt;
}

}  // namespace velmoxia::remote
