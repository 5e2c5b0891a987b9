/*
 * Carries out the page's requests on saved profiles, their secrets and the vault document, and
 * turns each outcome into a JSON answer. Apart from the secret look-up, the handlers share one
 * path: they copy what they need into a job, run it on the blocking pool and await its result,
 * which keeps file work off the coroutine's own thread. Profile jobs create their ProfileStore on
 * the spot, so no store object is shared between commands. Errors from the profile code are passed
 * on unchanged.
 */
#include "commands/keychain.h"

#include "profiles/keychain.h"
#include "profiles/profiles_file.h"
#include "profiles/vault_file.h"
#include "runtime/runtime.h"

namespace velmoxia::commands {
namespace {

using profiles::ProfileStore;
using profiles::SavedConnectionProfile;

Json list_json(const std::vector<SavedConnectionProfile>& list) {
    Json out = Json::array();
    for (const auto& profile : list) out.push_back(profiles::to_json(profile));
    return out;
}

// Success carries no value, so the page sees null for it and an error text otherwise.
Result<Json> null_or_error(Result<void> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return Json(nullptr);
}

// Keeps three outcomes apart: an error, a missing text as null, and a present text. An empty but
// present text is answered as "", not as null.
Result<Json> text_or_null(Result<std::optional<std::string>> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return outcome->has_value() ? Json(**outcome) : Json(nullptr);
}

}  // namespace

asio::awaitable<Result<Json>> keychain_list_profiles(CommandContext ctx, Args /*args*/) {
    // The return type is spelled out because the two returns differ in type, an error and a Json,
    // and could not be deduced.
    auto job = [app = ctx.app]() -> Result<Json> {
        auto list = ProfileStore{*app}.load_profiles();
        if (!list) return std::move(list).take_error();
        return list_json(*list);
    };
    co_return co_await runtime::run_blocking(std::move(job));
}

asio::awaitable<Result<Json>> keychain_save_profile(CommandContext ctx, Args args) {
    // The table's reader has checked the record already; this cannot fail.
    auto profile = profiles::parse_profile(args.record("profile"));
    if (!profile) co_return std::move(profile).take_error();
    // The job owns the parsed profile and passes it on by move, hence mutable; it is good for a
    // single run.
    auto job = [app = ctx.app, profile = std::move(profile).value(),
                secret = args.opt_string("secret")]() mutable -> Result<Json> {
        auto stored = ProfileStore{*app}.save_profile(std::move(profile), secret);
        if (!stored) return std::move(stored).take_error();
        // The answer comes from what the store returned, not from the request, so the page sees
        // the stored form.
        return profiles::to_json(*stored);
    };
    co_return co_await runtime::run_blocking(std::move(job));
}

asio::awaitable<Result<Json>> keychain_delete_profile(CommandContext ctx, Args args) {
    // The capture copies the id, so the job holds no reference into args while it runs on another
    // thread.
    auto job = [app = ctx.app, id = args.string("id")] {
        return null_or_error(ProfileStore{*app}.delete_profile(id));
    };
    co_return co_await runtime::run_blocking(std::move(job));
}

asio::awaitable<Result<Json>> keychain_rename_profile(CommandContext ctx, Args args) {
    auto job = [app = ctx.app, id = args.string("id"), name = args.string("newName")]() -> Result<Json> {
        auto renamed = ProfileStore{*app}.rename_profile(id, name);
        if (!renamed) return std::move(renamed).take_error();
        return profiles::to_json(*renamed);
    };
    co_return co_await runtime::run_blocking(std::move(job));
}

asio::awaitable<Result<Json>> keychain_rename_group(CommandContext ctx, Args args) {
    auto job = [app = ctx.app, old_name = args.string("oldName"),
                new_name = args.string("newName")]() -> Result<Json> {
        // Both names are handed over as given; the store returns the number of changed profiles,
        // which becomes a JSON number.
        auto count = ProfileStore{*app}.rename_group(old_name, new_name);
        if (!count) return std::move(count).take_error();
        return Json(*count);
    };
    co_return co_await runtime::run_blocking(std::move(job));
}

// The look-up is called directly, so it runs on the thread that drives this coroutine.
asio::awaitable<Result<Json>> keychain_get_secret(CommandContext /*ctx*/, Args args) {
    // Without the profile lock: the store is not a data file.
    co_return text_or_null(profiles::default_keychain().get_secret(args.string("id")));
}

asio::awaitable<Result<Json>> vault_load_file(CommandContext ctx, Args /*args*/) {
    // A vault that does not exist is a normal outcome here and becomes null; only a failed load
    // becomes an error.
    auto job = [app = ctx.app] { return text_or_null(profiles::load_vault_file(*app)); };
    co_return co_await runtime::run_blocking(std::move(job));
}

asio::awaitable<Result<Json>> vault_save_file(CommandContext ctx, Args args) {
    // The job carries its own copy of the whole document.
    auto job = [app = ctx.app, content = args.string("content")] {
        return null_or_error(profiles::save_vault_file(*app, content));
    };
    co_return co_await runtime::run_blocking(std::move(job));
}

asio::awaitable<Result<Json>> vault_delete_file(CommandContext ctx, Args /*args*/) {
    auto job = [app = ctx.app] { return null_or_error(profiles::delete_vault_file(*app)); };
    co_return co_await runtime::run_blocking(std::move(job));
}

}  // namespace velmoxia::commands
