// The keychain family and the vault file: saved connection profiles, the per-profile secret look-up
// and the page's encrypted vault document. Each handler reads its arguments, runs one operation of
// the profiles room on the blocking pool and answers its result; none of them logs (their arguments
// may hold secrets).
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

// "keychain_list_profiles" {}: the saved profiles in file order.
asio::awaitable<Result<Json>> keychain_list_profiles(CommandContext ctx, Args args);
// "keychain_save_profile" {profile, secret}: the profile as stored.
asio::awaitable<Result<Json>> keychain_save_profile(CommandContext ctx, Args args);
// "keychain_delete_profile" {id}: null.
asio::awaitable<Result<Json>> keychain_delete_profile(CommandContext ctx, Args args);
// "keychain_rename_profile" {id, newName}: the profile after the change.
asio::awaitable<Result<Json>> keychain_rename_profile(CommandContext ctx, Args args);
// "keychain_rename_group" {oldName, newName}: how many profiles changed.
asio::awaitable<Result<Json>> keychain_rename_group(CommandContext ctx, Args args);
// "keychain_get_secret" {id}: the stored secret, or null.
asio::awaitable<Result<Json>> keychain_get_secret(CommandContext ctx, Args args);
// "vault_load_file" {}: the vault text, or null when there is none.
asio::awaitable<Result<Json>> vault_load_file(CommandContext ctx, Args args);
// "vault_save_file" {content}: null.
asio::awaitable<Result<Json>> vault_save_file(CommandContext ctx, Args args);
// "vault_delete_file" {}: null.
asio::awaitable<Result<Json>> vault_delete_file(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
