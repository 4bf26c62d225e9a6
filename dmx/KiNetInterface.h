#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "dmx/DMXInterface.h"
#include "dmx/platform/DatagramSocket.h"
#include "dmx/protocol/KiNetSender.h"

namespace Corvantis {

/// Sends universes to a KiNet power supply or controller as UDP datagrams, through
/// `Protocol::KiNetSender` (the packets) over a `Platform::UdpSocket`.
///
/// `init` resolves the host and connects the socket to the first address that accepts it;
/// `sendDMX` then copies the 512 slots into a packet and sends it, one datagram per packet,
/// without allocating. Every datagram is reported through `sendStatus`.
///
/// Two packet kinds, chosen by the protocol type:
/// - any type but 1, "DMX out": one 533-byte datagram per call (a 21-byte header with the
///   universe field all ones, then the 512 slots); the patch's universe number is not used.
/// - type 1, "port out": 536-byte datagrams (a 24-byte header whose byte 16 is the output port,
///   then the 512 slots). The supply has sixteen ports: universe u is sent on port (u mod 16) + 1,
///   and each call sends only that port's datagram, so universes 0 to 15 assigned to one interface
///   drive ports 1 to 16 and a single universe 0 drives port 1.
///
/// The sequence number is always 0. The destructor closes a socket still open.
class KiNetInterface : public DMXInterface {
public:
    /// Size of the DMX-out header (protocol types other than 1).
    static constexpr std::size_t dmxOutHeaderLength = Protocol::KiNetSender::dmxOutHeaderLength;
    /// Size of the port-out header (protocol type 1).
    static constexpr std::size_t portOutHeaderLength = Protocol::KiNetSender::portOutHeaderLength;
    /// Slots carried by every packet.
    static constexpr std::size_t payloadLength = Protocol::KiNetSender::payloadLength;
    /// Output ports addressed by port-out packets.
    static constexpr std::size_t portOutPorts = Protocol::KiNetSender::portOutPorts;

    /// Stores the receiver's host name or address, its UDP port and the protocol type (1 for
    /// port-out packets, anything else for DMX-out packets); nothing is opened.
    KiNetInterface(std::string id, std::string host, int port, int protocolType);
    /// The interface of a rig file's object ({"type", "host", "port", "protocolType"}), named `id`;
    /// null, without a message, when one of the three members is missing.
    static std::unique_ptr<KiNetInterface> fromJSON(const std::string &id, const JSONNode &node);
    ~KiNetInterface() override;

    /// The same, sending through `socket` (a recording fake, for example) in place of a
    /// `Platform::UdpSocket`.
    KiNetInterface(std::string id, std::string host, int port, int protocolType,
                   std::unique_ptr<Platform::DatagramSocket> socket);

    /// Builds the packets and connects to the first resolved address that accepts a connection.
    /// Logs "KiNetInterface initialized on host:port" on success; failures are logged at ERROR
    /// and leave the interface unconnected. A connected interface is closed first.
    void init() override;
    /// Sends the 512 slots of `data`; nothing while unconnected. See the class notes for how
    /// `universe` selects the port of protocol type 1.
    void sendDMX(unsigned char *data, unsigned int universe) override;
    /// Closes the socket; does nothing when unconnected.
    void closeInt() override;
    /// `closeInt`, then `init`.
    void reset() override;
    /// {"type", "host", "port", "protocolType"}, named by the interface id.
    JSONNode toJSON() override;
    /// "KiNetInterface".
    std::string getInterfaceType() override;
    /// The receiver and the packet kind; each universe as its output port (port-out packets) or
    /// as "DMX out". Any thread (reads the configuration only).
    Description describe(const std::vector<unsigned int> &universes) const override;

    /// True between a successful `init` and `closeInt`.
    bool isConnected() const { return sender_.isOpen(); }
    /// The receiver's host name or address, as configured.
    const std::string &getHost() const { return host_; }
    /// The receiver's UDP port, as configured.
    int getPort() const { return port_; }
    /// 1 for port-out packets, anything else for DMX-out packets.
    int getProtocolType() const { return protocolType_; }

private:
    std::string host_;
    int port_;
    int protocolType_;
    std::unique_ptr<Platform::DatagramSocket> socket_;
    Protocol::KiNetSender sender_;
};

} // namespace Corvantis
