#include "tools/Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Device.h"

namespace Corvantis::Tool {

std::vector<Device *> devicesByChannel(const std::set<Device *> &devices) {
    std::vector<Device *> sorted(devices.begin(), devices.end());
    std::sort(sorted.begin(), sorted.end(), [](Device *a, Device *b) {
        if (a->getChannel() != b->getChannel())
            return a->getChannel() < b->getChannel();
        return a->getId() < b->getId();
    });
    return sorted;
}

void printError(const std::string &message) { std::cerr << "corvantis: error: " << message << "\n"; }

bool checkReadable(const std::string &path, const std::string &what) {
    struct stat info {};
    std::string reason;
    if (::stat(path.c_str(), &info) != 0) {
        reason = errno == ENOENT ? "it does not exist" : std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        reason = "it is a directory";
    } else {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            reason = errno == EACCES ? "permission denied" : std::strerror(errno);
        else
            ::close(fd);
    }
    if (reason.empty())
        return true;
    printError("cannot open " + what + " " + path + ": " + reason);
    return false;
}

} // namespace Corvantis::Tool
