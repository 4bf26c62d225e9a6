#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dmx/platform/DatagramSocket.h"

namespace Corvantis::Protocol {

/// The sending side of sACN (ANSI E1.31-2016): data, stream-termination, synchronisation and
/// universe-discovery packets over one datagram socket. Knows nothing of rigs or patches.
///
/// Universes are E1.31 universe numbers, 1 to 63,999. Each universe sent is a stream with its own
/// sequence number (one byte, starting at 0, one step per data packet, terminations included).
/// A pass is everything sent between two `endPass` calls:
/// - a stream not sent in a pass is terminated at its end: three data packets with the
///   stream-terminated option (bit 6), its last slots and the next sequence numbers;
/// - with a synchronisation universe, data packets carry it as their sync address and a pass that
///   sent data ends with one synchronisation packet (its own sequence number);
/// - universe discovery packets list the streams in ascending order, 512 universes a page, at the
///   end of the first pass that has streams and then at the end of the first pass 10 s or more
///   after the previous discovery.
/// `close` terminates every stream and closes the socket.
///
/// Destinations: with no unicast receivers, every packet goes by multicast to 239.255.hi.lo of its
/// universe (discovery: universe 64,214, sync: the sync universe), leaving through the interface
/// with the configured local address (IP_MULTICAST_IF); with unicast receivers, every packet goes
/// to each of them and nothing goes by multicast. Everything goes to UDP port 5568 unless the
/// settings say otherwise.
///
/// Operations report what they handed to the network in an `Outcome`; the socket's refusals are
/// counted there and never thrown. Not thread-safe: one thread sends.
class E131Sender {
public:
    static constexpr std::uint16_t defaultPort = 5568;
    static constexpr std::uint16_t lowestUniverse = 1;
    static constexpr std::uint16_t highestUniverse = 63999;
    static constexpr std::uint16_t discoveryUniverse = 64214;
    static constexpr std::uint8_t defaultPriority = 100;
    static constexpr std::uint8_t highestPriority = 200;
    /// Bytes of a source name, without its terminating zero.
    static constexpr std::size_t sourceNameLength = 63;
    static constexpr std::size_t slotCount = 512;
    static constexpr std::size_t dataPacketLength = 638;
    static constexpr std::size_t syncPacketLength = 49;
    /// A discovery packet is this header, then two bytes per universe listed.
    static constexpr std::size_t discoveryHeaderLength = 120;
    static constexpr std::size_t universesPerDiscoveryPage = 512;
    static constexpr int terminationPackets = 3;
    static constexpr std::chrono::seconds discoveryInterval{10};
    /// The options byte's stream-terminated bit.
    static constexpr std::uint8_t streamTerminated = 0x40;

    using Clock = std::chrono::steady_clock;
    using Cid = std::array<std::uint8_t, 16>;

    struct Settings {
        /// The source's component identifier (a UUID's 16 bytes).
        Cid cid{};
        /// Cut at `sourceNameLength` bytes.
        std::string sourceName;
        /// 0 to `highestPriority`; larger values are sent as `highestPriority`.
        std::uint8_t priority = defaultPriority;
        /// 0: no synchronisation.
        std::uint16_t syncUniverse = 0;
        /// The local IPv4 address (host order) that packets leave from; 0: any.
        std::uint32_t localAddress = 0;
        /// IPv4 receivers (host order); empty: multicast.
        std::vector<std::uint32_t> unicast;
        /// The receivers' UDP port.
        std::uint16_t port = defaultPort;
    };

    /// What one operation handed to the network: datagrams accepted and refused, and the reason
    /// of the last refusal.
    struct Outcome {
        std::uint32_t sent = 0;
        std::uint32_t failed = 0;
        std::string error;
        void add(const Outcome &other);
    };

    /// Keeps a reference to `socket`, which must outlive the sender; nothing is opened.
    E131Sender(Platform::DatagramSocket &socket, Settings settings);

    /// Opens an IPv4 datagram socket bound to the local address (any port) and, for multicast,
    /// chooses the outgoing interface by that address. False with a one-line reason in `error`;
    /// an open sender is closed first.
    bool open(std::string &error);
    bool isOpen() const { return socket_.isOpen(); }
    /// Terminates every stream, then closes the socket; nothing when closed.
    Outcome close();

    /// Sends one data packet of `universe` with the 512 `slots`. A universe outside 1 to 63,999
    /// sends nothing and counts as one refusal; so does a closed sender.
    Outcome sendUniverse(std::uint16_t universe, const std::uint8_t *slots);
    /// Ends the pass: terminations of streams that it did not send, the synchronisation packet,
    /// and discovery when due at `now`.
    Outcome endPass(Clock::time_point now);

    /// The streams (universes sent and not terminated), ascending.
    std::vector<std::uint16_t> universes() const;
    const Settings &settings() const { return settings_; }

    /// 239.255.hi.lo for `universe` (host order).
    static std::uint32_t multicastGroup(std::uint16_t universe);

private:
    struct Stream {
        std::array<std::uint8_t, dataPacketLength> packet;
        std::uint8_t sequence = 0;
        std::uint64_t pass = 0; // the pass that last sent it
        Platform::SocketAddress multicast;
    };

    // Sends `length` bytes to the unicast receivers, or to `multicast` when there are none.
    void deliver(const std::uint8_t *bytes, std::size_t length, const Platform::SocketAddress &multicast,
                 Outcome &outcome);
    void terminate(Stream &stream, Outcome &outcome);
    void sendDiscovery(Outcome &outcome);
    Platform::SocketAddress groupAddress(std::uint16_t universe) const;

    Platform::DatagramSocket &socket_;
    Settings settings_;
    std::vector<Platform::SocketAddress> unicast_;
    std::map<std::uint16_t, Stream> streams_;
    std::array<std::uint8_t, dataPacketLength> dataTemplate_{};
    std::array<std::uint8_t, syncPacketLength> syncPacket_{};
    Platform::SocketAddress syncDestination_;
    Platform::SocketAddress discoveryDestination_;
    std::vector<std::uint8_t> discoveryPacket_;
    std::uint64_t pass_ = 1;
    std::uint8_t syncSequence_ = 0;
    bool passSentData_ = false;
    bool discoveryDue_ = true;
    Clock::time_point nextDiscovery_{};
};

} // namespace Corvantis::Protocol
