#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace Corvantis::Testing {

/// Packets spelled out byte by byte, for golden tests of the DMX interfaces.

/// The 18-byte ArtDmx header: id, OpCode 0x5000 (little-endian), protocol version 14
/// (big-endian), sequence, physical port, SubUni, Net, length (big-endian).
inline std::vector<std::uint8_t> artDmxHeader(std::uint8_t sequence, std::uint8_t physical, std::uint8_t subUni,
                                              std::uint8_t net, std::uint16_t length) {
    // clang-format off
    return {'A', 'r', 't', '-', 'N', 'e', 't', 0x00,
            0x00, 0x50,
            0x00, 0x0E,
            sequence, physical, subUni, net,
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
    // clang-format on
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

/// The 21-byte KiNet DMX-out header.
inline std::vector<std::uint8_t> kinetDmxOutHeader() {
    return {0x04, 0x01, 0xDC, 0x4A, // magic
            0x01, 0x00,             // version 1
            0x01, 0x01,             // DMX out
            0x00, 0x00, 0x00, 0x00, // sequence
            0x00,                   // port
            0x00,                   // flags
            0x00, 0x00,             // timer
            0xFF, 0xFF, 0xFF, 0xFF, // universe
            0x00};                  // start code
}

/// The 24-byte KiNet port-out header for output port `port`.
inline std::vector<std::uint8_t> kinetPortOutHeader(std::uint8_t port) {
    return {0x04, 0x01, 0xDC, 0x4A, // magic
            0x01, 0x00,             // version 1
            0x08, 0x01,             // port out
            0x00, 0x00, 0x00, 0x00, // sequence
            0x00, 0x00, 0x00, 0x00, // universe
            port,                   // output port
            0x00,                   // pad
            0x00, 0x01, 0xFF, 0x00, // fixed bytes
            0xFF, 0x0F};            // start code
}

/// `header` followed by the 512 `slots`.
inline std::vector<std::uint8_t> withSlots(std::vector<std::uint8_t> header,
                                           const std::array<unsigned char, 512> &slots) {
    header.insert(header.end(), slots.begin(), slots.end());
    return header;
}

/// A 239-byte ArtPollReply as a receiving node sends it: its IPv4 address (host order), net and
/// sub-net, bind index, and up to four output ports with their universes (0 to 15); SwOut carries
/// the sub-net in its high nibble, as OLA writes it. `report` is the node report text.
inline std::vector<std::uint8_t> artPollReply(std::uint32_t ip, std::uint8_t net, std::uint8_t subnet,
                                              std::uint8_t bindIndex, const std::vector<std::uint8_t> &outputs,
                                              const char *report = "#0001 [0001] OLA") {
    std::vector<std::uint8_t> r(239, 0);
    const std::uint8_t head[] = {'A', 'r', 't', '-', 'N', 'e', 't', 0x00, 0x00, 0x21};
    std::copy(head, head + sizeof head, r.begin());
    for (int i = 0; i < 4; ++i)
        r[10 + i] = r[207 + i] = static_cast<std::uint8_t>(ip >> (24 - 8 * i));
    r[14] = 0x36;
    r[15] = 0x19;
    r[18] = net;
    r[19] = subnet;
    for (std::size_t i = 0; report[i] != 0 && i < 63; ++i)
        r[108 + i] = static_cast<std::uint8_t>(report[i]);
    r[173] = static_cast<std::uint8_t>(outputs.size());
    for (std::size_t i = 0; i < outputs.size() && i < 4; ++i) {
        r[174 + i] = 0x80;
        r[190 + i] = static_cast<std::uint8_t>((subnet << 4) | outputs[i]);
    }
    r[211] = bindIndex;
    return r;
}

/// 512 slots, slot i = (i * 7 + seed) & 0xFF.
inline std::array<unsigned char, 512> patternSlots(unsigned seed) {
    std::array<unsigned char, 512> data{};
    for (unsigned i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + seed);
    return data;
}

} // namespace Corvantis::Testing
