#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Corvantis::Testing {

/// Packets spelled out byte by byte, for golden tests of the DMX interfaces.

/// The 18-byte ArtDmx header: id, OpCode 0x5000 (little-endian), protocol version 14
/// (big-endian), sequence, physical port, SubUni, Net, length (big-endian).
inline std::vector<std::uint8_t> artDmxHeader(std::uint8_t sequence, std::uint8_t physical, std::uint8_t subUni,
                                              std::uint8_t net, std::uint16_t length) {
    return {'A', 'r', 't', '-', 'N', 'e', 't', 0x00,
            0x00, 0x50,
            0x00, 0x0E,
            sequence, physical, subUni, net,
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
}

/// An ArtDmx packet: the header followed by `data`.
inline std::vector<std::uint8_t> artDmx(std::uint8_t sequence, std::uint8_t physical, std::uint8_t subUni,
                                        std::uint8_t net, const std::vector<std::uint8_t> &data) {
    const std::vector<std::uint8_t> header =
        artDmxHeader(sequence, physical, subUni, net, static_cast<std::uint16_t>(data.size()));
    std::vector<std::uint8_t> packet;
    packet.reserve(header.size() + data.size());
    packet.insert(packet.end(), header.begin(), header.end());
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

/// A 14-byte ArtPoll: id, OpCode 0x2000, protocol version 14, flags 0, priority 0.
inline std::vector<std::uint8_t> artPoll() {
    return {'A', 'r', 't', '-', 'N', 'e', 't', 0x00, 0x00, 0x20, 0x00, 0x0E, 0x00, 0x00};
}

/// 512 slots, slot i = (i * 7 + seed) & 0xFF.
inline std::array<unsigned char, 512> patternSlots(unsigned seed) {
    std::array<unsigned char, 512> data{};
    for (unsigned i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + seed);
    return data;
}

} // namespace Corvantis::Testing
