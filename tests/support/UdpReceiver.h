#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Corvantis::Testing {

/// A UDP socket on a loopback address for tests, written directly on the POSIX socket calls so
/// that it shares no code with the library's own socket layer.
///
/// It binds with SO_REUSEADDR and SO_REUSEPORT (so it can listen beside the sockets under test
/// and beside other test processes) and can also send, for example a request to a node.
class UdpReceiver {
public:
    struct Datagram {
        std::vector<std::uint8_t> data;
        std::string sourceAddress;
        std::uint16_t sourcePort = 0;
    };

    /// Binds `address` (a loopback address, an address of a namespace pair's network 10.231.0.0/24,
    /// or 0.0.0.0: every address, as a program sharing the host's Art-Net port does) and `port`; port 0 lets the system
    /// choose a free one (see `port()`). `reuse` false binds exclusively, which makes later binds of the same port
    /// fail.
    explicit UdpReceiver(const std::string &address = "127.0.0.1", std::uint16_t port = 0, bool reuse = true);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver &) = delete;
    UdpReceiver &operator=(const UdpReceiver &) = delete;

    /// True when the socket is bound.
    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

    /// The next datagram, or nothing when none arrives within `timeout`.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    /// Every datagram that arrives until none has come for `quiet`.
    std::vector<Datagram> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(150));

    /// Sends one datagram to a loopback `address` and `port`.
    bool sendTo(const std::string &address, std::uint16_t port, const std::vector<std::uint8_t> &data);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace Corvantis::Testing
