#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dmx/DMXInterface.h"
#include "dmx/protocol/ArtNetNode.h"

namespace Corvantis {

/// Sends universes as Art-Net DMX packets through an Art-Net node (`Protocol::ArtNetNode`) bound
/// to a local IPv4 address.
///
/// `init` creates the node for the configured ip, names it after the interface id (short name
/// the id, long name "Corvantis ArtNet Node " + id), makes it a plain node on subnet 0 and starts
/// it; from then on the node answers Art-Net polls. Universe u of the patch goes out as
/// port-address u (net = bits 14-8, sub-net = bits 7-4, universe = bits 3-0), so universes 0 to
/// 32,767 can be sent: the first `sendDMX` of a universe makes its port-address an output of the
/// node (universes 0 to 3 are ports 0 to 3 of the node's root block, every further four
/// port-addresses a block of their own, each announced in an ArtPollReply of its own with its
/// bind index), and every call sends one 512-slot ArtDmx packet. A universe above 32,767 is
/// reported once at WARN and counted as a failed send at every call, and nothing is sent for it.
///
/// Where ArtDmx goes (see `Protocol::ArtNetNode`, "Where ArtDmx goes"): the node polls the
/// network every few seconds at the end of a pass, keeps the nodes that reply with the
/// port-addresses they output, and sends ArtDmx of a port-address by unicast to the nodes that
/// output it; a port-address no node outputs (and every one while no node has replied) goes to
/// the directed broadcast address of the network interface that holds the ip (127.255.255.255
/// for 127.0.0.1), on UDP port 6454. Nodes that stop replying are forgotten after ten seconds.
/// The rig-file member "alwaysBroadcast": true (`setAlwaysBroadcast`) sends every ArtDmx by
/// broadcast. The "broadcast" text is kept and saved with the interface but does not choose the
/// destination.
///
/// ArtSync: the rig-file member "sync": true (`setSync`) ends every pass that sent ArtDmx with one
/// ArtSync, so that receivers output the universes of a pass together.
///
/// Unicast. Other Art-Net programs often run on the same host (OLA, a visualiser), bound to
/// 0.0.0.0:6454; a socket bound to the ip itself would receive all unicast Art-Net sent to that
/// address ahead of them. By default the node therefore receives broadcast only: it answers
/// broadcast polls, hears the poll replies that nodes broadcast (OLA does), and leaves unicast to
/// the other programs. `setReceiveUnicast(true)` (the rig file member "receiveUnicast": true)
/// makes it own ip:6454 instead, so that it also answers unicast polls and hears nodes that reply
/// by unicast only, and the other programs on the host lose the unicast sent to that ip. See
/// `Protocol::ArtNetNode` ("Sockets").
///
/// Every datagram the node sends at the interface's calls (ArtDmx, ArtPoll, ArtSync) is counted
/// in `sendStatus`. The destructor stops a node still running.
class ArtNetInterface : public DMXInterface {
public:
    /// Stores the id, the node's IPv4 address, the broadcast text and the node's verbose flag;
    /// nothing is opened until `init`.
    ArtNetInterface(std::string id, std::string ip, std::string broadcast, bool verbose);
    ~ArtNetInterface() override;
    /// The interface of a rig file's object ({"type", "ip", "broadcast", "verbose"}, optionally
    /// "receiveUnicast", "alwaysBroadcast" and "sync"), named `id`; null, without a message, when
    /// one of the first three members is missing. An optional member that is not true or false is
    /// warned of and ignored. Logs "Added ArtNet Interface ..." at INFO.
    static std::unique_ptr<ArtNetInterface> fromJSON(const std::string &id, const JSONNode &node);

    /// Creates and starts the node. Failures are logged at ERROR ("Could not start ArtNet node
    /// for address ..." or "Failed to start ArtNet node. ...") and leave the interface closed. A
    /// new node starts with no port configured, so every universe is configured again on first
    /// use; a running node is stopped first.
    void init() override;
    /// Sends the 512 slots of `data` as port-address `universe`; nothing while closed.
    void sendDMX(unsigned char *data, unsigned int universe) override;
    /// The node's end of a pass: ArtSync, the poll when due, the unicast targets of the next pass.
    void endPass() override;
    /// Stops the node; does nothing when it is not running.
    void closeInt() override;
    /// `closeInt`, then `init`.
    void reset() override;
    /// {"type", "ip", "broadcast", "verbose"}, named by the interface id, then "receiveUnicast",
    /// "alwaysBroadcast" and "sync", each when its choice was made (by its setter, or the member
    /// in the rig file): an interface that never named them is written exactly as before the
    /// choices existed.
    JSONNode toJSON() override;
    /// "ArtNetInterface".
    std::string getInterfaceType() override;
    /// From the ip: broadcast to its network's directed broadcast address, and the nodes found so
    /// far while running (unicast targets); each universe as its port-address (net:sub-net:universe)
    /// and where it goes now. Any thread.
    Description describe(const std::vector<unsigned int> &universes) const override;

    /// True between a successful `init` and `closeInt`.
    bool isStarted() const { return started_; }
    /// The node's IPv4 address, as configured.
    const std::string &getIp() const { return ip_; }
    /// The broadcast text, as configured (kept and saved only).
    const std::string &getBroadcast() const { return broadcast_; }
    /// The node's verbose flag.
    bool isVerbose() const { return verbose_; }

    /// Whether the node also receives unicast to its ip (and takes it from other programs on the
    /// host; see "Unicast" above). False by default; takes effect at the next `init`.
    void setReceiveUnicast(bool receive);
    bool receivesUnicast() const { return receiveUnicast_; }
    /// True once `setReceiveUnicast` was called: `toJSON` then writes the choice.
    bool namesReceiveUnicast() const { return receiveUnicastNamed_; }

    /// Every ArtDmx by broadcast, without discovery's unicast (false by default); takes effect at
    /// the next `init`.
    void setAlwaysBroadcast(bool always);
    bool alwaysBroadcasts() const { return alwaysBroadcast_; }
    /// An ArtSync after the ArtDmx of every pass (false by default); takes effect at the next
    /// `init`.
    void setSync(bool sync);
    bool syncs() const { return sync_; }

    /// A node found by discovery whose outputs this interface sends, and those port-addresses.
    struct UnicastTarget {
        std::string address;
        std::vector<std::uint16_t> portAddresses;
    };
    /// Where the interface's ArtDmx go, for status displays.
    struct Destinations {
        /// The port-addresses sent so far by the running node, ascending.
        std::vector<std::uint16_t> portAddresses;
        /// The directed broadcast address (empty while closed).
        std::string broadcastAddress;
        bool alwaysBroadcast = false;
        /// The nodes found so far that output some of `portAddresses`, by address; ArtDmx of
        /// those port-addresses goes to them by unicast (unless `alwaysBroadcast`), every other
        /// port-address by broadcast.
        std::vector<UnicastTarget> unicastTargets;
    };
    /// A consistent copy; any thread may call it while the update thread sends.
    Destinations destinations() const;

    /// The UDP port of the nodes that `init` creates (6454, the Art-Net port). Other values serve
    /// tests and private setups; takes effect at the next `init`.
    void setUdpPort(std::uint16_t port) { udpPort_ = port; }
    /// The UDP port the next node will use.
    std::uint16_t getUdpPort() const { return udpPort_; }

private:
    void report(const Protocol::ArtNetNode::Outcome &outcome);

    std::string ip_;
    std::string broadcast_;
    bool verbose_;
    bool receiveUnicast_ = false;
    bool receiveUnicastNamed_ = false;
    bool alwaysBroadcast_ = false;
    bool alwaysBroadcastNamed_ = false;
    bool sync_ = false;
    bool syncNamed_ = false;
    bool started_ = false;
    // Replaced on the update thread (init, closeInt) under nodeMutex_, which `destinations` takes.
    mutable std::mutex nodeMutex_;
    std::unique_ptr<Protocol::ArtNetNode> node_;
    std::set<unsigned int> registeredUniverses_;
    std::uint16_t udpPort_ = Protocol::ArtNetNode::defaultUdpPort;
};

} // namespace Corvantis
