/*
 * Builds and sends E1.31 (sACN) packets by filling in byte buffers at fixed offsets. The
 * constructor lays out the constant part of the data and sync packets once, and each universe then
 * keeps its own copy of the data template, so that a send rewrites only the slots and the sequence
 * number. Callers open the sender, send the universes of a pass and then end the pass, which
 * compares each stream's pass number with the current one to find those that went silent. Every
 * datagram leaves through one delivery routine, which picks unicast or multicast and adds the
 * result to the caller's outcome.
 */
#include "dmx/protocol/E131Sender.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace Corvantis::Protocol {

namespace {

// Root layer: preamble size, post-amble size, the ACN packet identifier.
constexpr std::uint8_t rootPreamble[16] = {0x00, 0x10, 0x00, 0x00, 'A', 'S',  'C',  '-',
                                           'E',  '1',  '.',  '1',  '7', 0x00, 0x00, 0x00};
constexpr std::uint32_t vectorRootData = 0x00000004;
constexpr std::uint32_t vectorRootExtended = 0x00000008;
constexpr std::uint32_t vectorFramingData = 0x00000002;
constexpr std::uint32_t vectorExtendedSync = 0x00000001;
// The same number as the data framing vector; the root vector tells them apart, 4 for data and 8
// for sync and discovery.
constexpr std::uint32_t vectorExtendedDiscovery = 0x00000002;
constexpr std::uint32_t vectorDiscoveryList = 0x00000001;
constexpr std::uint8_t vectorDmpSetProperty = 0x02;

// Offsets of the fields the sender fills in.
constexpr std::size_t cidOffset = 22;
// The name field takes 64 bytes, 44 to 107, so the priority follows at 108.
constexpr std::size_t sourceNameOffset = 44;
constexpr std::size_t priorityOffset = 108;
constexpr std::size_t syncAddressOffset = 109;
constexpr std::size_t sequenceOffset = 111;
constexpr std::size_t optionsOffset = 112;
constexpr std::size_t universeOffset = 113;
// Byte 125, just before the slots, is the start code; it keeps the template's zero. 126 + 512
// slots gives the 638 bytes of a data packet.
constexpr std::size_t slotsOffset = 126;
// A sync packet has no source name: its sequence number sits where the other packets' name begins.
// Its 49 bytes have no room for the name field, so putSourceName must not be used on it.
constexpr std::size_t syncSequenceOffset = 44;
constexpr std::size_t syncUniverseOffset = 45;

// Writes the high byte first whatever the host's byte order: 0x1234 becomes 12 34.
void put16(std::uint8_t *at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void put32(std::uint8_t *at, std::uint32_t value) {
    put16(at, static_cast<std::uint16_t>(value >> 16));
    put16(at + 2, static_cast<std::uint16_t>(value));
}

// A PDU's flags and length: the flags 0x7 in the top four bits, then the length of the PDU from
// `start` to the end of the packet.
void putFlagsAndLength(std::uint8_t *packet, std::size_t start, std::size_t packetLength) {
    // For the root layer of a data packet, 638 - 16 = 622 = 0x26E, stored as 0x726E. The length
    // must stay below 4096 or it would run into the flag bits; the longest packet here, a full
    // discovery page, has 120 + 1024 = 1144 bytes.
    put16(packet + start, static_cast<std::uint16_t>(0x7000 | (packetLength - start)));
}

// The root layer of a packet of `length` bytes with the root vector and the CID.
void putRoot(std::uint8_t *packet, std::size_t length, std::uint32_t vector, const E131Sender::Cid &cid) {
    std::memcpy(packet, rootPreamble, sizeof rootPreamble);
    putFlagsAndLength(packet, 16, length);
    put32(packet + 18, vector);
    std::memcpy(packet + cidOffset, cid.data(), cid.size());
}

// Clears 64 bytes but copies at most 63, so the field ends in a zero even when the name is cut.
void putSourceName(std::uint8_t *packet, const std::string &name) {
    std::memset(packet + sourceNameOffset, 0, E131Sender::sourceNameLength + 1);
    std::memcpy(packet + sourceNameOffset, name.data(), std::min(name.size(), E131Sender::sourceNameLength));
}

} // namespace

void E131Sender::Outcome::add(const Outcome &other) {
    sent += other.sent;
    failed += other.failed;
    // An operation without refusals leaves the earlier reason in place; otherwise the later one
    // wins.
    if (!other.error.empty())
        error = other.error;
}

E131Sender::E131Sender(Platform::DatagramSocket &socket, Settings settings)
    : socket_(socket), settings_(std::move(settings)) {
    settings_.priority = std::min(settings_.priority, highestPriority);
    for (std::uint32_t receiver : settings_.unicast)
        unicast_.push_back(Platform::ipv4Address(receiver, settings_.port));

    // Data: root (vector 4), framing (vector 2, name, priority, sync address, sequence, options,
    // universe), DMP (set property, address and data type 0xA1, first address 0, increment 1,
    // 513 values: the start code 0 and the slots).
    std::uint8_t *data = dataTemplate_.data();
    putRoot(data, dataPacketLength, vectorRootData, settings_.cid);
    putFlagsAndLength(data, 38, dataPacketLength);
    put32(data + 40, vectorFramingData);
    putSourceName(data, settings_.sourceName);
    data[priorityOffset] = settings_.priority;
    put16(data + syncAddressOffset, settings_.syncUniverse);
    // The layers are nested and all end with the packet, so each length is counted from its own
    // start: 622, 600 and 523 bytes for the starts 16, 38 and 115.
    putFlagsAndLength(data, 115, dataPacketLength);
    data[117] = vectorDmpSetProperty;
    data[118] = 0xA1;
    put16(data + 119, 0x0000);
    put16(data + 121, 0x0001);
    put16(data + 123, static_cast<std::uint16_t>(slotCount + 1));

    // Synchronisation: root (vector 8), framing (vector 1, sequence, sync address, two reserved).
    std::uint8_t *sync = syncPacket_.data();
    putRoot(sync, syncPacketLength, vectorRootExtended, settings_.cid);
    putFlagsAndLength(sync, 38, syncPacketLength);
    put32(sync + 40, vectorExtendedSync);
    put16(sync + syncUniverseOffset, settings_.syncUniverse);
    // With sync universe 0 this address is built but not used, since endPass then sends no sync
    // packet.
    syncDestination_ = groupAddress(settings_.syncUniverse);
    discoveryDestination_ = groupAddress(discoveryUniverse);
}

// The universe's two bytes become the last two of the address: 258 is 0x0102, which gives
// 239.255.1.2.
std::uint32_t E131Sender::multicastGroup(std::uint16_t universe) { return 0xEFFF0000u | universe; }

Platform::SocketAddress E131Sender::groupAddress(std::uint16_t universe) const {
    return Platform::ipv4Address(multicastGroup(universe), settings_.port);
}

bool E131Sender::open(std::string &error) {
    if (isOpen())
        close();
    streams_.clear();
    // Makes the first pass with streams after opening announce them at once, whatever time is left
    // from an earlier discovery.
    discoveryDue_ = true;
    passSentData_ = false;
    if (!socket_.open(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
        error = "cannot open a UDP socket: " + socket_.lastErrorText();
        return false;
    }
    const Platform::SocketAddress local = Platform::ipv4Address(settings_.localAddress, 0);
    if (!socket_.bind(local)) {
        error = "cannot bind " + Platform::ipv4Text(settings_.localAddress) + ": " + socket_.lastErrorText();
        socket_.close();
        return false;
    }
    // Unicast needs no multicast interface, and local address 0 leaves the choice to the system. A
    // failure here closes the socket again, so isOpen stays false after a failed open.
    if (unicast_.empty() && settings_.localAddress != 0 && !socket_.setMulticastInterface(settings_.localAddress)) {
        error = "cannot send multicast through " + Platform::ipv4Text(settings_.localAddress) + ": " +
                socket_.lastErrorText();
        socket_.close();
        return false;
    }
    return true;
}

E131Sender::Outcome E131Sender::close() {
    Outcome outcome;
    if (!isOpen())
        return outcome;
    // The terminations need the open socket, so they go out before it is closed.
    for (auto &entry : streams_)
        terminate(entry.second, outcome);
    streams_.clear();
    socket_.close();
    return outcome;
}

void E131Sender::deliver(const std::uint8_t *bytes, std::size_t length, const Platform::SocketAddress &multicast,
                         Outcome &outcome) {
    // Counts datagrams, not packets: one packet to three receivers adds three to the outcome. A
    // refusal by one receiver's address does not keep the others from being tried.
    auto one = [&](const Platform::SocketAddress &destination) {
        if (socket_.sendTo(bytes, length, destination)) {
            ++outcome.sent;
        } else {
            ++outcome.failed;
            outcome.error = socket_.lastErrorText();
        }
    };
    if (unicast_.empty()) {
        one(multicast);
        return;
    }
    for (const Platform::SocketAddress &receiver : unicast_)
        one(receiver);
}

E131Sender::Outcome E131Sender::sendUniverse(std::uint16_t universe, const std::uint8_t *slots) {
    Outcome outcome;
    if (!isOpen()) {
        outcome.failed = 1;
        outcome.error = "the sACN sender is not open";
        return outcome;
    }
    if (universe < lowestUniverse || universe > highestUniverse) {
        outcome.failed = 1;
        outcome.error = "sACN universe " + std::to_string(universe) + " is outside " + std::to_string(lowestUniverse) +
                        "-" + std::to_string(highestUniverse);
        return outcome;
    }
    auto found = streams_.find(universe);
    // A universe seen for the first time, or again after its termination, starts from the template
    // with sequence number 0.
    if (found == streams_.end()) {
        Stream stream;
        stream.packet = dataTemplate_;
        put16(stream.packet.data() + universeOffset, universe);
        stream.multicast = groupAddress(universe);
        found = streams_.emplace(universe, stream).first;
    }
    Stream &stream = found->second;
    std::uint8_t *packet = stream.packet.data();
    std::memcpy(packet + slotsOffset, slots, slotCount);
    // Advances once per packet, so all unicast receivers see the same number; the byte wraps from
    // 255 to 0.
    packet[sequenceOffset] = stream.sequence++;
    // Marked before delivery and whatever its result, so a refused datagram does not make endPass
    // terminate the stream.
    stream.pass = pass_;
    passSentData_ = true;
    deliver(packet, dataPacketLength, stream.multicast, outcome);
    return outcome;
}

void E131Sender::terminate(Stream &stream, Outcome &outcome) {
    std::uint8_t *packet = stream.packet.data();
    // The packet still holds the slots of the last send, so only the option bit and the sequence
    // number change.
    packet[optionsOffset] |= streamTerminated;
    for (int i = 0; i < terminationPackets; ++i) {
        packet[sequenceOffset] = stream.sequence++;
        deliver(packet, dataPacketLength, stream.multicast, outcome);
    }
    packet[optionsOffset] &= static_cast<std::uint8_t>(~streamTerminated);
}

E131Sender::Outcome E131Sender::endPass(Clock::time_point now) {
    Outcome outcome;
    if (!isOpen())
        return outcome;
    // Runs before discovery, so that the list no longer names the streams terminated here. The
    // erase returns the next iterator, which keeps the loop valid.
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (it->second.pass != pass_) {
            terminate(it->second, outcome);
            it = streams_.erase(it);
        } else {
            ++it;
        }
    }
    // Terminations do not set passSentData_, so a pass that only ended streams sends no sync
    // packet.
    if (settings_.syncUniverse != 0 && passSentData_) {
        syncPacket_[syncSequenceOffset] = syncSequence_++;
        deliver(syncPacket_.data(), syncPacketLength, syncDestination_, outcome);
    }
    // Without streams discoveryDue_ stays set, and the announcement waits for the first pass that
    // has some.
    if (!streams_.empty() && (discoveryDue_ || now >= nextDiscovery_)) {
        sendDiscovery(outcome);
        discoveryDue_ = false;
        // Counted from this pass, not from the planned time: if discovery was due at 10 s and the
        // pass ended at 10.4 s, the next is due at 20.4 s.
        nextDiscovery_ = now + discoveryInterval;
    }
    ++pass_;
    passSentData_ = false;
    return outcome;
}

// The division rounds up: 513 universes give (513 + 511) / 512 = 2 pages, the first with 512
// entries and the second with one, 122 bytes long. With no streams there are no pages and nothing
// is sent.
void E131Sender::sendDiscovery(Outcome &outcome) {
    // Root (vector 8), framing (vector 2, name, four reserved), discovery layer (vector 1, page,
    // last page, the universes of the page).
    const std::size_t pages = (streams_.size() + universesPerDiscoveryPage - 1) / universesPerDiscoveryPage;
    auto next = streams_.begin();
    for (std::size_t page = 0; page < pages; ++page) {
        const std::size_t count =
            std::min(universesPerDiscoveryPage, streams_.size() - page * universesPerDiscoveryPage);
        const std::size_t length = discoveryHeaderLength + 2 * count;
        // Zeroing the whole buffer for each page also sets the four reserved bytes at 108 to 111,
        // which are not written below.
        discoveryPacket_.assign(length, 0);
        std::uint8_t *packet = discoveryPacket_.data();
        putRoot(packet, length, vectorRootExtended, settings_.cid);
        putFlagsAndLength(packet, 38, length);
        put32(packet + 40, vectorExtendedDiscovery);
        putSourceName(packet, settings_.sourceName);
        putFlagsAndLength(packet, 112, length);
        put32(packet + 114, vectorDiscoveryList);
        packet[118] = static_cast<std::uint8_t>(page);
        // Pages are numbered from 0, so two pages carry 1 as their last page.
        packet[119] = static_cast<std::uint8_t>(pages - 1);
        // The iterator carries on from page to page; the page counts add up to the number of
        // streams, so it does not pass the end.
        for (std::size_t i = 0; i < count; ++i, ++next)
            put16(packet + discoveryHeaderLength + 2 * i, next->first);
        deliver(packet, length, discoveryDestination_, outcome);
    }
}

std::vector<std::uint16_t> E131Sender::universes() const {
    std::vector<std::uint16_t> result;
    result.reserve(streams_.size());
    // The map is ordered by universe, which gives the ascending order without a sort.
    for (const auto &entry : streams_)
        result.push_back(entry.first);
    return result;
}

} // namespace Corvantis::Protocol
