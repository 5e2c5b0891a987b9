// The benchmark's files: one folder in /tmp owned by the test account (the server works as that
// account, the clients run as root, so both sides can use every file in it), with the sources both
// clients send and fetch and a fresh folder for every run's copies. Sources hold pseudo-random bytes
// so that no layer can shortcut them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace velmoxia::bench {

class BenchTree {
  public:
    static Result<std::unique_ptr<BenchTree>> make(const std::string& user);
    ~BenchTree();  // removes the folder with everything in it
    BenchTree(const BenchTree&) = delete;
    BenchTree& operator=(const BenchTree&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // <root>/big.bin of `size` bytes.
    Result<std::filesystem::path> make_big(std::uint64_t size);
    // <root>/<folder>/ with `count` files of `size` bytes each; answers their names.
    Result<std::vector<std::string>> make_files(const std::string& folder, std::size_t count, std::size_t size);

    // An empty folder <root>/<name> owned by the test account (emptied first when it exists).
    Result<std::filesystem::path> fresh(const std::string& name) const;

  private:
    BenchTree(std::filesystem::path root, uid_t uid, gid_t gid)
        : root_(std::move(root)), uid_(uid), gid_(gid) {}
    void own(const std::filesystem::path& item) const;

    std::filesystem::path root_;
    uid_t uid_;
    gid_t gid_;
};

// Both files exist with the same size and bytes.
Result<void> same_file(const std::filesystem::path& expected, const std::filesystem::path& got);

// Every name is a file in both folders, with the same bytes.
Result<void> same_files(const std::filesystem::path& expected, const std::filesystem::path& got,
                        const std::vector<std::string>& names);

}  // namespace velmoxia::bench
