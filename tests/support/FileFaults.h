#pragma once

// File-system faults on demand for the tests of the savers and readers: a file size limit that
// makes writes fail part-way (as a full file system does), a child process killed in the middle
// of a save, and a child running as an unprivileged user.

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Corvantis::Testing {

/// While alive, no file this process writes may grow beyond `bytes` (RLIMIT_FSIZE): a write past
/// the limit fails with EFBIG (SIGXFSZ is ignored meanwhile), as a write to a full disk fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

/// Runs `body` in a child process and returns its exit status, or 128 + the signal that ended it.
/// The child leaves with _exit, so nothing of this process's state is torn down twice.
inline int inChildProcess(const std::function<int()> &body) {
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

/// Runs `body` in a child process that is killed by SIGXFSZ, as by SIGKILL, at its first write
/// that takes a file beyond `bytes`; returns what `inChildProcess` returns (128 + SIGXFSZ when
/// the kill came). No core file is written.
inline int killedPastFileSize(rlim_t bytes, const std::function<int()> &body) {
    return inChildProcess([&] {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        return body();
    });
}

/// The unprivileged user the tests switch to when they run as root (file permissions do not
/// hold for root).
constexpr uid_t nobody = 65534;

/// Runs `body` as an unprivileged user: as `nobody` in a child process when this process is
/// root, in this process otherwise. Returns the body's result (or -1 when the switch failed).
inline int asUnprivilegedUser(const std::function<int()> &body) {
    if (geteuid() != 0)
        return body();
    return inChildProcess([&] {
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            return -1;
        return body();
    });
}

/// Makes `file` writable but not readable for the user `asUnprivilegedUser` runs as, in a
/// `folder` that user may write to.
inline void writableButNotReadable(const std::string &folder, const std::string &file) {
    chmod(file.c_str(), 0200);
    if (geteuid() == 0) {
        (void)chown(folder.c_str(), nobody, nobody);
        (void)chown(file.c_str(), nobody, nobody);
    }
}

/// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> folderEntries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *listing = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// The permission bits of a file (following links), or -1 when it cannot be looked at.
inline int permissions(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

} // namespace Corvantis::Testing
