#include "support/UdpReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Corvantis::Testing {

namespace {

bool loopbackAddress(const std::string &text, in_addr &address) {
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

} // namespace

UdpReceiver::UdpReceiver(const std::string &address, std::uint16_t port, bool reuse) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // Any loopback address, every address (0.0.0.0) as another Art-Net program on the host binds,
    // or an address of a namespace pair's private network (10.231.0.0/24, NetNamespacePair.h),
    // which exists only inside the pair's namespaces.
    const bool pairAddress =
        inet_pton(AF_INET, address.c_str(), &local.sin_addr) == 1 && (ntohl(local.sin_addr.s_addr) >> 8) == 0x0AE700;
    if (!pairAddress && !loopbackAddress(address, local.sin_addr) && address != "0.0.0.0")
        return;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    int on = 1;
    if (reuse) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    }
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = ntohs(local.sin_port);
}

UdpReceiver::~UdpReceiver() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<UdpReceiver::Datagram> UdpReceiver::receive(std::chrono::milliseconds timeout) {
    if (fd_ < 0)
        return std::nullopt;
    pollfd watch{fd_, POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    std::vector<std::uint8_t> buffer(65536);
    sockaddr_in source{};
    socklen_t length = sizeof source;
    ssize_t received =
        ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&source), &length);
    if (received < 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(received));
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
    return Datagram{std::move(buffer), text, ntohs(source.sin_port)};
}

std::vector<UdpReceiver::Datagram> UdpReceiver::drain(std::chrono::milliseconds quiet) {
    std::vector<Datagram> result;
    while (auto datagram = receive(quiet))
        result.push_back(std::move(*datagram));
    return result;
}

bool UdpReceiver::sendTo(const std::string &address, std::uint16_t port, const std::vector<std::uint8_t> &data) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    // Tests talk to this machine only.
    if (fd_ < 0 || !loopbackAddress(address, destination.sin_addr))
        return false;
    return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&destination), sizeof destination) ==
           static_cast<ssize_t>(data.size());
}

} // namespace Corvantis::Testing
