#include "dmx/protocol/KiNetSender.h"

#include <cstring>

namespace Corvantis::Protocol {

namespace {

// DMX out: magic 0x4ADC0104, version 1, type 0x0101, sequence 0, port 0, flags 0, timer 0,
// universe 0xFFFFFFFF, start code 0.
constexpr std::uint8_t dmxOutHeader[KiNetSender::dmxOutHeaderLength] = {0x04, 0x01, 0xDC, 0x4A, 0x01, 0x00, 0x01,
                                                                        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                        0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Port out: magic, version 1, type 0x0108, sequence 0, universe 0, port (byte 16, set per
// packet), pad, the fixed bytes 00 01 and FF 00, start code 0x0FFF.
constexpr std::uint8_t portOutHeader[KiNetSender::portOutHeaderLength] = {
    0x04, 0x01, 0xDC, 0x4A, 0x01, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xFF, 0x00, 0xFF, 0x0F};

constexpr std::size_t portByte = 16;

} // namespace

KiNetSender::KiNetSender(Platform::DatagramSocket &socket, PacketKind kind)
    : socket_(socket), kind_(kind),
      headerLength_(kind == PacketKind::PortOut ? portOutHeaderLength : dmxOutHeaderLength) {
    // One packet per port for port out, each with its port number in place.
    const std::size_t packetCount = kind == PacketKind::PortOut ? portOutPorts : 1;
    const std::uint8_t *header = kind == PacketKind::PortOut ? portOutHeader : dmxOutHeader;
    packets_.assign(packetCount * packetLength(), 0);
    for (std::size_t i = 0; i < packetCount; ++i) {
        std::uint8_t *packet = packets_.data() + i * packetLength();
        std::memcpy(packet, header, headerLength_);
        if (kind == PacketKind::PortOut)
            packet[portByte] = static_cast<std::uint8_t>(i + 1);
    }
}

KiNetSender::Opened KiNetSender::open(const std::vector<Platform::SocketAddress> &addresses) {
    close();
    Opened opened;
    for (const Platform::SocketAddress &address : addresses) {
        if (!socket_.open(address.family, address.socketType, address.protocol))
            continue;
        if (!socket_.connect(address)) {
            socket_.close();
            continue;
        }
        connected_ = opened.connected = true;
        if (!socket_.setBlocking(true))
            opened.blockingError = socket_.lastError();
        break;
    }
    return opened;
}

void KiNetSender::close() {
    if (!connected_)
        return;
    socket_.close();
    connected_ = false;
}

bool KiNetSender::send(unsigned int universe, const std::uint8_t *slots) {
    if (!connected_)
        return false;
    const std::size_t index = kind_ == PacketKind::PortOut ? portOf(universe) - 1 : 0;
    std::uint8_t *packet = packets_.data() + index * packetLength();
    std::memcpy(packet + headerLength_, slots, payloadLength);
    return socket_.send(packet, packetLength());
}

} // namespace Corvantis::Protocol
