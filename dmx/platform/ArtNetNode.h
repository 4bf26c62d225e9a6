#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dmx/platform/UdpSocket.h"

namespace Corvantis::Platform {

/// A small Art-Net node bound to one local IPv4 address: it sends ArtDmx packets for up to four
/// output ports and answers ArtPoll with ArtPollReply.
///
/// Usage follows the node's life: `create` for an address, then names, node type, subnet and the
/// ports, `start`, `sendDmx` as often as needed, and destruction (which stops it). Every failing
/// operation returns false and keeps a one-line reason in `lastError()`.
///
/// Sockets. `start` binds two UDP sockets with SO_REUSEADDR and SO_REUSEPORT, so that several
/// nodes and programs can share the Art-Net port: one on the node's address (it sends everything
/// and receives unicast polls) and one on the directed broadcast address of the network interface
/// that holds the node's address (it receives broadcast polls). The broadcast address is the
/// interface's own, or address | ~netmask where the interface has none (the loopback interface:
/// 127.0.0.1 gives 127.255.255.255).
///
/// Where packets go. ArtDmx goes to that directed broadcast address on the node's UDP port, so
/// every receiver on the network sees it without discovery. ArtPollReply goes to the address and
/// port the ArtPoll came from.
///
/// Receive side. `start` runs a thread of the node's own that waits on both sockets and answers
/// polls; the thread that calls `sendDmx` (the rig's update thread) never waits for the network.
/// The node's settings are guarded by a mutex shared by both sides, so ports may be configured
/// while the node runs.
///
/// Sequence numbers. Every port counts its ArtDmx packets 1, 2, ... 255, then 1 again (0, which
/// would switch sequencing off for the receiver, is never sent).
///
/// Port addresses are 15 bits: net (0 to 127), subnet (0 to 15) and the port's universe (0 to 15).
///
/// With the verbose flag the node writes its start-up, the polls it answers and its errors (each
/// new error text once, not every repetition) at DEBUG through the logger.
class ArtNetNode {
public:
    /// The Art-Net UDP port.
    static constexpr std::uint16_t defaultUdpPort = 6454;
    /// Ports per node.
    static constexpr unsigned int portCount = 4;
    /// Largest ArtDmx payload.
    static constexpr std::size_t maxDmxLength = 512;
    /// Size of an ArtPollReply packet.
    static constexpr std::size_t pollReplyLength = 239;
    /// Size of the ArtDmx header before the slot data.
    static constexpr std::size_t dmxHeaderLength = 18;
    static constexpr std::size_t shortNameLength = 18;
    static constexpr std::size_t longNameLength = 64;

    /// What the node presents itself as; sent as the ArtPollReply style code.
    enum class NodeType : int { Server = 0, Node = 1, MediaServer = 2, Route = 3, Backup = 4, Raw = 5 };
    /// Port settings bits for `setPortType`.
    static constexpr std::uint8_t enableOutput = 0x80;
    static constexpr std::uint8_t enableInput = 0x40;
    /// Protocol carried by a port (the low bits of the ArtPollReply port type).
    enum class PortData : std::uint8_t { Dmx = 0, Midi = 1, Avab = 2, Cmx = 3, Adb = 4, ArtNet = 5 };
    /// Which side of a port `setPortAddress` sets.
    enum class PortDirection : int { Input = 1, Output = 2 };

    /// Creates a node for the local IPv4 address `ip` (dotted decimal), using UDP port `udpPort`.
    /// Returns null and the reason in `error` when the text is not an IPv4 address or no local
    /// network interface holds it. Nothing is bound until `start`.
    static std::unique_ptr<ArtNetNode> create(const std::string &ip, bool verbose, std::string &error,
                                              std::uint16_t udpPort = defaultUdpPort);
    /// Stops the node: the receive thread ends and both sockets close.
    ~ArtNetNode();
    ArtNetNode(const ArtNetNode &) = delete;
    ArtNetNode &operator=(const ArtNetNode &) = delete;

    /// The name in ArtPollReply; longer texts are cut to 17 characters.
    bool setShortName(const std::string &name);
    /// The long name in ArtPollReply; longer texts are cut to 63 characters.
    bool setLongName(const std::string &name);
    /// What the node presents itself as (the ArtPollReply style code).
    bool setNodeType(NodeType type);
    /// The net of every port address, 0 to 127.
    bool setNetAddress(unsigned int net);
    /// The subnet of every port address, 0 to 15.
    bool setSubnetAddress(unsigned int subnet);
    /// Enables a port (0 to 3) for output and/or input (`enableOutput`, `enableInput`) and sets
    /// what it carries.
    bool setPortType(unsigned int port, std::uint8_t settings, PortData data);
    /// Sets the universe (0 to 15) of one side of a port (0 to 3).
    bool setPortAddress(unsigned int port, PortDirection direction, unsigned int address);

    /// Binds the sockets and starts the receive thread; fails when already started or when a
    /// socket cannot be bound.
    bool start();
    /// True after a successful `start`.
    bool isStarted() const;

    /// Sends `length` slots (1 to 512; an odd length is padded with one zero slot, as ArtDmx
    /// lengths are even) as one ArtDmx packet of an output-enabled port (0 to 3).
    bool sendDmx(unsigned int port, std::size_t length, const std::uint8_t *data);

    /// The reason of the last failure ("" before any).
    std::string lastError() const;

    /// The ArtPollReply the node would send now.
    std::array<std::uint8_t, pollReplyLength> pollReply() const;

    /// The node's address, dotted decimal.
    const std::string &ipAddress() const { return ipText_; }
    /// The directed broadcast address that ArtDmx goes to.
    std::string broadcastAddress() const;
    /// The UDP port the node binds and sends to.
    std::uint16_t udpPort() const { return udpPort_; }

private:
    struct Port {
        std::uint8_t settings = 0;
        PortData data = PortData::Dmx;
        std::uint8_t inputAddress = 0;
        std::uint8_t outputAddress = 0;
        std::uint8_t sequence = 0;
        bool transmitted = false;
    };

    ArtNetNode(std::uint32_t ip, std::uint32_t broadcast, std::array<std::uint8_t, 6> mac, std::string ipText,
               bool verbose, std::uint16_t udpPort);

    bool fail(std::string reason);             // caller holds mutex_
    bool checkPort(unsigned int port, const char *operation);  // caller holds mutex_
    std::array<std::uint8_t, pollReplyLength> buildPollReply() const;  // caller holds mutex_
    void receiveLoop();
    void handleDatagram(const std::uint8_t *data, std::size_t length, const SocketAddress &source);
    void debug(const std::string &message) const;

    const std::uint32_t ip_;
    const std::uint32_t broadcast_;
    const std::array<std::uint8_t, 6> mac_;
    const std::string ipText_;
    const bool verbose_;
    const std::uint16_t udpPort_;

    mutable std::mutex mutex_;
    std::string shortName_;
    std::string longName_;
    NodeType type_ = NodeType::Node;
    std::uint8_t net_ = 0;
    std::uint8_t subnet_ = 0;
    std::array<Port, portCount> ports_{};
    std::string lastError_;
    std::string lastReportedError_;
    unsigned int pollReplies_ = 0;
    bool started_ = false;

    SocketAddress dmxDestination_;
    std::array<std::uint8_t, dmxHeaderLength + maxDmxLength> dmxPacket_{};
    UdpSocket unicast_;
    UdpSocket broadcastSocket_;
    int wakePipe_[2] = {-1, -1};
    std::thread receiver_;
};

} // namespace Corvantis::Platform
