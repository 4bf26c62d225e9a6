#include "core/FileIO.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvantis {

namespace {

using Error = FileStatus::Error;

FileStatus failure(Error error, std::string reason) { return FileStatus{error, std::move(reason)}; }

// The system's words for an error number, in lower case ("input/output error").
std::string systemWords(int number) {
    std::string words = std::error_code(number, std::generic_category()).message();
    if (!words.empty())
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

// The failure an error number of open, stat or rename stands for.
FileStatus fromErrno(int number, Error other, const char *missing = "it does not exist") {
    switch (number) {
    case ENOENT: return failure(Error::NotFound, missing);
    case EACCES:
    case EPERM: return failure(Error::PermissionDenied, "permission denied");
    case EISDIR: return failure(Error::IsDirectory, "it is a directory");
    case ELOOP: return failure(Error::OpenFailed, "too many levels of symbolic links");
    case ENOTDIR: return failure(Error::NotFound, "a part of its path is not a directory");
    case ENOMEM: return failure(Error::OutOfMemory, "there is not enough memory");
    case ENOSPC: return failure(other, "no space is left on the file system");
    case EDQUOT: return failure(other, "the disk quota is exceeded");
    case EFBIG: return failure(other, "it would exceed the file size limit");
    case EROFS: return failure(other, "the file system is read-only");
    default: return failure(other, systemWords(number));
    }
}

// "a character device, not a regular file" for what is neither a regular file nor a directory.
FileStatus notRegular(mode_t mode) {
    const char *kind = S_ISCHR(mode)    ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISFIFO(mode) ? "a pipe"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "a special file";
    return failure(Error::NotRegular, std::string("it is ") + kind + ", not a regular file");
}

std::string sizeWords(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t(1) << 20) && bytes % (std::uint64_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

FileStatus tooLarge(std::uint64_t limit) {
    return failure(Error::TooLarge, "it is larger than the limit of " + sizeWords(limit));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// ---- writing --------------------------------------------------------------------------------------

constexpr const char *temporaryInfix = ".saving";
constexpr std::size_t temporaryDigits = 16;
constexpr int maxLinks = 40;

std::string directoryOf(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool allOf(std::string_view text, int (*test)(int)) {
    for (char c : text)
        if (!test(static_cast<unsigned char>(c)))
            return false;
    return !text.empty();
}

int isDecimal(int c) { return c >= '0' && c <= '9'; }
int isLowerHex(int c) { return isDecimal(c) || (c >= 'a' && c <= 'f'); }

// Whether `entry` is a temporary file of a save of `name`: "<name>.saving-<16 hex digits>", or
// the earlier "<name>.saving<digits>-<digits>".
bool isTemporaryOf(std::string_view entry, std::string_view name) {
    const std::string prefix = std::string(name) + temporaryInfix;
    if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view rest = entry.substr(prefix.size());
    if (rest[0] == '-')
        return rest.size() == temporaryDigits + 1 && allOf(rest.substr(1), isLowerHex);
    std::size_t dash = rest.find('-');
    return dash != std::string_view::npos && allOf(rest.substr(0, dash), isDecimal) &&
           allOf(rest.substr(dash + 1), isDecimal);
}

// Removes the temporary files of earlier saves of `name` in `directory` whose writer is gone: a
// writer holds an exclusive lock on its temporary file until it has renamed it, and the lock ends
// with the writer's process, however it ends.
void removeStaleTemporaries(const std::string &directory, const std::string &name) {
    DIR *listing = ::opendir(directory.c_str());
    if (!listing)
        return;
    std::vector<std::string> candidates;
    while (const dirent *entry = ::readdir(listing)) {
        if (isTemporaryOf(entry->d_name, name))
            candidates.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string &candidate : candidates) {
        const std::string path = directory + "/" + candidate;
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat opened, named;
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // its save is still running
        // Still the file that was locked (not already renamed or replaced).
        if (::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            ::unlink(path.c_str());
    }
}

// A name for a new temporary file: unique within the process by a counter, across processes by
// the process id and the clock (an existing name is detected by O_EXCL and another one tried).
std::string temporaryName(const std::string &target) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t mix = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    mix ^= (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    mix ^= mix >> 31;
    mix *= 0xBF58476D1CE4E5B9ull;
    mix ^= mix >> 29;
    char digits[temporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(mix));
    return target + temporaryInfix + "-" + digits;
}

// Follows symbolic links from `path` to the file a save replaces: fills in `target` and, when it
// exists, its status.
FileStatus resolveTarget(const std::string &path, std::string &target, bool &targetExists, struct stat &status) {
    target = path;
    targetExists = false;
    for (int links = 0;; ++links) {
        if (::lstat(target.c_str(), &status) != 0) {
            if (errno == ENOENT)
                return {}; // a new file (after a dangling link: the file the link names)
            return fromErrno(errno, Error::OpenFailed, "its directory does not exist");
        }
        if (!S_ISLNK(status.st_mode)) {
            targetExists = true;
            if (S_ISDIR(status.st_mode))
                return failure(Error::IsDirectory, "it is a directory");
            if (!S_ISREG(status.st_mode))
                return notRegular(status.st_mode);
            return {};
        }
        if (links == maxLinks)
            return fromErrno(ELOOP, Error::OpenFailed);
        std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0)
            return fromErrno(errno, Error::OpenFailed);
        if (static_cast<std::size_t>(length) >= link.size())
            return failure(Error::OpenFailed, "its symbolic link changed while it was read");
        link.resize(static_cast<std::size_t>(length));
        target = link.empty() || link[0] == '/' ? link : directoryOf(target) + "/" + link;
    }
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Renames `from` over `to`; without `overwrite` only when `to` does not exist, in one step.
int renameInto(const std::string &from, const std::string &to, bool overwrite) {
    if (overwrite)
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace rename: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

} // namespace

// ---- reading --------------------------------------------------------------------------------------

FileStatus readWholeFile(const std::string &path, std::string &text, std::uint64_t limit) {
    // Devices are refused before they are opened: opening some has effects of its own.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return fromErrno(errno, Error::OpenFailed);
    if (S_ISDIR(status.st_mode))
        return failure(Error::IsDirectory, "it is a directory");
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return notRegular(status.st_mode);

    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENXIO && S_ISSOCK(status.st_mode))
            return notRegular(status.st_mode);
        return fromErrno(errno, Error::OpenFailed);
    }
    // The file opened may not be the one looked at (replaced in between): look again.
    if (::fstat(fd.get(), &status) != 0)
        return fromErrno(errno, Error::ReadFailed);
    if (S_ISDIR(status.st_mode))
        return failure(Error::IsDirectory, "it is a directory");
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode))
        return notRegular(status.st_mode);
    const bool sized = S_ISREG(status.st_mode);
    if (sized && static_cast<std::uint64_t>(status.st_size) > limit)
        return tooLarge(limit);

    std::string contents;
    try {
        // A regular file is read into a buffer of its size plus one byte, so that its end shows
        // in the first pass; a file that grows meanwhile, and a pipe, grow the buffer up to the
        // limit and one byte more (which tells that the limit was passed).
        const std::uint64_t ceiling = limit + 1;
        std::uint64_t size = sized ? static_cast<std::uint64_t>(status.st_size) + 1 : std::uint64_t(64) << 10;
        contents.resize(static_cast<std::size_t>(std::min(size, ceiling)));
        std::size_t filled = 0;
        for (;;) {
            if (filled == contents.size()) {
                if (contents.size() >= ceiling)
                    return tooLarge(limit);
                contents.resize(static_cast<std::size_t>(std::min<std::uint64_t>(contents.size() * 2, ceiling)));
            }
            ssize_t got = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return failure(Error::ReadFailed, "reading it failed: " + systemWords(errno));
            if (got == 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        if (filled > limit)
            return tooLarge(limit);
        contents.resize(filled);
    } catch (const std::bad_alloc &) {
        return failure(Error::OutOfMemory, "there is not enough memory to read it");
    } catch (const std::length_error &) {
        return failure(Error::OutOfMemory, "there is not enough memory to read it");
    }
    text = std::move(contents);
    return {};
}

// ---- writing --------------------------------------------------------------------------------------

bool pathExists(const std::string &path) {
    struct stat status;
    return !path.empty() && ::lstat(path.c_str(), &status) == 0;
}

FileStatus writeWholeFile(const std::string &path, std::string_view text, bool overwrite) {
    if (path.empty())
        return failure(Error::NotFound, "the file name is empty");
    if (!overwrite && pathExists(path))
        return failure(Error::Exists, "it already exists");
    std::string target;
    bool targetExists = false;
    struct stat old;
    if (FileStatus resolved = resolveTarget(path, target, targetExists, old); !resolved)
        return resolved;

    const std::string directory = directoryOf(target);
    removeStaleTemporaries(directory, nameOf(target));

    // The temporary file: private while it is written when it replaces a file (whose mode it
    // takes afterwards), the usual mode less the umask when it makes a new one.
    std::string temporary;
    Descriptor fd;
    for (int attempt = 0; fd.get() < 0; ++attempt) {
        temporary = temporaryName(target);
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        targetExists ? 0600 : 0666));
        if (fd.get() < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            return fromErrno(errno, Error::OpenFailed, "its directory does not exist");
        }
        // The lock tells other savers that this file is in use. One of them may have taken the
        // name away between the open and the lock (it found no lock yet): then try another name.
        // Where the file system has no locks, no saver removes anything, so none is needed.
        struct stat opened, named;
        int locked;
        while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked == 0 && (::fstat(fd.get(), &opened) != 0 || ::lstat(temporary.c_str(), &named) != 0 ||
                            named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)) {
            fd.reset();
            if (attempt >= 100)
                return failure(Error::OpenFailed, "its temporary file was taken away");
        }
    }

    auto abandon = [&](FileStatus status) {
        ::unlink(temporary.c_str());
        return status;
    };
    if (targetExists) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Keeps the owner where the caller may (root, or a group of the caller's).
            if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0)
                (void)::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
        }
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0)
            return abandon(fromErrno(errno, Error::WriteFailed));
    }
    if (!writeAll(fd.get(), text) || ::fsync(fd.get()) != 0)
        return abandon(fromErrno(errno, Error::WriteFailed));

    // Renamed while the lock is held, so that no other saver takes the file for a stale one.
    if (int error = renameInto(temporary, target, overwrite)) {
        if (error == EEXIST)
            return abandon(failure(Error::Exists, "it already exists"));
        return abandon(fromErrno(error, Error::WriteFailed));
    }
    fd.close();
    // The rename itself reaches the disk with the directory. The new contents are in place
    // whatever this reports (some file systems cannot sync a directory).
    Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        (void)::fsync(folder.get());
    return {};
}

} // namespace Corvantis
