/*
 * Frames messages for the widget and picks replies out of its byte stream, with every transfer
 * going through the D2XX driver. Neither direction keeps state between calls, so what a failed
 * receive has already read is gone for the next one. The receiver hunts for the wanted label
 * first, then checks length, data and end byte before it touches the caller's buffer.
 */
#include "dmx/protocol/WidgetProtocol.h"

#include <cstring>

namespace Corvantis::Protocol::WidgetProtocol {

using Platform::D2xxStatus;

namespace {

bool readByte(Platform::D2xxDriver &driver, Platform::D2xxHandle handle, std::uint8_t &byte) {
    std::uint32_t received = 0;
    return driver.read(handle, &byte, 1, received) == D2xxStatus::Ok && received == 1;
}

} // namespace

bool sendMessage(Platform::D2xxDriver &driver, Platform::D2xxHandle handle, std::uint8_t label,
                 const std::uint8_t *data, std::uint32_t length) {
    // The length field has 16 bits, so `length` must fit them; 512 goes out as 00 02.
    const std::uint8_t header[headerLength] = {startByte, label, static_cast<std::uint8_t>(length & 0xFF),
                                               static_cast<std::uint8_t>((length >> 8) & 0xFF)};
    std::uint32_t written = 0;
    driver.write(handle, header, sizeof header, written);
    if (written != sizeof header)
        return false;
    driver.write(handle, data, length, written);
    if (written != length)
        return false;
    const std::uint8_t end = endByte;
    D2xxStatus status = driver.write(handle, &end, 1, written);
    return written == 1 && status == D2xxStatus::Ok;
}

bool receiveMessage(Platform::D2xxDriver &driver, Platform::D2xxHandle handle, std::uint8_t label,
                    std::uint8_t *destination, std::uint32_t size) {
    std::uint8_t byte = 0;
    std::uint8_t found = 0;
    // Only the start byte and label of an unwanted message are read here; the inner loop then
    // discards what follows, byte by byte, until the next start byte.
    do {
        do {
            if (!readByte(driver, handle, byte))
                return false;
        } while (byte != startByte);
        if (!readByte(driver, handle, found))
            return false;
        // A doubled start byte: the second one starts the message.
        while (found == startByte)
            if (!readByte(driver, handle, found))
                return false;
    } while (found != label);

    std::uint8_t low = 0;
    std::uint8_t high = 0;
    if (!readByte(driver, handle, low) || !readByte(driver, handle, high))
        return false;
    const std::uint32_t length = low | (static_cast<std::uint32_t>(high) << 8);
    // This bound keeps the read below inside `data`: low 0x01 and high 0x02 make 513, which is
    // refused.
    if (length > maxReplyData)
        return false;

    std::uint8_t data[maxReplyData];
    std::uint32_t received = 0;
    if (length > 0 && (driver.read(handle, data, length, received) != D2xxStatus::Ok || received != length))
        return false;
    if (!readByte(driver, handle, byte) || byte != endByte)
        return false;
    // A reply shorter than what the caller needs would leave the rest unwritten.
    if (length < size)
        return false;
    std::memcpy(destination, data, size);
    return true;
}

} // namespace Corvantis::Protocol::WidgetProtocol
