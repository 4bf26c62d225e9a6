#pragma once

#include <cstddef>
#include <cstdint>

#include "dmx/platform/D2xx.h"

namespace Corvantis::Protocol::WidgetProtocol {

/// Framing and labels of the USB DMX widget's messages, in both directions:
/// 0x7E, label, data length (low byte, high byte), data, 0xE7.
constexpr std::uint8_t startByte = 0x7E;
constexpr std::uint8_t endByte = 0xE7;
constexpr std::size_t headerLength = 4;

constexpr std::uint8_t labelParameters = 3;          ///< parameter request and reply
constexpr std::uint8_t labelDmxPort1 = 6;            ///< DMX frame for port 1
constexpr std::uint8_t labelSerialNumber = 10;       ///< serial number request and reply
constexpr std::uint8_t labelDmxPort2 = 150;          ///< DMX frame for port 2
constexpr std::uint8_t labelPortConfiguration = 209; ///< port configuration

/// Longest reply data the host accepts; a longer length field refuses the reply.
constexpr std::uint32_t maxReplyData = 512;

/// Writes one message through the driver: the header, the `length` data bytes and the end byte,
/// as three writes. True when the driver took every byte and the last write reported success; a
/// write that falls short ends it there.
bool sendMessage(Platform::D2xxDriver &driver, Platform::D2xxHandle handle, std::uint8_t label,
                 const std::uint8_t *data, std::uint32_t length);

/// Reads one message with `label` and copies its first `size` data bytes to `destination`.
/// Bytes before a start byte are skipped, a doubled start byte starts the message at the second,
/// and messages with other labels are passed over (resynchronising at the next start byte). False,
/// with `destination` untouched, when a read comes back short (the driver's timeout), the length
/// field exceeds `maxReplyData`, the end byte is wrong, or the message has fewer than `size` data
/// bytes.
bool receiveMessage(Platform::D2xxDriver &driver, Platform::D2xxHandle handle, std::uint8_t label,
                    std::uint8_t *destination, std::uint32_t size);

} // namespace Corvantis::Protocol::WidgetProtocol
