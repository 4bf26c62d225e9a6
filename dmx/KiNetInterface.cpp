#include "dmx/KiNetInterface.h"

#include <cstring>

#include "core/Logger.h"

namespace Corvantis {

namespace {

// DMX out: magic 0x4ADC0104, version 1, type 0x0101, sequence 0, port 0, flags 0, timer 0,
// universe 0xFFFFFFFF, start code 0 (multi-byte fields little-endian).
constexpr unsigned char dmxOutHeader[KiNetInterface::dmxOutHeaderLength] = {
    0x04, 0x01, 0xDC, 0x4A, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Port out: magic, version 1, type 0x0108, sequence 0, universe 0, port (byte 16, set per
// packet), pad, the fixed bytes 00 01 and FF 00, start code 0x0FFF.
constexpr unsigned char portOutHeader[KiNetInterface::portOutHeaderLength] = {
    0x04, 0x01, 0xDC, 0x4A, 0x01, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xFF, 0x00, 0xFF, 0x0F};

constexpr std::size_t portByte = 16;

} // namespace

KiNetInterface::KiNetInterface(std::string id, std::string host, int port, int protocolType)
    : host_(std::move(host)), port_(port), protocolType_(protocolType) {
    setInterfaceId(std::move(id));
    const bool portOut = protocolType_ == 1;
    headerTemplate_ = portOut ? portOutHeader : dmxOutHeader;
    headerLength_ = portOut ? portOutHeaderLength : dmxOutHeaderLength;
    packetCount_ = portOut ? portOutPorts : 1;
}

KiNetInterface::~KiNetInterface() = default;

std::string KiNetInterface::getInterfaceType() { return "KiNetInterface"; }

void KiNetInterface::init() {
    // A second init must not leave the first socket open behind the new one.
    closeInt();

    const std::size_t packetLength = headerLength_ + payloadLength;
    packets_.assign(packetCount_ * packetLength, 0);
    for (std::size_t i = 0; i < packetCount_; ++i) {
        unsigned char *packet = packets_.data() + i * packetLength;
        std::memcpy(packet, headerTemplate_, headerLength_);
        if (packetCount_ > 1)
            packet[portByte] = static_cast<unsigned char>(i + 1);
    }

    if (!Platform::UdpSocket::startup())
        Logger::log(LogLevel::ERROR, "Error at WSAStartup()");

    std::string error;
    std::vector<Platform::SocketAddress> addresses = Platform::UdpSocket::resolve(host_, port_, error);
    if (addresses.empty() && !error.empty())
        Logger::log(LogLevel::ERROR, "getaddrinfo: " + error);

    for (const Platform::SocketAddress &address : addresses) {
        Platform::UdpSocket candidate;
        if (!candidate.open(address.family, address.socketType, address.protocol))
            continue;
        if (!candidate.connect(address))
            continue;
        Logger::log(LogLevel::INFO, "KiNetInterface initialized on " + host_ + ":" + std::to_string(port_) + "\n");
        if (!candidate.setBlocking(true))
            Logger::log(LogLevel::ERROR, "ioctlsocket failed with error: " + std::to_string(candidate.lastError()));
        socket_ = std::move(candidate);
        connected_ = true;
        return;
    }
    Logger::log(LogLevel::ERROR, "Could not connect to socket.");
}

void KiNetInterface::sendDMX(unsigned char *data, unsigned int universe) {
    if (!connected_ || data == nullptr)
        return;
    const std::size_t packetLength = headerLength_ + payloadLength;
    const std::size_t index = packetCount_ > 1 ? universe % packetCount_ : 0;
    unsigned char *packet = packets_.data() + index * packetLength;
    std::memcpy(packet + headerLength_, data, payloadLength);
    // A datagram the network refuses (no receiver yet, a full buffer) is dropped; the next pass
    // sends the universe again.
    if (socket_.send(packet, packetLength))
        noteSent();
    else
        noteSendFailed(socket_.lastErrorText());
}

void KiNetInterface::closeInt() {
    if (!connected_)
        return;
    socket_.close();
    connected_ = false;
}

void KiNetInterface::reset() {
    closeInt();
    init();
}

JSONNode KiNetInterface::toJSON() {
    JSONNode node = JSONNode::object(getInterfaceId());
    node.push_back(JSONNode::string("type", getInterfaceType()));
    node.push_back(JSONNode::string("host", host_));
    node.push_back(JSONNode::number("port", port_));
    node.push_back(JSONNode::number("protocolType", protocolType_));
    return node;
}

} // namespace Corvantis
