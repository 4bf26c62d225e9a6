#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dmx/platform/DatagramSocket.h"
#include "dmx/platform/NetworkInterface.h"
#include "dmx/platform/SharedReceiver.h"
#include "dmx/platform/SocketAddress.h"
#include "dmx/protocol/ReplyLimiter.h"

namespace Corvantis::Protocol {

using Platform::SocketAddress;

/// An Art-Net node bound to one local IPv4 address: it sends ArtDmx for its output port-addresses,
/// answers ArtPoll with ArtPollReply, and, as a controller does, polls the network itself to find
/// the nodes that output its port-addresses and sends their ArtDmx to them by unicast.
///
/// Usage follows the node's life: `create` for an address (or the constructor, with sockets of
/// the caller's own), then names, node type, the ports and what it receives, `start`, `sendDmx`
/// (or `send`) as often as needed with `endPass` after each pass, and destruction (which stops it).
/// Failing settings return false and keep a one-line reason in `lastError()`; sends report what
/// they handed to the network in an `Outcome`.
///
/// Ports and port-addresses. A port-address has 15 bits: net (bits 14-8), sub-net (bits 7-4) and
/// universe (bits 3-0). The node's ports come in blocks of four that share net and sub-net; each
/// block is announced in an ArtPollReply of its own with its bind index (1 for the first block,
/// the root, then 2, 3, ... in the order the blocks were made; bind indexes are one byte, so the
/// 255th block and every later one carry 255). The per-port settings (`setNetAddress`,
/// `setPortType`, `setPortAddress`, `sendDmx` by port index) act on the root block. `addOutput`
/// places any port-address: port-address a goes to port a & 3 of a block for the four
/// port-addresses from a & ~3, the root when its net and sub-net match and that port is free,
/// otherwise the first later block that fits, or a new one. So port-addresses 0 to 3 are ports
/// 0 to 3 of the root, as a four-port node has them.
///
/// Sockets. Every socket binds the node's UDP port with SO_REUSEADDR and SO_REUSEPORT, so that
/// several nodes and programs can share the Art-Net port. On Linux a socket bound to a host
/// address receives all unicast to that address ahead of a program bound to 0.0.0.0 (such as
/// OLA or a visualiser on the same host), so what the node binds is a choice (`setReceive`):
/// - `Receive::Broadcast` (the default) leaves the host's unicast Art-Net to other programs. The
///   node receives on the directed broadcast address of the network interface that holds its
///   address, and sends from sockets on its address that are connected to that broadcast
///   address: a connected socket receives only from its peer, and nothing comes from a broadcast
///   address, so these take no datagram from anyone. It answers broadcast polls only, and hears
///   the poll replies that nodes broadcast (OLA broadcasts its replies; nodes that answer only
///   by unicast are not heard).
/// - `Receive::BroadcastAndUnicast` also listens on the node's address: the node hears unicast
///   polls and unicast replies, and every program bound to 0.0.0.0 on the same host stops
///   receiving unicast Art-Net sent to that address.
/// Listening goes through `Platform::SharedReceiver`: all nodes of the process on one address
/// share one socket and thread for it, so a datagram is read once however many nodes listen.
///
/// Where ArtDmx goes. Discovery: `endPass` sends an ArtPoll to the directed broadcast address
/// every `pollInterval` (the first at the first pass). Every ArtPollReply heard is kept with the
/// port-addresses of its output ports (port type bit 7), by the replying node's address and bind
/// index; a node not heard for `nodeTimeout` is forgotten. Replies of Corvantis nodes (their node
/// report says "Corvantis node running") are not kept: they list what they send as outputs. At
/// the end of a pass the node takes the nodes found as its unicast targets for the next pass:
/// ArtDmx of a port-address that found nodes output goes to each of them by unicast (their
/// address, on the node's UDP port); ArtDmx of any other port-address, and every ArtDmx while
/// no node output it, goes to the directed broadcast address, so a receiver that does not
/// answer polls still gets it. `setAlwaysBroadcast(true)` sends every ArtDmx by broadcast.
/// ArtDmx leaves from the node's address and port. A send refused with ECONNREFUSED is tried once
/// more: a connected socket reports an earlier datagram's ICMP error on the next send, which did
/// not leave then (only an address without a broadcast address of its own sends to a unicast
/// address it is connected to).
///
/// Announcing. At the end of a pass after `addOutput` added port-addresses, the node broadcasts its
/// ArtPollReplies unasked (one per block in use, the root's always), so that controllers and
/// monitors see its new universes without waiting for their next poll (OLA lists a node from
/// such a reply).
///
/// ArtSync (`setSync(true)`): a pass that sent ArtDmx ends with one ArtSync to the directed
/// broadcast address, so that receivers output all universes of the pass together.
///
/// Receive side. The receiver's thread hands each datagram to `receive`; the thread that sends
/// (the rig's update thread) never waits for it: the two send on sockets of their own, and the
/// receive side takes the settings lock only to copy the settings after they changed, never while
/// it logs or sends. A poll is answered when it is a whole ArtPoll (14 bytes at least) of
/// protocol version 14 or later, with one ArtPollReply per block in use (the root's always); an
/// Art-Net 4 targeted poll (flags bit 5) only by the blocks with a port-address in use within its
/// range (bottom to top, inclusive), and not at all when it is too short to hold the range.
/// Replies are limited per poll (`ReplyLimiter`): at most `repliesPerAddressBurst` polls at once
/// and `repliesPerAddressPerSecond` after that from one poller address, and `repliesTotalBurst` /
/// `repliesTotalPerSecond` in all; polls beyond the limits go unanswered (`receiveCounts`).
///
/// ArtPollReply fields: SwIn and SwOut carry the sub-net in their high nibble and the port's
/// universe in the low one (as OLA reads them); Status 2 says 15-bit port-addresses.
///
/// Sequence numbers. Every port counts its ArtDmx packets 1, 2, ... 255, then 1 again (0, which
/// would switch sequencing off for the receiver, is never sent).
///
/// With the verbose flag the node writes its start-up, the polls it answers, the first poll of a
/// run that the reply limits leave unanswered, the nodes it finds and forgets, and its errors
/// (each new error text once, not every repetition) at DEBUG through the logger.
class ArtNetNode {
public:
    /// The Art-Net UDP port.
    static constexpr std::uint16_t defaultUdpPort = 6454;
    /// Ports per block (one ArtPollReply).
    static constexpr unsigned int portCount = 4;
    /// The largest port-address (15 bits).
    static constexpr unsigned int highestPortAddress = 0x7FFF;
    /// Largest ArtDmx payload.
    static constexpr std::size_t maxDmxLength = 512;
    /// Sizes of the packets the node sends.
    static constexpr std::size_t pollReplyLength = 239;
    static constexpr std::size_t pollLength = 14;
    static constexpr std::size_t syncLength = 14;
    /// Size of the ArtDmx header before the slot data.
    static constexpr std::size_t dmxHeaderLength = 18;
    static constexpr std::size_t shortNameLength = 18;
    static constexpr std::size_t longNameLength = 64;
    /// The shortest ArtPollReply read (through the SwOut field).
    static constexpr std::size_t shortestPollReply = 194;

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

    /// Reply limits: per poller address, and for all pollers together (in polls answered).
    static constexpr double repliesPerAddressBurst = 8;
    static constexpr double repliesPerAddressPerSecond = 2;
    static constexpr double repliesTotalBurst = 64;
    static constexpr double repliesTotalPerSecond = 32;
    /// Poller addresses the reply limits remember at a time.
    static constexpr std::size_t pollerAddressesKept = 1024;
    /// Datagrams the receiver reads before it checks for a stop again.
    static constexpr unsigned int receivesPerWakeUp = Platform::SharedReceiver::receivesPerWakeUp;

    using Clock = std::chrono::steady_clock;
    /// Discovery: an ArtPoll this often, and nodes not heard this long are forgotten.
    static constexpr std::chrono::milliseconds pollInterval{3000};
    static constexpr std::chrono::milliseconds nodeTimeout{10000};
    /// Replying nodes (address and bind index) kept at a time; further ones are not kept.
    static constexpr std::size_t nodesKept = 1024;

    /// What the receive side has done since `start`.
    struct ReceiveCounts {
        std::uint64_t datagrams = 0;   ///< handed to the node
        std::uint64_t polls = 0;       ///< ArtPolls that ask this node for a reply
        std::uint64_t replies = 0;     ///< ArtPollReplies sent
        std::uint64_t limited = 0;     ///< of `polls`, left unanswered by the reply limits
        std::uint64_t pollReplies = 0; ///< ArtPollReplies of other nodes read
    };

    /// What one operation handed to the network: datagrams accepted and refused, and the reason
    /// of the last refusal.
    struct Outcome {
        std::uint32_t sent = 0;
        std::uint32_t failed = 0;
        std::string error;
        void add(const Outcome &other);
    };

    /// A node found by discovery: its address (host order), bind index and the port-addresses
    /// its reply lists as outputs.
    struct FoundNode {
        std::uint32_t address = 0;
        std::uint8_t bindIndex = 0;
        std::vector<std::uint16_t> outputs;
        bool operator==(const FoundNode &other) const {
            return address == other.address && bindIndex == other.bindIndex && outputs == other.outputs;
        }
    };

    /// The sockets the node sends from: ArtDmx, ArtPoll and ArtSync (the sending thread) and
    /// ArtPollReply (the receive side).
    struct Sockets {
        std::unique_ptr<Platform::DatagramSocket> dmx;
        std::unique_ptr<Platform::DatagramSocket> reply;
    };
    /// How the node listens on an address and port; `create` gives `Platform::SharedReceiver`.
    using Listen = std::function<std::unique_ptr<Platform::SharedReceiver::Subscription>(
        std::uint32_t address, std::uint16_t port, Platform::SharedReceiver::Handler handler, std::string &error)>;

    /// Creates a node for the local IPv4 address `ip` (dotted decimal), using UDP port `udpPort`,
    /// with POSIX sockets, listening through the shared receiver. Returns null and the reason in
    /// `error` when the text is not an IPv4 address or no local network interface holds it.
    /// Nothing is bound until `start`.
    static std::unique_ptr<ArtNetNode> create(const std::string &ip, bool verbose, std::string &error,
                                              std::uint16_t udpPort = defaultUdpPort);
    /// A node on the interface `local` that sends through `sockets` and listens through `listen`;
    /// without `listen` it hears only what is handed to `receive`.
    ArtNetNode(const Platform::Ipv4Interface &local, bool verbose, std::uint16_t udpPort, Sockets sockets,
               Listen listen = {});
    /// Stops the node: it stops listening (waiting for a datagram being handled) and the sockets
    /// close.
    ~ArtNetNode();
    ArtNetNode(const ArtNetNode &) = delete;
    ArtNetNode &operator=(const ArtNetNode &) = delete;

    /// The name in ArtPollReply; longer texts are cut to 17 characters.
    bool setShortName(const std::string &name);
    /// The long name in ArtPollReply; longer texts are cut to 63 characters.
    bool setLongName(const std::string &name);
    /// What the node presents itself as (the ArtPollReply style code).
    bool setNodeType(NodeType type);
    /// The net of the root block, 0 to 127.
    bool setNetAddress(unsigned int net);
    /// The sub-net of the root block, 0 to 15.
    bool setSubnetAddress(unsigned int subnet);
    /// Enables a port (0 to 3) of the root block for output and/or input (`enableOutput`,
    /// `enableInput`) and sets what it carries.
    bool setPortType(unsigned int port, std::uint8_t settings, PortData data);
    /// Sets the universe (0 to 15) of one side of a port (0 to 3) of the root block.
    bool setPortAddress(unsigned int port, PortDirection direction, unsigned int address);
    /// Makes port-address `portAddress` (0 to 32767) a DMX output (see "Ports and port-addresses");
    /// true also when it is one already.
    bool addOutput(unsigned int portAddress);
    /// What the node receives; fails once the node is started.
    bool setReceive(Receive receive);
    /// Every ArtDmx by broadcast, discovery or not (false by default).
    void setAlwaysBroadcast(bool always);
    /// An ArtSync at the end of every pass that sent ArtDmx (false by default).
    void setSync(bool sync);

    /// Opens and binds the sockets and starts listening; fails when already started or when a
    /// socket cannot be bound.
    bool start();
    /// True after a successful `start`.
    bool isStarted() const;

    /// Sends `length` slots (1 to 512; an odd length is padded with one zero slot, as ArtDmx
    /// lengths are even) as ArtDmx of an output-enabled port (0 to 3) of the root block; false
    /// (with the reason) when refused or when a datagram was not sent.
    bool sendDmx(unsigned int port, std::size_t length, const std::uint8_t *data);
    /// The same for output port-address `portAddress` (made an output by `addOutput`); a refusal
    /// counts as one failed datagram.
    Outcome send(unsigned int portAddress, std::size_t length, const std::uint8_t *data);
    /// Ends a pass at `now`: the ArtSync, the announcement of new outputs, the ArtPoll when due,
    /// forgetting silent nodes and taking the nodes found as the unicast targets of the next pass,
    /// in that order. Nothing before `start`.
    Outcome endPass(Clock::time_point now);

    /// Hands the node one datagram that arrived from `source` at `now` (what the listening
    /// thread does; tests call it directly).
    void receive(const std::uint8_t *data, std::size_t length, const SocketAddress &source,
                 Clock::time_point now = Clock::now());

    /// The reason of the last failure ("" before any).
    std::string lastError() const;

    /// The root block's ArtPollReply as the node would send it now.
    std::array<std::uint8_t, pollReplyLength> pollReply() const;
    /// Every ArtPollReply an untargeted poll would get now, in bind-index order.
    std::vector<std::array<std::uint8_t, pollReplyLength>> pollReplies() const;
    /// What the receive side has done so far.
    ReceiveCounts receiveCounts() const;
    /// The output port-addresses, ascending. Any thread.
    std::vector<std::uint16_t> outputs() const;
    /// The nodes found and not forgotten, by address and bind index. Any thread.
    std::vector<FoundNode> foundNodes() const;
    /// Where ArtDmx of `portAddress` goes in the current pass: the unicast targets, empty for
    /// broadcast. Any thread.
    std::vector<std::uint32_t> unicastTargets(unsigned int portAddress) const;

    /// The node's address, dotted decimal.
    const std::string &ipAddress() const { return ipText_; }
    /// The directed broadcast address that ArtDmx (without unicast targets), ArtPoll and ArtSync
    /// go to.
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
    struct Block {
        std::uint8_t net = 0;
        std::uint8_t subnet = 0;
        std::array<Port, portCount> ports{};
    };
    // The receive side's copy of what its answers depend on.
    struct ReplySettings {
        unsigned int version = 0;
        struct Reply {
            std::array<std::uint8_t, pollReplyLength> bytes{};
            std::vector<std::uint16_t> portAddresses; // of the block's ports in use
        };
        std::vector<Reply> replies;
    };
    struct Heard {
        FoundNode node;
        Clock::time_point at;
    };

    bool fail(std::string reason);                            // caller holds mutex_
    bool checkPort(unsigned int port, const char *operation); // caller holds mutex_
    void changed();                                           // caller holds mutex_
    std::array<std::uint8_t, pollReplyLength> buildPollReply(std::size_t block, unsigned int replyCount) const;
    bool blockInUse(std::size_t block) const; // caller holds mutex_
    Outcome sendOn(std::size_t block, unsigned int port, std::size_t length, const std::uint8_t *data);
    bool sendDatagram(const std::uint8_t *bytes, std::size_t length, const SocketAddress &to, const char *what,
                      Outcome &outcome); // caller holds mutex_
    void answerPoll(const std::uint8_t *data, std::size_t length, const SocketAddress &source,
                    Clock::time_point now); // caller holds receiveMutex_
    void readPollReply(const std::uint8_t *data, std::size_t length, const SocketAddress &source,
                       Clock::time_point now);
    void receiveFailed(std::string reason);
    void debug(const std::string &message) const;

    const std::uint32_t ip_;
    const std::uint32_t broadcast_;
    const std::array<std::uint8_t, 6> mac_;
    const std::string ipText_;
    const bool verbose_;
    const std::uint16_t udpPort_;
    const SocketAddress broadcastDestination_;
    const Listen listen_;

    // Settings and the sending side.
    mutable std::mutex mutex_;
    std::string shortName_;
    std::string longName_;
    NodeType type_ = NodeType::Node;
    std::vector<Block> blocks_{1};
    std::vector<std::uint32_t> placement_; // by port-address: block * portCount + port + 1; 0: none
    Receive receive_ = Receive::Broadcast;
    bool alwaysBroadcast_ = false;
    bool sync_ = false;
    std::string lastError_;
    std::string lastReportedError_;
    bool started_ = false;
    bool starting_ = false;
    bool passSentDmx_ = false;
    bool announce_ = false; // outputs were added since the last pass
    Clock::time_point nextPoll_{};
    std::uint64_t routesVersion_ = 0;
    std::unordered_map<std::uint16_t, std::vector<SocketAddress>> unicast_;
    std::array<std::uint8_t, dmxHeaderLength + maxDmxLength> dmxPacket_{};
    std::array<std::uint8_t, pollLength> pollPacket_{};
    std::array<std::uint8_t, syncLength> syncPacket_{};
    Sockets sockets_;

    // Bumped under mutex_ whenever what a reply says changes; read by the receive side.
    std::atomic<unsigned int> settingsVersion_{1};
    std::atomic<unsigned int> pollReplies_{0};
    std::atomic<std::uint64_t> datagrams_{0};
    std::atomic<std::uint64_t> polls_{0};
    std::atomic<std::uint64_t> limited_{0};
    std::atomic<std::uint64_t> pollRepliesHeard_{0};

    // The receive side: one datagram at a time, from any listening thread.
    std::mutex receiveMutex_;
    ReplySettings replySettings_;
    ReplyLimiter limiter_;
    bool limiting_ = false;

    // Nodes found: written by the receive side, read at the end of a pass.
    mutable std::mutex discoveryMutex_;
    std::map<std::pair<std::uint32_t, std::uint8_t>, Heard> heard_;
    std::uint64_t discoveryVersion_ = 1;

    std::vector<std::unique_ptr<Platform::SharedReceiver::Subscription>> subscriptions_; // under mutex_
};

} // namespace Corvantis::Protocol
