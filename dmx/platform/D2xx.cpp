/*
 * Maps the D2XX-style driver interface onto libftdi, so the widget's calls reach attached USB
 * hardware through one shared driver object. Opening a device allocates a record with a libftdi
 * context and a read timeout, and its address travels back to the caller as the opaque handle.
 * Later calls turn that handle back into the record, answer InvalidHandle for null, and translate
 * libftdi's return codes into D2xxStatus. The driver object has no data members, so per-device
 * state lives only in these records. A handle is valid from a successful open until close, which
 * frees the record.
 */
#include "dmx/platform/D2xx.h"

#include <libftdi1/ftdi.h>

#include <memory>
#include <thread>

namespace Corvantis::Platform {

void D2xxDriver::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

namespace {

// The D2XX calls mapped onto libftdi. Each open device has a context of its own, so widgets on
// different threads never share libftdi state.
class LibFtdiDriver : public D2xxDriver {
public:
    D2xxStatus listDevices(std::uint32_t &count) override { return countDevices(ftdiVendorId, ftdiProductId, count); }

    D2xxStatus open(int deviceNumber, D2xxHandle &handle) override {
        handle = nullptr;
        if (deviceNumber < 0)
            return D2xxStatus::DeviceNotFound;
        // Owning the record here means each early return below also frees the libftdi context
        // through the destructor.
        auto device = std::make_unique<Device>();
        device->context = ftdi_new();
        if (device->context == nullptr)
            return D2xxStatus::InsufficientResources;
        ftdi_device_list *list = nullptr;
        int found = ftdi_usb_find_all(device->context, &list, ftdiVendorId, ftdiProductId);
        ftdi_device_list *entry = list;
        // Walks to the requested list position: with two devices found, deviceNumber 1 steps once
        // to the second entry, while 2 runs off the end and stays DeviceNotFound. A negative
        // result from the search fails the next test too, so it is also reported as
        // DeviceNotFound.
        for (int i = 0; entry != nullptr && i < deviceNumber; ++i)
            entry = entry->next;
        D2xxStatus status = D2xxStatus::DeviceNotFound;
        if (found > deviceNumber && entry != nullptr)
            status = ftdi_usb_open_dev(device->context, entry->dev) == 0 ? D2xxStatus::Ok : D2xxStatus::DeviceNotOpened;
        // The list may go only after the open attempt, because entry->dev belongs to it.
        ftdi_list_free(&list);
        if (status != D2xxStatus::Ok)
            return status;
        // Ownership passes to the caller here; only close deletes the record.
        handle = device.release();
        return D2xxStatus::Ok;
    }

    D2xxStatus getDriverVersion(D2xxHandle handle, std::uint32_t &version) override {
        if (deviceOf(handle) == nullptr)
            return D2xxStatus::InvalidHandle;
        ftdi_version_info info = ftdi_get_library_version();
        // Packs one byte per part: library version 1.5.0 becomes 0x00010500.
        version = (static_cast<std::uint32_t>(info.major & 0xFF) << 16) |
                  (static_cast<std::uint32_t>(info.minor & 0xFF) << 8) | static_cast<std::uint32_t>(info.micro & 0xFF);
        return D2xxStatus::Ok;
    }

    D2xxStatus getLatencyTimer(D2xxHandle handle, std::uint8_t &milliseconds) override {
        Device *device = deviceOf(handle);
        if (device == nullptr)
            return D2xxStatus::InvalidHandle;
        unsigned char latency = 0;
        if (ftdi_get_latency_timer(device->context, &latency) != 0)
            return D2xxStatus::IoError;
        milliseconds = latency;
        return D2xxStatus::Ok;
    }

    D2xxStatus setTimeouts(D2xxHandle handle, std::uint32_t readMs, std::uint32_t writeMs) override {
        Device *device = deviceOf(handle);
        if (device == nullptr)
            return D2xxStatus::InvalidHandle;
        // libftdi applies these to single USB transfers; readTimeout is kept separately because
        // read needs a limit for its whole loop.
        device->context->usb_read_timeout = static_cast<int>(readMs);
        device->context->usb_write_timeout = static_cast<int>(writeMs);
        device->readTimeout = std::chrono::milliseconds(readMs);
        return D2xxStatus::Ok;
    }

    D2xxStatus setUsbParameters(D2xxHandle handle, std::uint32_t inSize, std::uint32_t outSize) override {
        Device *device = deviceOf(handle);
        if (device == nullptr)
            return D2xxStatus::InvalidHandle;
        if (ftdi_read_data_set_chunksize(device->context, inSize) != 0 ||
            ftdi_write_data_set_chunksize(device->context, outSize) != 0)
            return D2xxStatus::IoError;
        return D2xxStatus::Ok;
    }

    // Receive is cleared before transmit when both bits are set, and a failure there returns
    // before transmit is touched. A mask with neither bit succeeds without doing anything.
    D2xxStatus purge(D2xxHandle handle, std::uint32_t mask) override {
        Device *device = deviceOf(handle);
        if (device == nullptr)
            return D2xxStatus::InvalidHandle;
        if ((mask & purgeReceive) && ftdi_tciflush(device->context) != 0)
            return D2xxStatus::IoError;
        if ((mask & purgeTransmit) && ftdi_tcoflush(device->context) != 0)
            return D2xxStatus::IoError;
        return D2xxStatus::Ok;
    }

    D2xxStatus write(D2xxHandle handle, const void *data, std::uint32_t count, std::uint32_t &written) override {
        written = 0;
        Device *device = deviceOf(handle);
        if (device == nullptr)
            return D2xxStatus::InvalidHandle;
        int sent = ftdi_write_data(device->context, static_cast<const unsigned char *>(data), static_cast<int>(count));
        if (sent < 0)
            return D2xxStatus::IoError;
        written = static_cast<std::uint32_t>(sent);
        return D2xxStatus::Ok;
    }

    // libftdi returns whatever one USB transfer brought (often nothing); D2XX waits for the whole
    // count up to the read timeout, so keep reading until then.
    D2xxStatus read(D2xxHandle handle, void *buffer, std::uint32_t count, std::uint32_t &received) override {
        received = 0;
        Device *device = deviceOf(handle);
        if (device == nullptr)
            return D2xxStatus::InvalidHandle;
        auto *out = static_cast<unsigned char *>(buffer);
        const auto deadline = std::chrono::steady_clock::now() + device->readTimeout;
        // Asking for 5 bytes and getting 2, then nothing until the deadline, ends with Ok and
        // received at 2, so callers must check the count as well as the status. After an IoError,
        // received still holds what arrived earlier.
        while (received < count) {
            int got = ftdi_read_data(device->context, out + received, static_cast<int>(count - received));
            if (got < 0)
                return D2xxStatus::IoError;
            received += static_cast<std::uint32_t>(got);
            if (got == 0) {
                // The deadline is tested only after an empty transfer, so a timeout of 0 still
                // makes one attempt. The short sleep keeps the wait from spinning.
                if (std::chrono::steady_clock::now() >= deadline)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return D2xxStatus::Ok;
    }

    // The record is deleted even when libftdi reports a failed close, so the handle must not be
    // used or closed again whatever the status.
    D2xxStatus close(D2xxHandle handle) override {
        Device *device = deviceOf(handle);
        if (device == nullptr)
            return D2xxStatus::InvalidHandle;
        int status = ftdi_usb_close(device->context);
        delete device;
        return status == 0 ? D2xxStatus::Ok : D2xxStatus::IoError;
    }

    // Nothing to reload: libusb enumerates the bus afresh, which is what this checks.
    D2xxStatus reload(std::uint16_t vendorId, std::uint16_t productId) override {
        std::uint32_t count = 0;
        // The count is discarded: finding no devices is still Ok, and only a failed context
        // allocation or enumeration is an error.
        return countDevices(vendorId, productId, count);
    }

private:
    static D2xxStatus countDevices(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t &count) {
        count = 0;
        // A temporary context keeps enumeration away from the contexts of open devices. Both it
        // and the list are released before the result is checked, so the error path leaks nothing.
        ftdi_context *context = ftdi_new();
        if (context == nullptr)
            return D2xxStatus::InsufficientResources;
        ftdi_device_list *list = nullptr;
        int found = ftdi_usb_find_all(context, &list, vendorId, productId);
        ftdi_list_free(&list);
        ftdi_free(context);
        if (found < 0)
            return D2xxStatus::IoError;
        count = static_cast<std::uint32_t>(found);
        return D2xxStatus::Ok;
    }

    struct Device {
        ftdi_context *context = nullptr;
        std::chrono::milliseconds readTimeout{0};
        Device() = default;
        Device(const Device &) = delete;
        Device &operator=(const Device &) = delete;
        ~Device() {
            if (context != nullptr)
                ftdi_free(context);
        }
    };

    // Only null can be detected; any other value must come from open and not yet be closed, since
    // the cast checks nothing.
    static Device *deviceOf(D2xxHandle handle) { return static_cast<Device *>(handle); }
};

} // namespace

std::shared_ptr<D2xxDriver> D2xxDriver::system() {
    // Built on the first call, with thread-safe initialisation guaranteed by the language; later
    // calls return the same object.
    static const std::shared_ptr<D2xxDriver> driver = std::make_shared<LibFtdiDriver>();
    return driver;
}

} // namespace Corvantis::Platform
