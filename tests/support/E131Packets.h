#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvantis::Testing {

/// sACN (E1.31) packets spelled out byte by byte, for golden tests and for reading captures.

using Bytes = std::vector<std::uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// A source name field: the text, then zeros to 64 bytes.
inline Bytes sourceNameField(const std::string &name) {
    Bytes field(name.begin(), name.end());
    field.resize(64, 0);
    return field;
}

/// The CID 00 01 02 ... 0F that the golden tests use.
inline Bytes testCid() {
    Bytes cid;
    for (std::uint8_t i = 0; i < 16; ++i)
        cid.push_back(i);
    return cid;
}

/// Preamble size 0x0010, post-amble size 0, "ASC-E1.17" and three zeros.
inline Bytes rootPreamble() {
    return {0x00, 0x10, 0x00, 0x00, 'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0x00, 0x00, 0x00};
}

/// The 16-bit value at `offset` (big-endian), as receivers read the fields.
inline unsigned field16(const Bytes &packet, std::size_t offset) {
    return (static_cast<unsigned>(packet.at(offset)) << 8) | packet.at(offset + 1);
}

} // namespace Corvantis::Testing
