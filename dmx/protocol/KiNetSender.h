#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dmx/platform/DatagramSocket.h"
#include "dmx/platform/SocketAddress.h"

namespace Corvantis::Protocol {

/// The sending side of KiNet: universes as UDP datagrams to one power supply or controller, over
/// one connected datagram socket. Knows nothing of rigs or patches.
///
/// Two packet kinds, each a header followed by the 512 slots (multi-byte fields little-endian):
/// - DMX out (21-byte header, 533-byte datagrams): magic 0x4ADC0104, version 1, type 0x0101,
///   sequence, port 0, flags 0, timer 0, universe 0xFFFFFFFF, start code 0. One packet; the
///   universe number given to `send` is not used.
/// - Port out (24-byte header, 536-byte datagrams): magic, version 1, type 0x0108, sequence,
///   universe 0, the output port (byte 16), a pad byte, the fixed bytes 00 01 and FF 00, start
///   code 0x0FFF. The supply has sixteen ports: universe u goes out on port (u mod 16) + 1, one
///   datagram per `send`.
/// The sequence number is always 0.
///
/// The packets are built once, in the constructor; `send` copies the slots into one and hands it
/// to the socket, without allocating. Failures are returned, never thrown; the socket's reason is
/// in its `lastErrorText()`. Not thread-safe: one thread sends.
class KiNetSender {
public:
    enum class PacketKind { DmxOut, PortOut };

    /// Size of the DMX-out header.
    static constexpr std::size_t dmxOutHeaderLength = 21;
    /// Size of the port-out header.
    static constexpr std::size_t portOutHeaderLength = 24;
    /// Slots carried by every packet.
    static constexpr std::size_t payloadLength = 512;
    /// Output ports addressed by port-out packets.
    static constexpr std::size_t portOutPorts = 16;

    /// What `open` found.
    struct Opened {
        /// The socket is connected to one of the addresses.
        bool connected = false;
        /// Set when blocking mode could not be set on the connected socket: the socket's error
        /// number (the socket stays connected); 0 otherwise.
        int blockingError = 0;
    };

    /// Keeps a reference to `socket`, which must outlive the sender; nothing is opened.
    KiNetSender(Platform::DatagramSocket &socket, PacketKind kind);

    /// Closes an open socket, then tries `addresses` in order: a socket of the address's family,
    /// type and protocol (the address is skipped when none can be made), connected to the address
    /// (on failure the socket is closed and the next address tried). The first that connects is
    /// kept and set to blocking mode. Not connected when no address connects (or there is none).
    Opened open(const std::vector<Platform::SocketAddress> &addresses);
    /// True between an `open` that connected and `close`.
    bool isOpen() const { return connected_; }
    /// Closes the socket; does nothing when closed.
    void close();

    /// Sends the 512 `slots` of `universe` (see the class notes for the port it selects) as one
    /// datagram; true when the socket took it whole. False, sending nothing, while closed.
    bool send(unsigned int universe, const std::uint8_t *slots);

    PacketKind kind() const { return kind_; }
    /// The header length plus the payload: 533 or 536 bytes.
    std::size_t packetLength() const { return headerLength_ + payloadLength; }
    /// The port-out port (1 to 16) that carries `universe`.
    static unsigned int portOf(unsigned int universe) { return universe % portOutPorts + 1; }

private:
    Platform::DatagramSocket &socket_;
    PacketKind kind_;
    std::size_t headerLength_;
    std::vector<std::uint8_t> packets_;
    bool connected_ = false;
};

} // namespace Corvantis::Protocol
