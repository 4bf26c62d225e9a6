#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "dmx/DMXInterface.h"
#include "dmx/protocol/ArtNetNode.h"

namespace Corvantis {

/// Sends universes as Art-Net DMX packets through an Art-Net node (`Protocol::ArtNetNode`) bound
/// to a local IPv4 address.
///
/// `init` creates the node for the configured ip, names it after the interface id (short name
/// the id, long name "Corvantis ArtNet Node " + id), makes it a plain node on subnet 0 and starts
/// it; from then on the node answers Art-Net polls. The patch's universe number is the node's
/// port index, so universes 0 to 3 can be sent: the first `sendDMX` of a universe enables that
/// port for DMX output with the universe as its port address, and every call sends one 512-slot
/// ArtDmx packet. A universe the node cannot carry (4 and above) is reported once at WARN and
/// then silently not sent.
///
/// ArtDmx goes to the directed broadcast address of the network interface that holds the ip
/// (127.255.255.255 for 127.0.0.1), on UDP port 6454. The "broadcast" text is kept and saved with
/// the interface but does not choose the destination.
///
/// Unicast. Other Art-Net programs often run on the same host (OLA, a visualiser), bound to
/// 0.0.0.0:6454; a socket bound to the ip itself would receive all unicast Art-Net sent to that
/// address ahead of them. By default the node therefore receives broadcast only: it answers
/// broadcast polls and leaves unicast to the other programs. `setReceiveUnicast(true)` (the rig
/// file member "receiveUnicast": true) makes it own ip:6454 instead, so that it also answers
/// unicast polls, and the other programs on the host lose the unicast sent to that ip. See
/// `Protocol::ArtNetNode` ("Sockets").
///
/// The destructor stops a node still running.
class ArtNetInterface : public DMXInterface {
public:
    /// Stores the id, the node's IPv4 address, the broadcast text and the node's verbose flag;
    /// nothing is opened until `init`.
    ArtNetInterface(std::string id, std::string ip, std::string broadcast, bool verbose);
    ~ArtNetInterface() override;

    /// Creates and starts the node. Failures are logged at ERROR ("Could not start ArtNet node
    /// for address ..." or "Failed to start ArtNet node. ...") and leave the interface closed. A
    /// new node starts with no port configured, so every universe is configured again on first
    /// use; a running node is stopped first.
    void init() override;
    /// Sends the 512 slots of `data` as universe `universe`; nothing while closed.
    void sendDMX(unsigned char *data, unsigned int universe) override;
    /// Stops the node; does nothing when it is not running.
    void closeInt() override;
    /// `closeInt`, then `init`.
    void reset() override;
    /// {"type", "ip", "broadcast", "verbose"}, named by the interface id, then "receiveUnicast"
    /// when the choice was made (`setReceiveUnicast`, or the member in the rig file): an
    /// interface that never named it is written exactly as before the choice existed.
    JSONNode toJSON() override;
    /// "ArtNetInterface".
    std::string getInterfaceType() override;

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

    /// The UDP port of the nodes that `init` creates (6454, the Art-Net port). Other values serve
    /// tests and private setups; takes effect at the next `init`.
    void setUdpPort(std::uint16_t port) { udpPort_ = port; }
    /// The UDP port the next node will use.
    std::uint16_t getUdpPort() const { return udpPort_; }

private:
    std::string ip_;
    std::string broadcast_;
    bool verbose_;
    bool receiveUnicast_ = false;
    bool receiveUnicastNamed_ = false;
    bool started_ = false;
    std::unique_ptr<Protocol::ArtNetNode> node_;
    std::set<unsigned int> registeredUniverses_;
    std::uint16_t udpPort_ = Protocol::ArtNetNode::defaultUdpPort;
};

} // namespace Corvantis
