#include "sftp/client_stream.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmoxia::sftp {

std::size_t transfer_depth(std::uint32_t request_size, std::size_t ahead) {
    constexpr std::size_t kLeast = 16;
    constexpr std::size_t kMost = 512;
    if (request_size == 0) return kLeast;
    const std::size_t depth = (ahead + request_size - 1) / request_size;
    return std::clamp(depth, kLeast, kMost);
}

namespace {

std::uint32_t chunk_or(std::uint32_t wanted, std::uint32_t server) {
    return wanted == 0 ? server : std::min(wanted, server);
}

}  // namespace

FileReader::FileReader(std::shared_ptr<SftpClient> client, const SftpFile& file, std::uint64_t offset,
                       StreamOptions options, std::optional<std::uint64_t> end)
    : client_(std::move(client)),
      file_(&file),
      timeout_(options.timeout),
      window_(offset, chunk_or(options.chunk, client_->chunk_sizes().read), options.depth, end) {}

asio::awaitable<Result<std::string>> FileReader::next() {
    while (true) {
        if (failure_) co_return fail(*failure_);
        if (window_.finished()) co_return std::string();
        while (window_.wants_more()) {
            const auto range = window_.claim();
            in_flight_.push_back(client_->send_read(*file_, range.offset, range.length, timeout_));
        }
        auto pending = std::move(in_flight_.front());
        in_flight_.pop_front();
        const std::uint32_t asked = window_.oldest().length;
        auto reply = co_await pending.reply();
        auto data = expect_data(std::move(reply));
        if (data && data->size() > asked) {
            data = fail(malformed(fmt::format("READ of {} bytes answered with {}", asked, data->size())));
        }
        if (!data) {
            failure_ = data.error();
            in_flight_.clear();  // their replies are dropped
            co_return std::move(data).take_error();
        }
        if (data->empty()) {
            window_.apply_eof();
            in_flight_.clear();
            continue;
        }
        if (const auto rest = window_.apply_data(data->size())) {
            in_flight_.push_front(client_->send_read(*file_, rest->offset, rest->length, timeout_));
        }
        co_return std::move(*data);
    }
}

FileWriter::FileWriter(std::shared_ptr<SftpClient> client, const SftpFile& file, std::uint64_t offset,
                       StreamOptions options)
    : client_(std::move(client)),
      file_(&file),
      timeout_(options.timeout),
      chunk_(chunk_or(options.chunk, client_->chunk_sizes().write)),
      window_(offset, options.depth) {}

asio::awaitable<Result<void>> FileWriter::take_oldest() {
    auto pending = std::move(in_flight_.front());
    in_flight_.pop_front();
    auto reply = co_await pending.reply();
    auto acknowledged = expect_ok(std::move(reply));
    if (!acknowledged) {
        failure_ = acknowledged.error();
        in_flight_.clear();
        co_return acknowledged;
    }
    window_.acknowledge();
    co_return Result<void>();
}

asio::awaitable<Result<void>> FileWriter::write(std::string_view data) {
    while (!data.empty()) {
        if (failure_) co_return fail(*failure_);
        if (!window_.has_room()) {
            auto taken = co_await take_oldest();
            if (!taken) co_return taken;
            continue;
        }
        const auto piece = data.substr(0, chunk_);
        const std::uint64_t offset = window_.claim(piece.size());
        in_flight_.push_back(client_->send_write(*file_, offset, piece, timeout_));
        data.remove_prefix(piece.size());
    }
    if (failure_) co_return fail(*failure_);
    co_return Result<void>();
}

asio::awaitable<Result<void>> FileWriter::flush() {
    while (!in_flight_.empty()) {
        auto taken = co_await take_oldest();
        if (!taken) co_return taken;
    }
    if (failure_) co_return fail(*failure_);
    if (!client_->offers_fsync()) co_return Result<void>();
    auto synced = co_await client_->fsync(*file_, timeout_);
    co_return synced;
}

}  // namespace velmoxia::sftp
