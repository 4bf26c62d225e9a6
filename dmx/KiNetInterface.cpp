/*
 * Sends universes to one KiNet receiver: the address lookup and the logging are done here, the
 * packets and the connection are left to `sender_`. `init` resolves the host and hands the
 * addresses over, and `sendDMX` passes slots on while the sender is open and notes how each send
 * went. Host, port and protocol type are fixed at construction, so `reset` repeats the same
 * connection with a fresh lookup.
 */
#include "dmx/KiNetInterface.h"

#include <utility>
#include <vector>

#include "core/Logger.h"
#include "dmx/InterfaceFactory.h"
#include "dmx/platform/UdpSocket.h"

namespace Corvantis {

namespace {

// Only exactly 1 selects port-out; 0, 2 or a negative number all give DMX-out packets.
Protocol::KiNetSender::PacketKind packetKind(int protocolType) {
    return protocolType == 1 ? Protocol::KiNetSender::PacketKind::PortOut : Protocol::KiNetSender::PacketKind::DmxOut;
}

} // namespace

KiNetInterface::KiNetInterface(std::string id, std::string host, int port, int protocolType)
    : KiNetInterface(std::move(id), std::move(host), port, protocolType, nullptr) {}

// `socket_` is declared before `sender_`, so it is ready when the sender takes a reference to it,
// and it outlives the sender on destruction. Swapping the two fields would break both.
KiNetInterface::KiNetInterface(std::string id, std::string host, int port, int protocolType,
                               std::unique_ptr<Platform::DatagramSocket> socket)
    : host_(std::move(host)), port_(port), protocolType_(protocolType),
      socket_(socket ? std::move(socket) : std::make_unique<Platform::UdpSocket>()),
      sender_(*socket_, packetKind(protocolType)) {
    setInterfaceId(std::move(id));
}

KiNetInterface::~KiNetInterface() = default;

std::unique_ptr<KiNetInterface> KiNetInterface::fromJSON(const std::string &id, const JSONNode &node) {
    // The values come back in the order of this list, so `m[0]`, `m[1]` and `m[2]` below depend on
    // it.
    auto m = InterfaceFactory::members(node, {"host", "port", "protocolType"});
    if (m.empty())
        return nullptr;
    auto iface = std::make_unique<KiNetInterface>(id, m[0]->asString(), m[1]->asInt32(), m[2]->asInt32());
    Logger::log(LogLevel::INFO, "Added KiNet Interface \"" + id + "\" with host " + m[0]->asString());
    return iface;
}

std::string KiNetInterface::getInterfaceType() { return "KiNetInterface"; }

void KiNetInterface::init() {
    // A second init must not leave the first socket open behind the new one.
    closeInt();

    // Must come before the lookup, since Winsock has to be started before `getaddrinfo`. A failure
    // is logged and the attempt goes on.
    if (!Platform::UdpSocket::startup())
        Logger::log(LogLevel::ERROR, "Error at WSAStartup()");

    std::string error;
    std::vector<Platform::SocketAddress> addresses = Platform::UdpSocket::resolve(host_, port_, error);
    if (addresses.empty() && !error.empty())
        Logger::log(LogLevel::ERROR, "getaddrinfo: " + error);

    // Also called with an empty list; what it returns alone decides whether `init` goes on, so a
    // failed lookup yields the resolver's error and then the connection error.
    const Protocol::KiNetSender::Opened opened = sender_.open(addresses);
    if (!opened.connected) {
        Logger::log(LogLevel::ERROR, "Could not connect to socket.");
        return;
    }
    Logger::log(LogLevel::INFO, "KiNetInterface initialized on " + host_ + ":" + std::to_string(port_) + "\n");
    // Logged only: the socket is connected by now and the interface stays in use.
    if (opened.blockingError != 0)
        Logger::log(LogLevel::ERROR, "ioctlsocket failed with error: " + std::to_string(opened.blockingError));
}

void KiNetInterface::sendDMX(unsigned char *data, unsigned int universe) {
    if (!sender_.isOpen() || data == nullptr)
        return;
    // A datagram the network refuses (no receiver yet, a full buffer) is dropped; the next pass
    // sends the universe again.
    if (sender_.send(universe, data))
        noteSent();
    else
        noteSendFailed(socket_->lastErrorText());
}

void KiNetInterface::closeInt() { sender_.close(); }

void KiNetInterface::reset() {
    closeInt();
    init();
}

DMXInterface::Description KiNetInterface::describe(const std::vector<unsigned int> &universes) const {
    // Must agree with `packetKind`, which makes the actual choice.
    const bool portOut = protocolType_ == 1;
    Description description;
    const std::string receiver = host_ + ":" + std::to_string(port_);
    description.destination = "to " + receiver + (portOut ? ", port-out packets" : ", DMX-out packets");
    // The port wraps round after sixteen: universe 0 is port 1, universe 15 is port 16 and
    // universe 16 is port 1 again.
    for (unsigned int universe : universes)
        description.universes.push_back(
            {universe, portOut ? "port " + std::to_string(universe % portOutPorts + 1) : "DMX out", receiver});
    return description;
}

// Writes all three members that `fromJSON` insists on, so a saved interface can be loaded again.
JSONNode KiNetInterface::toJSON() {
    JSONNode node = JSONNode::object(getInterfaceId());
    node.push_back(JSONNode::string("type", getInterfaceType()));
    node.push_back(JSONNode::string("host", host_));
    node.push_back(JSONNode::number("port", port_));
    node.push_back(JSONNode::number("protocolType", protocolType_));
    return node;
}

} // namespace Corvantis
