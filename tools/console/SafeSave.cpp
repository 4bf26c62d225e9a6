/*
 * Replaces an existing regular file by writing a temporary file in the same folder and renaming it
 * over the target. The order carries the guarantee: permissions, contents, flush, then rename, so
 * the target's name leads to either the old file or the finished new one. A step that fails
 * between creating the temporary file and renaming it goes through fail, which removes that file.
 */
#include "tools/console/SafeSave.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Corvantis::Console {

namespace {

// Needs just a path, since fsync works on the file and not on what this descriptor wrote; with
// O_DIRECTORY the same code flushes a folder.
bool flush(const std::string &path, int flags, std::string &error) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + " to flush it: " + std::strerror(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        error = "cannot flush " + path + " to disk: " + std::strerror(errno);
    ::close(fd);
    return ok;
}

} // namespace

bool replaceFile(const std::string &target, const std::function<bool(const std::string &path)> &write,
                 std::string &error) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        error = "cannot save " + target + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "cannot save " + target + ": it is not a regular file";
        return false;
    }
    const std::filesystem::path path(target);
    // rename cannot cross file systems, so the temporary file sits beside the target: "rig.json"
    // gives "./.rig.json.saving-XXXXXX".
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    std::string pattern = (std::filesystem::path(folder) / ("." + path.filename().string() + ".saving-XXXXXX")).string();
    // mkstemp fills in the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = "cannot save " + target + ": cannot create a temporary file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    const std::string temporary(name.data());
    // mkstemp gives access to the owner alone, so the target's mode bits are copied over.
    const bool owned = ::fchmod(fd, info.st_mode & 07777) == 0;
    ::close(fd);
    auto fail = [&](const std::string &reason) {
        ::unlink(temporary.c_str());
        error = reason;
        return false;
    };
    if (!owned)
        return fail("cannot save " + target + ": cannot set the permissions of " + temporary + ": " + std::strerror(errno));
    if (!write(temporary))
        return fail("cannot save " + target + ": writing " + temporary + " failed");
    std::string reason;
    // Renaming before this flush could, after a crash, leave the target's name on contents that
    // never reached the disk.
    if (!flush(temporary, O_RDONLY, reason))
        return fail("cannot save " + target + ": " + reason);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail("cannot save " + target + ": cannot rename " + temporary + " over it: " + std::strerror(errno));
    // The rename is durable once the folder is on disk; failing to flush it leaves a whole file.
    flush(folder, O_RDONLY | O_DIRECTORY, reason);
    return true;
}

} // namespace Corvantis::Console
