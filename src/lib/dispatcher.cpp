/*
 * Turns a page request into one answer: the name is looked up in the command table, the arguments
 * are read from the body, and the handler runs either within the call or as a coroutine on the
 * runtime. Both routes end in the same step, which picks the callback by the form of the result.
 * The request's callbacks are moved into that step, so whatever depends on them has to be read
 * beforehand.
 */
#include "lib/dispatcher.h"

#include <fmt/format.h>

#include <exception>

#include "base/log.h"
#include "lib/command_table.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "util/text.h"

namespace velmoxia {
namespace {

constexpr std::string_view kLog = "app_lib::lib::dispatcher";

// An error reaches the page whole up to this many bytes; past it, cut with "…" (a command's output
// quoted in an error must not make a megabyte of text).
constexpr std::size_t kErrorTextLimit = 4'096;

// The limit counts the message's bytes before JSON quoting: 4,096 bytes pass whole, 4,097 are cut.
// Escapes added by the quoting can make the final text longer.
std::string error_text(const std::string& message) {
    return to_json_text(
        Json(message.size() > kErrorTextLimit ? cut_to_bytes(message, kErrorTextLimit) : message));
}

// `reply` must be set, because failures and plain results go there; the other two may be empty.
struct Answer {
    Reply reply;
    BytesReply reply_bytes;
    PackedReply reply_packed;
};

void answer(const Answer& to, Result<Json>& result) {
    const Reply& reply = to.reply;
    if (const auto packed = result ? packed_text(result.value()) : std::nullopt) {
        // Only made for a caller that takes it (CommandContext::takes_packed).
        if (to.reply_packed) {
            to.reply_packed(std::string(*packed));
        } else {
            reply(false, error_text("an answer in packed form reached a caller that does not read it"));
        }
    } else if (result && result.value().is_binary() && !prewritten_text(result.value()) && to.reply_bytes) {
        // A binary value that prewritten_text recognises does not come here; it goes through
        // to_json_text below.
        const auto& data = result.value().get_binary();
        to.reply_bytes(std::string(data.begin(), data.end()));
    } else if (result) {
        reply(true, to_json_text(result.value()));
    } else {
        reply(false, error_text(result.error()));
    }
}

std::string not_available_message(std::string_view name) {
    return fmt::format("Command {} is not yet available in this build", name);
}

asio::awaitable<void> run_task(const CommandSpec* spec, CommandContext ctx, std::optional<Json> body,
                               Answer to) {
    const Reply& reply = to.reply;
    auto args = read_args(spec->name, spec->args, body);
    // The body is freed before the handler runs, so the arguments must not refer into it.
    body.reset();
    if (!args) {
        reply(false, error_text(args.error()));
        co_return;
    }
    // Checked after the arguments, so bad arguments are reported first even when the command has
    // no handler.
    if (spec->task_handler == nullptr) {
        reply(false, error_text(not_available_message(spec->name)));
        co_return;
    }
    Result<Json> result = fail("");
    try {
        result = co_await spec->task_handler(ctx, std::move(args).value());
    } catch (const std::exception& e) {
        // Handlers answer errors as values; this is a defect, reported once instead of lost.
        log::error(kLog, "command {} failed unexpectedly: {}", spec->name, e.what());
        result = fail(fmt::format("Command {} failed: {}", spec->name, e.what()));
    } catch (...) {
        log::error(kLog, "command {} failed unexpectedly", spec->name);
        result = fail(fmt::format("Command {} failed", spec->name));
    }
    // Stays outside the try block, so an exception from a reply callback is not taken for a
    // handler failure and answered a second time.
    answer(to, result);
}

}  // namespace

std::string not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app)
    : state_(std::move(state)), app_(std::move(app)) {}

bool Dispatcher::dispatch(CommandRequest request) {
    const CommandSpec* spec = find_command(request.name);
    if (spec == nullptr) return false;

    // Built before the callbacks are moved out below, as a moved-from reply_packed no longer tells
    // whether the caller set one.
    CommandContext ctx{state_, app_, request.reply_packed != nullptr, request.reply_part};
    if (spec->mode == Mode::Inline) {
        auto args = read_args(spec->name, spec->args, request.body);
        if (!args) {
            request.reply(false, error_text(args.error()));
            return true;
        }
        Result<Json> result = spec->inline_handler(ctx, args.value());
        answer({std::move(request.reply), std::move(request.reply_bytes), std::move(request.reply_packed)}, result);
        return true;
    }
    // The coroutine outlives this call, so it takes its parameters by value; the spec pointer
    // leads into the fixed table.
    runtime::spawn(run_task(spec, std::move(ctx), std::move(request.body),
                            {std::move(request.reply), std::move(request.reply_bytes), std::move(request.reply_packed)}));
    return true;
}

}  // namespace velmoxia
