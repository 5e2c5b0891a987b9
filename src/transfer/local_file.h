// The local end of a download: where its bytes go and what is left when it ends.
//
// A fresh download never empties the file it replaces, and nobody else reads the half-written copy.
// It writes into a new file without a name in the target's folder (O_TMPFILE: nothing to find, and
// nothing left behind if the program dies) and, only when every byte is there, gives it the
// target's name: a new file is linked in place, with the mode any new file gets (0666 less the
// umask, or the folder's default ACL); a replacing one gets the old file's permission bits, a hidden
// name beside the target (".<name>.velmoxia-<8 hex digits>.part") and is renamed over it. Where the
// file system has no unnamed files, the temporary is that named file from the start, created
// exclusively with mode 0600, and given its mode (0666 less the umask for a new file) at the end.
// A failed or cancelled download leaves no temporary file; the old file stays as it was.
// A target that is a link to a regular file is replaced where the link leads, the link itself kept.
//
// Targets that a rename must not replace are written in place as before: a device, a FIFO or a
// socket (opened for writing, never removed); a folder gives the operating system's refusal.
//
// A resumed download appends to the existing file in place; a failure or cancellation keeps what it
// had plus what arrived.
//
// All calls block (file-system work): run them on the blocking pool. Causes are the operating
// system's text, "Permission denied (os error 13)".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"
#include "util/unique_fd.h"

namespace velmoxia::sftp {

// True when one of the path's components is "..": such a path can climb out of the folder it seems
// to name (a server's file name "..\.bashrc" becomes "../.bashrc" once separators are normalised).
[[nodiscard]] bool has_parent_segment(const std::filesystem::path& path);

// The process's file-creation mask, read without changing it (umask(2) cannot be read alone and is
// process-wide); 022 when /proc does not tell.
[[nodiscard]] mode_t process_umask();

// How a fresh download's temporary file is made: without a name where the file system allows it
// (`automatic`), or named from the start (what file systems without unnamed files get). Tests also
// ask for the other two ways on their own: named, and unnamed but linked only through /proc (what
// kernels before 6.10 allow).
enum class TemporaryKind { automatic, named, unnamed_through_proc };

class DownloadFile {
  public:
    // A fresh download into `target`.
    [[nodiscard]] static Result<DownloadFile> create(const std::filesystem::path& target);
    [[nodiscard]] static Result<DownloadFile> create(const std::filesystem::path& target, TemporaryKind kind);
    // A resumed download: `target` opened for appending, neither created nor emptied.
    [[nodiscard]] static Result<DownloadFile> append(const std::filesystem::path& target);

    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&& other) noexcept;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    // An open file that was neither kept nor discarded is discarded.
    ~DownloadFile();

    [[nodiscard]] int fd() const { return fd_.get(); }
    // Where the bytes are written now: a named temporary file or the target itself; empty for a file
    // without a name yet.
    [[nodiscard]] const std::filesystem::path& writing_path() const { return writing_; }

    // Every byte is there: the modification time (whole seconds, the access time left alone) when
    // given, then the temporary file's mode and its name or its rename over the target. A failing
    // time or mode is ignored; a failing link or rename leaves no temporary file and is the answer.
    [[nodiscard]] Result<void> keep(std::optional<std::int64_t> modified);
    // The download failed or was cancelled: a temporary file is removed; a file written in place stays.
    void discard();

  private:
    DownloadFile() = default;
    // keep() for a file without a name: linked as the target, or beside it and renamed over it.
    [[nodiscard]] Result<void> give_name();

    UniqueFd fd_;
    std::filesystem::path writing_;
    std::filesystem::path target_;
    // What is being written: the target itself, a named temporary file (writing_), or a file without
    // a name yet.
    enum class Temporary { none, named, unnamed };
    Temporary temporary_ = Temporary::none;
    bool link_through_proc_only_ = false;
    bool replaces_ = false;  // the target was a regular file when the download began
    bool settled_ = true;    // kept, discarded, or moved from
    mode_t final_mode_ = 0;
};

}  // namespace velmoxia::sftp
