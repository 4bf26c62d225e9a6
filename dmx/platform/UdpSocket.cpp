/*
 * Wraps one POSIX datagram descriptor, with each operation a thin call to the system. A failing
 * system call normally goes through fail, which stores errno for lastError and lastErrorText and
 * yields the false that the caller returns. The descriptor is -1 while closed, and calls on it
 * then fail with EBADF. A typical order is open, the options, bind, then connect or the sends and
 * receives.
 */
#include "dmx/platform/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Corvantis::Platform {

std::string systemErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

UdpSocket::~UdpSocket() { close(); }

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
UdpSocket::UdpSocket(UdpSocket &&other) noexcept : fd_(std::exchange(other.fd_, -1)), lastError_(other.lastError_) {}

UdpSocket &UdpSocket::operator=(UdpSocket &&other) noexcept {
    // Without this test a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        lastError_ = other.lastError_;
    }
    return *this;
}

bool UdpSocket::startup() { return true; }

// The host may be a name, so this can block on a name lookup. One host can give several addresses,
// IPv4 and IPv6 mixed, in the resolver's order.
std::vector<SocketAddress> UdpSocket::resolve(const std::string &host, int port, std::string &error) {
    std::vector<SocketAddress> result;
    if (port < 1 || port > 65535) {
        error = gai_strerror(EAI_SERVICE);
        return result;
    }
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = 0;
    addrinfo *list = nullptr;
    int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (status != 0) {
        // EAI_SYSTEM says only that a system call failed; the actual reason is in errno.
        error = status == EAI_SYSTEM ? systemErrorText(errno) : gai_strerror(status);
        return result;
    }
    for (const addrinfo *entry = list; entry != nullptr; entry = entry->ai_next) {
        // An address larger than the storage would overrun it in the copy below, so it is left
        // out.
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        address.family = entry->ai_family;
        address.socketType = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        result.push_back(address);
    }
    // The results are full copies, so nothing returned points into the freed list.
    freeaddrinfo(list);
    return result;
}

SocketAddress UdpSocket::ipv4(std::uint32_t addressHostOrder, std::uint16_t port) {
    return ipv4Address(addressHostOrder, port);
}

// Has to run directly after the failing call, before another call can change errno. Returning
// false lets callers write "succeeded || fail()".
bool UdpSocket::fail() {
    lastError_ = errno;
    return false;
}

bool UdpSocket::open(int family, int socketType, int protocol) {
    close();
    // Close-on-exec is set in the same call, so a program started from another thread cannot
    // inherit the descriptor in between.
    fd_ = ::socket(family, socketType | SOCK_CLOEXEC, protocol);
    return fd_ >= 0 || fail();
}

void UdpSocket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool UdpSocket::setReuse() {
    int on = 1;
    // Both options matter only for a later bind, so this belongs between open and bind.
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail();
    return setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 || fail();
}

bool UdpSocket::setBroadcast() {
    int on = 1;
    return setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 || fail();
}

bool UdpSocket::setMulticastInterface(std::uint32_t addressHostOrder) {
    in_addr address{};
    address.s_addr = htonl(addressHostOrder);
    return setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) == 0 || fail();
}

bool UdpSocket::setBlocking(bool blocking) {
    // The present flags are read first, so that changing O_NONBLOCK leaves the other ones as they
    // are.
    int flags = fcntl(fd_, F_GETFL, 0);
    if (flags < 0)
        return fail();
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd_, F_SETFL, flags) == 0 || fail();
}

bool UdpSocket::bind(const SocketAddress &address) {
    return ::bind(fd_, reinterpret_cast<const sockaddr *>(&address.address), address.length) == 0 || fail();
}

bool UdpSocket::connect(const SocketAddress &address) {
    return ::connect(fd_, reinterpret_cast<const sockaddr *>(&address.address), address.length) == 0 || fail();
}

bool UdpSocket::send(const void *data, std::size_t length) {
    // MSG_NOSIGNAL turns a possible SIGPIPE into an ordinary error return.
    ssize_t sent = ::send(fd_, data, length, MSG_NOSIGNAL);
    if (sent < 0)
        return fail();
    return static_cast<std::size_t>(sent) == length;
}

bool UdpSocket::sendTo(const void *data, std::size_t length, const SocketAddress &destination) {
    ssize_t sent = ::sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&destination.address),
                            destination.length);
    if (sent < 0)
        return fail();
    return static_cast<std::size_t>(sent) == length;
}

// MSG_DONTWAIT keeps this from waiting even on a socket in blocking mode; an empty queue then
// shows as -1 with EAGAIN in lastError. A result of 0 is a real, empty datagram, so callers have
// to test for below 0. The part of a datagram beyond the capacity is discarded.
long UdpSocket::receiveFrom(void *buffer, std::size_t capacity, SocketAddress &source) {
    source = SocketAddress{};
    // Goes in as the room available and comes back as the size of the sender's address.
    socklen_t length = sizeof source.address;
    ssize_t received =
        ::recvfrom(fd_, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&source.address), &length);
    if (received < 0) {
        lastError_ = errno;
        return -1;
    }
    source.length = length;
    source.family = source.address.ss_family;
    source.socketType = SOCK_DGRAM;
    return static_cast<long>(received);
}

// After binding port 0 this is how to learn the chosen port, which stands in network order inside
// the address.
bool UdpSocket::localAddress(SocketAddress &address) const {
    address = SocketAddress{};
    socklen_t length = sizeof address.address;
    if (getsockname(fd_, reinterpret_cast<sockaddr *>(&address.address), &length) != 0)
        return false;
    address.length = length;
    address.family = address.address.ss_family;
    address.socketType = SOCK_DGRAM;
    return true;
}

std::string UdpSocket::lastErrorText() const { return systemErrorText(lastError_); }

} // namespace Corvantis::Platform
