/*
 * Copies, moves, duplicates and measures local files and folders through short jobs on the
 * blocking pool, with the coroutines deciding between jobs what comes next. Copy and move share
 * the steps that make the target folder and work out each item's destination; duplicating works
 * out its own. The recursive copy does not itself check whether the destination lies inside the
 * source, so its callers here do that first. Measuring walks the tree with a list of pending
 * folders instead of recursion.
 */
#include "local/copy.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "local/blocking.h"
#include "local/fs.h"
#include "local/paths.h"
#include "util/fs.h"
#include "util/text.h"

namespace velmoxia::sftp {
namespace {

// For messages only: a path need not be valid UTF-8, so the result may differ from the real name
// and must not be used to open anything.
std::string shown(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// Both exist and are the same entry (device and inode, the last component not followed).
asio::awaitable<bool> same_entry(const std::filesystem::path& a, const std::filesystem::path& b) {
    // A destination that does not exist yet gives false, which is the usual case for a new copy.
    // Two hard links to one file share device and inode, so they count as the same entry. A job
    // that throws also ends as false.
    auto ids = co_await blocking_call([&]() -> Result<bool> {
        auto sa = stat_not_following(a);
        auto sb = stat_not_following(b);
        return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
    });
    co_return ids&&* ids;
}

// Whether the folder `target` is `source` or lies below it: with links, "." and ".." resolved when
// both exist, else by their components.
asio::awaitable<bool> inside(const std::filesystem::path& target, const std::filesystem::path& source) {
    // Resolving both sides catches a target reached through a link: with "/a/l" linking to
    // "/a/src/x", the text alone would not show that "/a/l" lies inside "/a/src".
    auto real_target = co_await blocking_call([&] { return canonical_path(target); });
    auto real_source = co_await blocking_call([&] { return canonical_path(source); });
    if (real_target && real_source) co_return is_within(*real_target, *real_source);
    co_return is_within(target, source);
}

// One item ready to be copied or moved; the destination already includes the item's own name, not
// just the target folder.
struct Item {
    std::filesystem::path source;
    std::filesystem::path destination;
};

// Steps shared by copy and move: the target folder made, then each item named, or skipped (nullopt).
asio::awaitable<Result<std::filesystem::path>> prepare_target(const std::string& target_dir) {
    NativePath target = normalize_new_local_path(target_dir);
    if (!path_exists(target.path)) {
        auto made = co_await blocking_call([&] { return create_dir_all(target.path); });
        if (!made) co_return fail(fmt::format("Failed to create destination directory: {}", made.error()));
    }
    co_return std::move(target.path);
}

// Answers nullopt for an item to pass over, so one vanished path does not stop the rest of the
// list. For "/x/a.txt" and the target "/y" the destination is "/y/a.txt".
asio::awaitable<std::optional<Item>> plan_item(const std::string& text, const std::filesystem::path& target) {
    NativePath source = normalize_to_native_path(text);
    if (!path_exists(source.path)) co_return std::nullopt;
    // A path such as "/" has no last component, so there is no name to give the copy.
    const auto name = last_component(source.path);
    if (!name) co_return std::nullopt;
    std::filesystem::path destination = target / *name;
    // The comparison by components comes first because it needs no file-system call; the next
    // check finds the same entry under a different path.
    if (same_components(destination, source.path)) co_return std::nullopt;
    if (co_await same_entry(destination, source.path)) co_return std::nullopt;
    co_return Item{std::move(source.path), std::move(destination)};
}

}  // namespace

// The paths are taken by value so that they stay alive in the coroutine while it is suspended.
// Callers must first make sure that the destination is not inside the source.
asio::awaitable<Result<void>> copy_dir_recursive(std::filesystem::path source,
                                                 std::filesystem::path destination) {
    // Made before the listing is read, so an empty folder is copied too.
    auto made = co_await blocking_call([&] { return create_dir_all(destination); });
    if (!made)
        co_return fail(
            fmt::format("Failed to create directory '{}': {}", bounded(shown(destination)), made.error()));
    auto entries = co_await blocking_call([&] { return read_dir_entries(source); });
    if (!entries)
        co_return fail(
            fmt::format("Failed to read directory '{}': {}", bounded(shown(source)), entries.error()));

    for (const DirEntryName& entry : *entries) {
        std::filesystem::path from = source / entry.name;
        std::filesystem::path to = destination / entry.name;
        // A file is looked at and copied in one job on the blocking pool (a hop costs about 50 us,
        // as much as copying a small file); a folder is answered as such and copied below.
        bool is_folder = false;
        auto copied = co_await blocking_call([&]() -> Result<void> {
            // Links are not followed here, so a link to a folder is not taken for a folder and
            // goes to copy_file_content instead of being descended into.
            auto meta = stat_not_following(from);
            if (!meta)
                return fail(
                    fmt::format("Failed to read metadata for '{}': {}", bounded(shown(from)), meta.error()));
            // Written on a pool thread but read only after the job has been awaited, so the two
            // accesses cannot overlap.
            is_folder = S_ISDIR(meta->st_mode);
            if (is_folder) return {};
            auto content = copy_file_content(from, to);
            if (!content)
                return fail(fmt::format("Failed to copy file '{}': {}", bounded(shown(from)), content.error()));
            return {};
        });
        if (!copied) {
            // Errors from inside the job already name the file and are passed on unchanged. Only a
            // job that threw arrives as the bare cause, so the sentence and path are added here.
            if (copied.error() == kBackgroundTaskFailed)
                co_return fail(fmt::format("Failed to copy file '{}': {}", bounded(shown(from)), copied.error()));
            co_return copied;
        }
        if (is_folder) {
            // Recursion happens between jobs, so no pool thread is held while a subfolder is
            // copied, however deep the tree is.
            auto below = co_await copy_dir_recursive(from, to);
            if (!below) co_return below;
        }
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> copy_local_paths(std::vector<std::string> paths, std::string target_dir) {
    auto target = co_await prepare_target(target_dir);
    // The error is taken out because the two result types differ: a path there, nothing here.
    if (!target) co_return std::move(target).take_error();

    for (const std::string& text : paths) {
        auto item = co_await plan_item(text, *target);
        if (!item) continue;
        auto meta = co_await blocking_call([&] { return stat_not_following(item->source); });
        if (!meta)
            co_return fail(fmt::format("Failed to read metadata for '{}': {}", bounded(text), meta.error()));
        if (S_ISDIR(meta->st_mode)) {
            // Copying "/a/b" into "/a/b/c" would write to "/a/b/c/b", which is part of the tree
            // being read, so the copy would keep meeting its own output. The target folder exists
            // by now, so links in it can be resolved.
            if (co_await inside(*target, item->source)) {
                co_return fail(
                    fmt::format("Cannot copy '{}' into '{}': the target lies inside the folder being copied",
                                bounded(text), bounded(target_dir)));
            }
            auto copied = co_await copy_dir_recursive(item->source, item->destination);
            if (!copied) co_return copied;
        } else {
            auto copied =
                co_await blocking_call([&] { return copy_file_content(item->source, item->destination); });
            if (!copied) {
                co_return fail(fmt::format("Failed to copy file to '{}': {}",
                                           bounded(shown(item->destination)), copied.error()));
            }
        }
    }
    co_return Result<void>{};
}

// Follows the same path as copying, but tries a rename first and copies only when that fails. The
// source is removed only after its copy has succeeded.
asio::awaitable<Result<void>> move_local_paths(std::vector<std::string> paths, std::string target_dir) {
    auto target = co_await prepare_target(target_dir);
    if (!target) co_return std::move(target).take_error();

    for (const std::string& text : paths) {
        auto item = co_await plan_item(text, *target);
        if (!item) continue;
        // The job answers whether the rename worked, not why it failed: a refused rename and a job
        // that threw both lead to the copy below.
        auto renamed = co_await blocking_call(
            [&] { return std::rename(item->source.c_str(), item->destination.c_str()) == 0; });
        if (renamed && *renamed) continue;

        // Another file system, a folder in the way, a missing permission: copy, then remove.
        auto meta = co_await blocking_call([&] { return stat_not_following(item->source); });
        if (!meta)
            co_return fail(fmt::format("Failed to read metadata for '{}': {}", bounded(text), meta.error()));
        if (S_ISDIR(meta->st_mode)) {
            // The rename refuses to put a folder below itself, so that case arrives here too and
            // must be stopped before the copy starts.
            if (co_await inside(*target, item->source)) {
                co_return fail(
                    fmt::format("Cannot move '{}' into '{}': the target lies inside the folder being moved",
                                bounded(text), bounded(target_dir)));
            }
            // A failed copy returns before the removal, so the source tree stays whole and the
            // destination may hold part of it.
            auto copied = co_await copy_dir_recursive(item->source, item->destination);
            if (!copied) co_return copied;
            (void)co_await blocking_call([&] { return remove_tree(item->source); });
        } else {
            auto copied =
                co_await blocking_call([&] { return copy_file_content(item->source, item->destination); });
            if (!copied) {
                co_return fail(fmt::format("Failed to copy file to '{}': {}",
                                           bounded(shown(item->destination)), copied.error()));
            }
            // Nothing was copied when the destination is the source itself: keep the only copy.
            if (*copied) (void)co_await blocking_call([&] { return remove_entry(item->source); });
        }
    }
    co_return Result<void>{};
}

std::string duplicate_name(std::string_view name) {
    // The last dot decides, so "a.tar.gz" becomes "a.tar - Copy.gz".
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return fmt::format("{} - Copy", name);
    return fmt::format("{} - Copy.{}", name.substr(0, dot), name.substr(dot + 1));
}

asio::awaitable<Result<std::string>> duplicate_local_path(std::string path,
                                                          std::optional<std::string> new_name) {
    const NativePath source = normalize_to_native_path(path);
    if (!path_exists(source.path))
        co_return fail(fmt::format("Source path '{}' does not exist", bounded(path)));
    // A path without a parent, such as "/", stands in for its own parent.
    const std::filesystem::path parent = parent_of(source.path).value_or(source.path);

    std::string name;
    // A blank name counts as none. Otherwise the name is used exactly as given, including spaces
    // at its ends; the trimming serves only the test.
    if (new_name && !unicode_trim(*new_name).empty()) {
        name = *new_name;
    } else {
        auto last = last_component(source.path);
        // The name goes into text, so one that is not valid UTF-8, and would change in conversion,
        // is replaced by "file", giving "file - Copy".
        if (!last || utf8_lossy(*last) != *last) last = "file";
        name = duplicate_name(*last);
    }
    const std::filesystem::path destination = parent / name;

    auto meta = co_await blocking_call([&] { return stat_not_following(source.path); });
    if (!meta) co_return fail(fmt::format("Failed to inspect '{}': {}", bounded(path), meta.error()));
    // When the new name leads back to the source itself, nothing is copied and the existing path
    // is the answer.
    if (!(co_await same_entry(destination, source.path))) {
        if (S_ISDIR(meta->st_mode)) {
            // A new name may hold a "/", so the folder that receives the copy need not be the
            // source's parent. For "/a/docs" and the name "docs/new" the holder is "/a/docs",
            // which is the source itself, and the copy is refused.
            const std::filesystem::path holder = parent_of(destination).value_or(destination);
            if (co_await inside(holder, source.path)) {
                co_return fail(
                    fmt::format("Cannot copy '{}' into '{}': the target lies inside the folder being copied",
                                bounded(path), bounded(shown(holder))));
            }
            auto copied = co_await copy_dir_recursive(source.path, destination);
            if (!copied) co_return std::move(copied).take_error();
        } else {
            auto copied = co_await blocking_call([&] { return copy_file_content(source.path, destination); });
            if (!copied) {
                co_return fail(fmt::format("Failed to duplicate file to '{}': {}",
                                           bounded(shown(destination)), copied.error()));
            }
        }
    }
    co_return path_text(destination.native());
}

asio::awaitable<Result<std::uint64_t>> get_local_dir_size(std::string path) {
    const NativePath start = normalize_to_native_path(path);
    if (!path_exists(start.path)) co_return fail(fmt::format("Path '{}' does not exist", bounded(path)));

    // One job on the blocking pool per folder, not per entry: each hop costs about 50 us.
    struct Found {
        // What one job finds in a single folder: the bytes of its direct entries, and the
        // subfolders still to be visited.
        std::uint64_t bytes = 0;
        std::vector<std::filesystem::path> folders;
    };
    // Only the coroutine changes the total and the pending list, between jobs, so neither needs a
    // lock. With a 10-byte file in "/a" and files of 5 and 7 bytes in "/a/b", the first job gives
    // 10 and one folder, the second 12, and the total is 22.
    std::uint64_t total = 0;
    std::vector<std::filesystem::path> folders{start.path};
    while (!folders.empty()) {
        const std::filesystem::path folder = std::move(folders.back());
        folders.pop_back();
        auto found = co_await blocking_call([&] {
            Found here;
            auto entries = read_dir_entries(folder);
            if (!entries) return here;
            for (const DirEntryName& entry : *entries) {
                std::filesystem::path entry_path = folder / entry.name;
                // Links are not followed, so a link back to a parent folder cannot make the walk
                // run in circles.
                auto meta = stat_not_following(entry_path);
                if (!meta) continue;
                if (S_ISDIR(meta->st_mode)) {
                    here.folders.push_back(std::move(entry_path));
                } else {
                    // This is the file's length, not the disk space it takes, and a file with two
                    // hard links in the tree is counted twice.
                    here.bytes += static_cast<std::uint64_t>(meta->st_size);
                }
            }
            return here;
        });
        // A job that threw adds nothing, and the walk goes on with the remaining folders.
        if (!found) continue;
        total += found->bytes;
        for (auto& sub : found->folders) folders.push_back(std::move(sub));
    }
    co_return total;
}

}  // namespace velmoxia::sftp
