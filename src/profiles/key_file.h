// The private-key picker's rules: the dialog it asks for, and the exchange of a chosen public key
// for its private twin (users often pick "id_ed25519.pub" when they mean "id_ed25519").
#pragma once

#include <filesystem>
#include <optional>

#include "base/file_dialogs.h"

namespace velmoxia::profiles {

// Title "Select Private Key File (OpenSSH / PuTTY)"; starts in <home>/.ssh when that exists, else in
// the home folder, and without a start folder when no home is known; three filters, every file
// first.
[[nodiscard]] FileDialogRequest key_file_dialog_request(const std::optional<std::filesystem::path>& home);

// The path without its last extension when that extension is "pub" in any letter case and the
// path without it names an existing regular file (links followed); otherwise the path itself.
[[nodiscard]] std::filesystem::path private_key_twin(const std::filesystem::path& chosen);

}  // namespace velmoxia::profiles
