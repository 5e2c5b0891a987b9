/*
 * Checks a path for NUL bytes first, then refuses it if longer than `limit` bytes; exactly `limit`
 * passes.
 */
#include "util/path_limits.h"

#include <fmt/format.h>

namespace velmoxia {

std::optional<std::string> path_refusal(std::string_view path, std::size_t limit) {
    if (path.find('\0') != std::string_view::npos) return std::string(kNulInPath);
    if (path.size() > limit) return fmt::format("Invalid path: longer than {} bytes", limit);
    return std::nullopt;
}

}  // namespace velmoxia
