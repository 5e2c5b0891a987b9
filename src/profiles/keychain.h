// The credential store that profiles reach through `KeychainManager`: one entry per service and
// account (the service is always "velmoxia", the account a profile id).
//
// The store itself sits behind `CredentialStore`. The program's default keeps nothing: storing
// succeeds without keeping the secret, a look-up finds no entry and a deletion finds nothing, which
// counts as success. Saved secrets live in the page's encrypted vault instead. Because the default
// keeps nothing, `set_secret` says whether the secret was really kept, so that no profile claims a
// saved secret the store does not hold.
//
// Secrets pass through here and nowhere else in the native half: they are never logged and never
// part of an error text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmoxia::profiles {

inline constexpr std::string_view kKeychainService = "velmoxia";

// A platform credential store. Errors carry the store's own text; any thread may call it.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // The stored text, or nothing when there is no entry.
    virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
    // True when the secret is now kept by the store.
    virtual Result<bool> set(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // A missing entry counts as success.
    virtual Result<void> remove(std::string_view service, std::string_view account) = 0;
};

// Keeps nothing between calls: the program's default.
class EphemeralCredentialStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(std::string_view, std::string_view) override;
    Result<bool> set(std::string_view, std::string_view, std::string_view) override;
    Result<void> remove(std::string_view, std::string_view) override;
};

// The three operations the profiles module and "keychain_get_secret" use, on the service
// "velmoxia". Store failures are worded "Failed to read secret: {}", "Failed to store secret: {}"
// and "Failed to delete secret: {}"; a store that cannot open the entry at all words its failure
// "Keyring error: {}" itself and is passed on unchanged.
class KeychainManager {
  public:
    explicit KeychainManager(std::shared_ptr<CredentialStore> store);

    Result<std::optional<std::string>> get_secret(std::string_view account) const;
    // True when the store kept the secret.
    Result<bool> set_secret(std::string_view account, std::string_view secret) const;
    Result<void> delete_secret(std::string_view account) const;

  private:
    std::shared_ptr<CredentialStore> store_;
};

// The process's manager, over an EphemeralCredentialStore.
[[nodiscard]] const KeychainManager& default_keychain();

// Wording of a store failure: texts that already begin "Keyring error: " are kept as they are,
// others are put after `prefix` ("Failed to read secret: ").
[[nodiscard]] std::string keychain_error(std::string_view prefix, const std::string& store_text);

}  // namespace velmoxia::profiles
