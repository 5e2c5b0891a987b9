// A throw-away folder tree for file-system tests, removed with everything in it at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmoxia::testing {

// Owns one folder from construction to destruction. Copying is deleted, and with it moving,
// because two owners would both remove the same tree.
class TempTree {
  public:
    // Throws when the folder cannot be made, so a finished object has a real root. `base` lets a
    // test choose another place.
    explicit TempTree(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / "velmoxia-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed in " + base.string());
        root_ = pattern;
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree() {
        std::error_code ec;
        // Folders a test made unreadable or read-only are opened up again first.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // This runs before the iterator steps into the folder, so a folder closed by the test
            // is readable by then. is_directory() follows links, as does chmod(), so without the
            // symlink test a link could change the mode of a folder outside the tree.
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
        }
        std::filesystem::remove_all(root_, ec);
    }

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    // Joining with an absolute path would drop root_, so callers pass relative ones.
    [[nodiscard]] std::filesystem::path path(std::string_view relative) const { return root_ / relative; }
    [[nodiscard]] std::string text(std::string_view relative) const { return path(relative).string(); }

    std::filesystem::path write(std::string_view relative, std::string_view content) const {
        const auto file = path(relative);
        std::filesystem::create_directories(file.parent_path());
        // Replaces earlier content. The stream closes on return, so the caller finds the file
        // written.
        std::ofstream out(file, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return file;
    }
    std::filesystem::path mkdir(std::string_view relative) const {
        const auto dir = path(relative);
        std::filesystem::create_directories(dir);
        return dir;
    }
    std::filesystem::path link(std::string_view target, std::string_view relative) const {
        const auto at = path(relative);
        std::filesystem::create_directories(at.parent_path());
        // The target is stored as given: link("a.txt", "sub/l") points at sub/a.txt, not at a.txt
        // in the root.
        std::filesystem::create_symlink(std::filesystem::path(target), at);
        return at;
    }

  private:
    std::filesystem::path root_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velmoxia::testing
