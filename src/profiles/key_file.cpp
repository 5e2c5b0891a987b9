/*
 * Describes the private-key file dialog and swaps a chosen public key for its private twin, using
 * stat to see what is on disk.
 */
#include "profiles/key_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace velmoxia::profiles {
namespace {

namespace fs = std::filesystem;

bool is_pub_extension(const fs::path& path) {
    const std::string extension = path.extension().string();  // ".pub"; "" for none or a dot file
    // std::equal reads as many characters of "pub" as follow the dot, so the size must be exactly
    // 4 to stay inside the literal.
    if (extension.size() != 4 || extension[0] != '.') return false;
    return std::equal(extension.begin() + 1, extension.end(), "pub", [](char a, char b) {
        // tolower needs an unsigned char value; a negative char has to be converted first.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

FileDialogRequest key_file_dialog_request(const std::optional<fs::path>& home) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.title = "Select Private Key File (OpenSSH / PuTTY)";
    if (home) {
        struct stat st {};
        const fs::path ssh_dir = *home / ".ssh";
        // stat follows links, so a ".ssh" link that leads nowhere counts as absent and the home
        // folder is used.
        request.start_folder = ::stat(ssh_dir.c_str(), &st) == 0 ? ssh_dir : *home;
    }
    request.filters = {
        {"All SSH Key Files (*.*, id_ed25519, id_rsa, *.pem, *.ppk)", {"*"}},
        {"PEM & Key Files (*.pem, *.key, *.ppk)", {"*.pem", "*.key", "*.ppk"}},
        {"PuTTY Private Keys (*.ppk)", {"*.ppk"}},
    };
    return request;
}

fs::path private_key_twin(const fs::path& chosen) {
    if (!is_pub_extension(chosen)) return chosen;
    fs::path twin = chosen;
    // Only the last extension goes: "work.key.PUB" gives "work.key".
    twin.replace_extension();
    struct stat st {};
    if (::stat(twin.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return twin;
    return chosen;
}

}  // namespace velmoxia::profiles
