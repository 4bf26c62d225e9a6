/*
 * Gives the process its own network namespace, then switches on the loopback interface inside it.
 * The socket must be opened after the namespace is entered, because it acts on the namespace it
 * was created in.
 */
#include "PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Corvantis {
namespace Tools {

bool enterPrivateNetwork(std::string &error) {
    if (unshare(CLONE_NEWNET) != 0) {
        error = std::string("cannot create a network namespace (") + std::strerror(errno) + "); run it as root";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    // Reads the current flags first, so setting IFF_UP preserves the others.
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (!up)
        error = std::string("cannot bring the namespace's loopback interface up (") + std::strerror(errno) + ")";
    if (fd >= 0)
        ::close(fd);
    return up;
}

} // namespace Tools
} // namespace Corvantis
