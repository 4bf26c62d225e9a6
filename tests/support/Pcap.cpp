/*
 * Turns bare payloads into a capture file and collects the output of shell commands. writePcap()
 * writes one file header, then a record header and a packet with IPv4 and UDP headers for each
 * datagram; runShell() is independent of it.
 */
#include "support/Pcap.h"

#include <algorithm>
#include <cstdio>

namespace Corvantis::Testing {

bool writePcap(const std::string &path,
               const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> &datagrams, std::uint16_t port) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    auto put32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, file); }; // pcap headers in host order
    auto put16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, file); };
    // Readers detect the byte order from this magic number, so all pcap header fields must share
    // it.
    put32(0xA1B2C3D4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(228); // LINKTYPE_IPV4
    std::uint32_t second = 1;
    for (const auto &[destination, payload] : datagrams) {
        // 20 bytes of IPv4 header plus 8 of UDP. The length field has 16 bits, so a payload may
        // hold at most 65507 bytes.
        std::vector<std::uint8_t> packet(28 + payload.size(), 0);
        const std::uint32_t total = static_cast<std::uint32_t>(packet.size());
        const std::uint32_t source = 0x7F000001;
        // clang-format off
        const std::uint8_t ip[20] = {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total),
                                     0, 0, 0x40, 0, 64, 17, 0, 0,
                                     static_cast<std::uint8_t>(source >> 24), 0, 0, 1,
            // clang-format on
            static_cast<std::uint8_t>(destination >> 24), static_cast<std::uint8_t>(destination >> 16),
            static_cast<std::uint8_t>(destination >> 8), static_cast<std::uint8_t>(destination)};
        std::copy(ip, ip + 20, packet.begin());
        std::uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (packet[i] << 8) | packet[i + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        packet[10] = static_cast<std::uint8_t>(~sum >> 8);
        packet[11] = static_cast<std::uint8_t>(~sum);
        const std::uint32_t udpLength = total - 20;
        const std::uint8_t hi = static_cast<std::uint8_t>(port >> 8), lo = static_cast<std::uint8_t>(port);
        const std::uint8_t udp[8] = {
            hi, lo, hi, lo, static_cast<std::uint8_t>(udpLength >> 8), static_cast<std::uint8_t>(udpLength),
            0,  0}; // checksum 0: none
        std::copy(udp, udp + 8, packet.begin() + 20);
        std::copy(payload.begin(), payload.end(), packet.begin() + 28);
        // Packets are stamped one second apart, starting at 1, which keeps the output
        // reproducible.
        put32(second++);
        put32(0);
        put32(total);
        put32(total);
        std::fwrite(packet.data(), 1, packet.size(), file);
    }
    return std::fclose(file) == 0;
}

// A failed popen gives an empty string, just like a silent command; the exit status is dropped.
std::string runShell(const std::string &command) {
    std::string output;
    if (std::FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

} // namespace Corvantis::Testing
