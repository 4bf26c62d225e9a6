#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dmx/platform/UdpSocket.h"
#include "dmx/protocol/ReplyLimiter.h"

namespace Corvantis::Protocol {

using Platform::SocketAddress;
using Platform::UdpSocket;

/// A small Art-Net node bound to one local IPv4 address: it sends ArtDmx packets for up to four
/// output ports and answers ArtPoll with ArtPollReply.
///
/// Usage follows the node's life: `create` for an address, then names, node type, subnet, the
/// ports and what it receives, `start`, `sendDmx` as often as needed, and destruction (which
/// stops it). Every failing operation returns false and keeps a one-line reason in `lastError()`.
///
/// Sockets. Every socket binds the node's UDP port with SO_REUSEADDR and SO_REUSEPORT, so that
/// several nodes and programs can share the Art-Net port. On Linux a socket bound to a host
/// address receives all unicast to that address ahead of a program bound to 0.0.0.0 (such as
/// OLA or a visualiser on the same host), so what the node binds is a choice (`setReceive`):
/// - `Receive::Broadcast` (the default) leaves the host's unicast Art-Net to other programs. The
///   node receives on the directed broadcast address of the network interface that holds its
///   address, and sends from sockets on its address that are connected to that broadcast
///   address: a connected socket receives only from its peer, and nothing comes from a broadcast
///   address, so these take no datagram from anyone. It answers broadcast polls only. An
///   address whose broadcast address is itself (a /32 without one) hears no polls.
/// - `Receive::BroadcastAndUnicast` also binds the node's address unconnected: the node hears
///   unicast polls (and, later, unicast replies), and every program bound to 0.0.0.0 on the same
///   host stops receiving unicast Art-Net sent to that address.
/// The broadcast address is the interface's own, or address | ~netmask where the interface has
/// none (the loopback interface: 127.0.0.1 gives 127.255.255.255).
///
/// Where packets go. ArtDmx goes to that directed broadcast address on the node's UDP port, so
/// every receiver on the network sees it without discovery; it leaves from the node's address
/// and port. ArtPollReply goes to the address and port the ArtPoll came from.
///
/// Receive side. `start` runs a thread of the node's own that waits on its sockets and answers
/// polls. The thread that calls `sendDmx` (the rig's update thread) never waits for it: the two
/// send on sockets of their own, and the receive thread takes the settings lock only to copy the
/// settings after they changed, never while it receives, logs or sends. The thread reads at most
/// `receivesPerWakeUp` datagrams from each socket before it looks at its stop signal again.
/// A poll is answered when it is a whole ArtPoll (14 bytes at least) of protocol version 14 or
/// later, and, when it is an Art-Net 4 targeted poll (flags bit 5), when its port-address range
/// (bottom to top, inclusive) holds a port-address of a port in use; a targeted poll too short
/// to hold its range is not answered. Replies are limited (`ReplyLimiter`): at most
/// `repliesPerAddressBurst` at once and `repliesPerAddressPerSecond` after that to one poller
/// address, and `repliesTotalBurst` / `repliesTotalPerSecond` in all; polls beyond the limits go
/// unanswered (`receiveCounts`).
///
/// Sequence numbers. Every port counts its ArtDmx packets 1, 2, ... 255, then 1 again (0, which
/// would switch sequencing off for the receiver, is never sent).
///
/// Port addresses are 15 bits: net (0 to 127), subnet (0 to 15) and the port's universe (0 to 15).
///
/// With the verbose flag the node writes its start-up, the polls it answers, the first poll of a
/// run that the reply limits leave unanswered, and its errors (each new error text once, not
/// every repetition) at DEBUG through the logger.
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
    /// What the node receives (see "Sockets" above).
    enum class Receive : int { Broadcast = 0, BroadcastAndUnicast = 1 };

    /// Datagrams read from one socket before the receive thread checks for a stop again.
    static constexpr unsigned int receivesPerWakeUp = 64;
    /// Reply limits: per poller address, and for all pollers together.
    static constexpr double repliesPerAddressBurst = 8;
    static constexpr double repliesPerAddressPerSecond = 2;
    static constexpr double repliesTotalBurst = 64;
    static constexpr double repliesTotalPerSecond = 32;
    /// Poller addresses the reply limits remember at a time.
    static constexpr std::size_t pollerAddressesKept = 1024;

    /// What the receive thread has done since `start`.
    struct ReceiveCounts {
        std::uint64_t datagrams = 0;  ///< read from the sockets
        std::uint64_t polls = 0;      ///< ArtPolls that ask this node for a reply
        std::uint64_t replies = 0;    ///< ArtPollReplies sent
        std::uint64_t limited = 0;    ///< of `polls`, left unanswered by the reply limits
    };

    /// Creates a node for the local IPv4 address `ip` (dotted decimal), using UDP port `udpPort`.
    /// Returns null and the reason in `error` when the text is not an IPv4 address or no local
    /// network interface holds it. Nothing is bound until `start`.
    static std::unique_ptr<ArtNetNode> create(const std::string &ip, bool verbose, std::string &error,
                                              std::uint16_t udpPort = defaultUdpPort);
    /// Stops the node: the receive thread ends and the sockets close.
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
    /// What the node receives; fails once the node is started.
    bool setReceive(Receive receive);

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
    /// What the receive thread has done so far.
    ReceiveCounts receiveCounts() const;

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
    // The receive thread's copy of what its answers depend on.
    struct ReplySettings {
        unsigned int version = 0;
        std::array<std::uint8_t, pollReplyLength> reply{};
        std::array<std::uint16_t, 2 * portCount> portAddresses{};  // of the ports in use
        std::size_t portAddressCount = 0;
    };

    ArtNetNode(std::uint32_t ip, std::uint32_t broadcast, std::array<std::uint8_t, 6> mac, std::string ipText,
               bool verbose, std::uint16_t udpPort);

    bool fail(std::string reason);             // caller holds mutex_
    bool checkPort(unsigned int port, const char *operation);  // caller holds mutex_
    void changed();                            // caller holds mutex_: the reply settings changed
    std::array<std::uint8_t, pollReplyLength> buildPollReply(unsigned int replyCount) const;  // caller holds mutex_
    void receiveLoop();
    void handleDatagram(const std::uint8_t *data, std::size_t length, const SocketAddress &source,
                        ReplySettings &settings, ReplyLimiter &limiter, bool &limiting);
    void receiveFailed(std::string reason);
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
    Receive receive_ = Receive::Broadcast;
    std::string lastError_;
    std::string lastReportedError_;
    bool started_ = false;
    std::array<std::uint8_t, dmxHeaderLength + maxDmxLength> dmxPacket_{};

    // Bumped under mutex_ whenever what a reply says changes; read by the receive thread.
    std::atomic<unsigned int> settingsVersion_{1};
    std::atomic<unsigned int> pollReplies_{0};
    std::atomic<std::uint64_t> datagrams_{0};
    std::atomic<std::uint64_t> polls_{0};
    std::atomic<std::uint64_t> limited_{0};

    const SocketAddress dmxDestination_;
    UdpSocket dmxSocket_;        // sends ArtDmx (the sendDmx side); connected, receives nothing
    UdpSocket replySocket_;      // sends ArtPollReply (the receive thread); receives unicast when asked to
    UdpSocket broadcastSocket_;  // receives broadcast
    int wakePipe_[2] = {-1, -1};
    std::thread receiver_;
};

} // namespace Corvantis::Protocol
