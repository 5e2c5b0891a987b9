/*
 * Answers FTP file operations without contacting a server: the ping says false and the others fail
 * with the one error built by no_engine. Apart from the session handle the arguments are ignored,
 * and no call suspends or changes anything.
 */
#include "commands/sftp_remote_ftp.h"

#include <fmt/format.h>

namespace velmoxia::commands::ftp_route {
namespace {

// The id is read through the handle, so callers must pass a non-null session.
Error no_engine(const Ftp& ftp) { return fail(fmt::format("Session '{}' not found", ftp->id())); }

}  // namespace

asio::awaitable<Result<Json>> list_dir(Ftp ftp, std::string /*path*/) { co_return no_engine(ftp); }

asio::awaitable<Result<std::string>> canonicalize_path(Ftp ftp, std::string /*path*/) {
    co_return no_engine(ftp);
}

// The result type has no room for an error, so false stands for it; the handle is not touched.
asio::awaitable<bool> ping(Ftp /*ftp*/) { co_return false; }

asio::awaitable<Result<std::string>> read_file_binary(Ftp ftp, std::string /*path*/) {
    co_return no_engine(ftp);
}

// The bytes are dropped, and the error tells the caller that nothing was stored.
asio::awaitable<Result<void>> write_file_binary(Ftp ftp, std::string /*path*/, std::string /*bytes*/) {
    co_return no_engine(ftp);
}

asio::awaitable<Result<void>> create_file(Ftp ftp, std::string /*path*/, bool /*overwrite*/) {
    co_return no_engine(ftp);
}

asio::awaitable<Result<void>> create_dir(Ftp ftp, std::string /*path*/) { co_return no_engine(ftp); }

// Fails for an empty list too, as the paths are not looked at.
asio::awaitable<Result<void>> ensure_dirs(Ftp ftp, std::vector<std::string> /*paths*/) {
    co_return no_engine(ftp);
}

asio::awaitable<Result<void>> rename(Ftp ftp, std::string /*old_path*/, std::string /*new_path*/) {
    co_return no_engine(ftp);
}

asio::awaitable<Result<void>> copy_file(Ftp ftp, std::string /*source*/, std::string /*destination*/) {
    co_return no_engine(ftp);
}

asio::awaitable<Result<void>> set_permissions(Ftp ftp, std::string /*path*/, std::uint32_t /*mode*/) {
    co_return no_engine(ftp);
}

}  // namespace velmoxia::commands::ftp_route
