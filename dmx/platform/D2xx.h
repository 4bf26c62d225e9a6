#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace Corvantis::Platform {

/// Result of a USB serial driver call. 0 is success, every other value a failure; the numbers
/// follow the FTDI D2XX driver's status codes.
enum class D2xxStatus : std::uint32_t {
    Ok = 0,
    InvalidHandle = 1,
    DeviceNotFound = 2,
    DeviceNotOpened = 3,
    IoError = 4,
    InsufficientResources = 5,
    InvalidParameter = 6,
    OtherError = 18,
};

/// An open device, as the driver hands it out. Opaque; null is no device.
using D2xxHandle = void *;

/// The operations of the FTDI D2XX driver that the USB DMX widget uses, behind one narrow
/// interface so that the widget's logic runs against real hardware (`system()`) or a simulation.
///
/// Contract (as D2XX): every call returns a status; `read` waits up to the read timeout set with
/// `setTimeouts` and returns Ok with fewer bytes than asked when the time runs out; `write`
/// reports how many bytes went out. Implementations must allow `write` on one thread while
/// another thread uses a different handle.
class D2xxDriver {
public:
    /// `purge` masks.
    static constexpr std::uint32_t purgeReceive = 1;
    static constexpr std::uint32_t purgeTransmit = 2;
    /// The FTDI vendor and product ids of the widget's USB chip.
    static constexpr std::uint16_t ftdiVendorId = 0x0403;
    static constexpr std::uint16_t ftdiProductId = 0x6001;

    virtual ~D2xxDriver() = default;

    /// Counts the attached devices.
    virtual D2xxStatus listDevices(std::uint32_t &count) = 0;
    /// Opens the device with this index (0 for the first).
    virtual D2xxStatus open(int deviceNumber, D2xxHandle &handle) = 0;
    /// The driver's version, 0x00MMmmbb (major, minor, build).
    virtual D2xxStatus getDriverVersion(D2xxHandle handle, std::uint32_t &version) = 0;
    /// The USB latency timer in milliseconds.
    virtual D2xxStatus getLatencyTimer(D2xxHandle handle, std::uint8_t &milliseconds) = 0;
    /// Read and write timeouts in milliseconds.
    virtual D2xxStatus setTimeouts(D2xxHandle handle, std::uint32_t readMs, std::uint32_t writeMs) = 0;
    /// USB transfer sizes in bytes.
    virtual D2xxStatus setUsbParameters(D2xxHandle handle, std::uint32_t inSize, std::uint32_t outSize) = 0;
    /// Clears the receive (`purgeReceive`) and/or transmit (`purgeTransmit`) buffers.
    virtual D2xxStatus purge(D2xxHandle handle, std::uint32_t mask) = 0;
    virtual D2xxStatus write(D2xxHandle handle, const void *data, std::uint32_t count, std::uint32_t &written) = 0;
    virtual D2xxStatus read(D2xxHandle handle, void *buffer, std::uint32_t count, std::uint32_t &received) = 0;
    virtual D2xxStatus close(D2xxHandle handle) = 0;
    /// Reloads the driver for the devices with these ids.
    virtual D2xxStatus reload(std::uint16_t vendorId, std::uint16_t productId) = 0;

    /// Blocks the calling thread for `duration`. The widget's waits (after opening, after the port
    /// configuration, after a reload) go through here, so a simulation can skip them.
    virtual void sleep(std::chrono::milliseconds duration);

    /// The driver for attached hardware, shared by every widget. On Linux it drives FTDI
    /// 0x0403:0x6001 devices through libftdi (libusb): `listDevices` counts them, `open(n)` opens
    /// the n-th, the version is libftdi's, and `reload` only re-enumerates the bus (there is no
    /// kernel driver to reload; libusb detaches the serial driver at each open).
    static std::shared_ptr<D2xxDriver> system();
};

} // namespace Corvantis::Platform
