#pragma once

#include <cstddef>
#include <cstdint>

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

} // namespace Corvantis::Protocol::WidgetProtocol
