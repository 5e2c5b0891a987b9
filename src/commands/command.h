// What a command handler sees: its decoded page arguments, the shared state and the application
// handle. Handlers answer a JSON result or the system's error text; they never talk to the page
// directly and never throw.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/app_handle.h"
#include "util/json.h"
#include "util/result.h"

namespace velmoxia {

class AppState;

enum class ArgType { String, Bool, U16, U32, U64, StringList, Record };

// Reads a record argument (an object the owning subsystem defines). Answers the record, normalised
// (defaults filled in), or the reader's reason for refusing it.
using RecordReader = Result<Json> (*)(const Json& value);

// A text (or each text of a list) that names a path or an item: refused before the handler runs
// when it holds a NUL byte or passes the side's length limit (util/path_limits.h), with that
// refusal's own text.
enum class PathKind { None, Local, Remote };

struct ArgSpec {
    std::string_view key;  // camelCase, matched exactly
    ArgType type;
    bool required;
    bool secret = false;  // a refused value is described without being echoed
    RecordReader record = nullptr;
    PathKind path = PathKind::None;
};

using ArgValue =
    std::variant<std::monostate, std::string, bool, std::uint64_t, std::vector<std::string>, Json>;

// The decoded arguments of one request, in the order the command declares them. Accessors take the
// key of a declared argument; asking for an undeclared key or the wrong kind is a programming error.
class Args {
  public:
    Args() = default;
    Args(std::span<const ArgSpec> specs, std::vector<ArgValue> values);

    [[nodiscard]] const std::string& string(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> opt_string(std::string_view key) const;
    [[nodiscard]] bool boolean(std::string_view key) const;
    [[nodiscard]] std::optional<bool> opt_boolean(std::string_view key) const;
    [[nodiscard]] std::uint64_t number(std::string_view key) const;
    [[nodiscard]] std::optional<std::uint64_t> opt_number(std::string_view key) const;
    [[nodiscard]] const std::vector<std::string>& strings(std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<std::string>> opt_strings(std::string_view key) const;
    [[nodiscard]] const Json& record(std::string_view key) const;
    [[nodiscard]] bool has(std::string_view key) const;

  private:
    [[nodiscard]] const ArgValue& at(std::string_view key) const;

    std::span<const ArgSpec> specs_;
    std::vector<ArgValue> values_;
};

// Reads every declared argument from the request body in order; the first failure is answered as
// "invalid args `{key}` for command `{command}`: {reason}". `body` is nullopt for a raw-bytes request.
Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs,
                       const std::optional<Json>& body);

struct CommandContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<AppHandle> app;
    // The caller reads packed answers (packed_json): the page's bridge does, other callers do not.
    bool takes_packed = false;
    // Where such a caller takes parts of a packed answer sent ahead of it (a large listing); from
    // any thread, each before the answer.
    std::function<void(std::string packed_part)> answer_part = nullptr;
};

using InlineHandler = Result<Json> (*)(CommandContext& ctx, const Args& args);
using TaskHandler = asio::awaitable<Result<Json>> (*)(CommandContext ctx, Args args);

}  // namespace velmoxia
