/*
 * Forwards secret operations to the given store under one fixed service name and rewords the
 * store's failures on the way back. Successful results pass through unchanged, including "no
 * entry" from a read and "not kept" from a write, which are answers rather than errors.
 */
#include "profiles/keychain.h"

#include <fmt/format.h>

namespace velmoxia::profiles {

Result<std::optional<std::string>> EphemeralCredentialStore::get(std::string_view, std::string_view) {
    return std::optional<std::string>();
}

Result<bool> EphemeralCredentialStore::set(std::string_view, std::string_view, std::string_view) {
    // A successful answer meaning "not kept"; an error here would surface as "Failed to store
    // secret: ".
    return false;
}

Result<void> EphemeralCredentialStore::remove(std::string_view, std::string_view) { return {}; }

std::string keychain_error(std::string_view prefix, const std::string& store_text) {
    // On a read, "locked" becomes "Failed to read secret: locked", while "Keyring error: locked"
    // stays as it is.
    if (store_text.starts_with("Keyring error: ")) return store_text;
    return fmt::format("{}{}", prefix, store_text);
}

// The store must not be null: each operation calls it without a test.
KeychainManager::KeychainManager(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}

Result<std::optional<std::string>> KeychainManager::get_secret(std::string_view account) const {
    auto got = store_->get(kKeychainService, account);
    if (!got) return fail(keychain_error("Failed to read secret: ", got.error()));
    return got;
}

Result<bool> KeychainManager::set_secret(std::string_view account, std::string_view secret) const {
    auto stored = store_->set(kKeychainService, account, secret);
    if (!stored) return fail(keychain_error("Failed to store secret: ", stored.error()));
    return stored;
}

Result<void> KeychainManager::delete_secret(std::string_view account) const {
    auto removed = store_->remove(kKeychainService, account);
    if (!removed) return fail(keychain_error("Failed to delete secret: ", removed.error()));
    return {};
}

const KeychainManager& default_keychain() {
    // Built on first use, which C++ makes thread-safe, then shared by later callers.
    static const KeychainManager kManager(std::make_shared<EphemeralCredentialStore>());
    return kManager;
}

}  // namespace velmoxia::profiles
