#pragma once

// Reading and writing whole files: the one place where the rig file, the show file and the tool
// meet the file system.

#include <cstdint>
#include <string>
#include <string_view>

namespace Corvantis {

/// The most a file read by `readWholeFile` may hold by default: 256 MiB. A rig of 100,000
/// devices is about 50 MB of text, so no real rig or show comes near it; a larger file, or a
/// stream that goes on past it (/dev/zero, a runaway pipe), is refused instead of being read
/// until memory runs out.
inline constexpr std::uint64_t maxReadSize = std::uint64_t(256) << 20;

/// The outcome of `readWholeFile` or `writeWholeFile`: `ok()`, or the kind of failure and its
/// reason in words ("it does not exist", "permission denied", "it is a directory", ...), written
/// to follow "<file>: " or "cannot read <file>: " in a message.
struct FileStatus {
    enum class Error {
        None,
        NotFound,         ///< the file (when reading) or its directory (when writing) is missing
        PermissionDenied, ///< the system refused access
        IsDirectory,      ///< the path names a directory
        NotRegular,       ///< a device, socket or other file that is not read or replaced
        TooLarge,         ///< larger than the read limit
        Exists,           ///< writing without overwriting, and the path exists
        OutOfMemory,      ///< no memory for the contents
        OpenFailed,       ///< opening or creating failed for another reason (see `reason`)
        ReadFailed,       ///< reading failed after the file was opened
        WriteFailed,      ///< writing, syncing or renaming into place failed (no space, ...)
    };

    Error error = Error::None;
    std::string reason;

    bool ok() const { return error == Error::None; }
    explicit operator bool() const { return ok(); }
};

/// Reads the whole file at `path` into `text` (replaced only on success), as raw bytes.
///
/// A regular file larger than `limit` bytes is refused before it is read. A pipe or socket (a
/// shell's `/dev/stdin` fed by `cat`), which cannot be sized, is read with the limit enforced
/// while reading. Character and block devices are refused without being opened: they have no
/// end (/dev/zero) or are not documents. Opening a named pipe waits for a writer, as any reader
/// of it does. A failed allocation is reported as `OutOfMemory`, never thrown. Thread-safe.
FileStatus readWholeFile(const std::string &path, std::string &text, std::uint64_t limit = maxReadSize);

/// Whether the name `path` is present in its directory (a symbolic link counts, even one whose
/// target is missing; a file counts whatever its permissions). This is the existence that
/// `writeWholeFile` without `overwrite` refuses; an error other than "not found" while looking
/// (a directory that cannot be searched) counts as not present, and the save then reports it.
bool pathExists(const std::string &path);

/// Replaces the contents of the file at `path` with `text` so that the file holds either its old
/// contents or the whole new text, whatever happens during the save (a crash, SIGKILL, a full
/// file system, a power cut once the call has returned true):
///
/// - The text goes to a temporary file beside the target, "<name>.saving-<16 hex digits>", which
///   is flushed to the disk (fsync) and renamed over the target; the directory is synced after
///   the rename. A failed save removes its temporary file and leaves the target untouched.
/// - A symbolic link is followed (up to 40 links): the file it points to is replaced and the link
///   stays a link. A loop of links is refused (`OpenFailed`, "too many levels of symbolic links").
/// - An existing target keeps its permission bits (and, where the caller may set it, its owner
///   and group); a new file gets 0666 less the process's umask, as any newly created file does.
///   The replaced file is a new inode: hard links to the old one keep the old contents.
/// - A target that exists and is not a regular file (a directory, a device, a pipe) is refused.
/// - Without `overwrite`, an existing path (a file of any permissions, or a symbolic link, even
///   one whose target is missing) is refused with `Exists`; the check and the rename are one
///   atomic step where the file system supports it.
/// - Temporary files of this naming (and of the earlier "<name>.saving<n>-<n>") left beside the
///   target by a save that was killed are removed; one whose save is still running (its writer
///   holds a lock on it) is kept.
///
/// Thread-safe; concurrent saves to one target end with one of the texts whole.
FileStatus writeWholeFile(const std::string &path, std::string_view text, bool overwrite);

} // namespace Corvantis
