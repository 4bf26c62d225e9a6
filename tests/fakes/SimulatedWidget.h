#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dmx/platform/D2xx.h"

namespace Corvantis::Fakes {

using Platform::D2xxHandle;
using Platform::D2xxStatus;

/// A two-port USB DMX widget simulated behind the driver interface, for tests without hardware.
///
/// It parses the messages written to it (0x7E, label, length low and high, data, 0xE7) and
/// answers as the widget does: label 3 (parameter request) with the five parameter bytes, label 10
/// with a four-byte serial number; DMX frames (label 6 for port 1, label 150 for port 2) and the
/// port configuration (label 209) are recorded. Replies are queued and handed out by `read`, which
/// never waits. Failures can be scripted: missing devices, failing opens, unreadable version or
/// latency timer, failing writes, a failing reload, and malformed parameter replies. Waits are
/// recorded and skipped. Every call is logged by name for inspection. Thread-safe.
class SimulatedWidget : public Platform::D2xxDriver {
public:
    /// How the widget answers one parameter request.
    enum class ParameterReply {
        Normal,             ///< the five parameter bytes
        None,               ///< no answer
        Late,               ///< the answer arrives only after a read found nothing
        TooLong,            ///< a frame whose length field says 513
        WrongEndByte,       ///< the answer with 0x00 in place of the end byte
        ForeignLabelsFirst, ///< noise, a doubled start byte and two foreign messages, then the answer
        Short,              ///< an answer of three data bytes only
    };
    /// How a scripted write fails: an error status with nothing written, or success with only
    /// half of the bytes written.
    enum class WriteFailure { Status, Short };

    /// One message the widget received.
    struct Message {
        std::uint8_t label;
        std::vector<std::uint8_t> data;
    };

    /// A widget listed among `deviceCount` devices, open-able at any index below that.
    explicit SimulatedWidget(std::uint32_t deviceCount = 1);

    // ---- scripting ----
    /// How many devices `listDevices` reports.
    void setDeviceCount(std::uint32_t count);
    /// Makes `listDevices` fail.
    void setListingFails(bool fails);
    /// The next `count` opens fail.
    void failOpens(int count);
    /// The version `getDriverVersion` reports (0x00021216, 2.18.22, by default).
    void setDriverVersion(std::uint32_t version);
    /// Makes `getDriverVersion` fail.
    void setDriverVersionFails(bool fails);
    /// The latency timer `getLatencyTimer` reports (16 ms by default).
    void setLatencyTimer(std::uint8_t milliseconds);
    /// Makes `getLatencyTimer` fail.
    void setLatencyTimerFails(bool fails);
    /// The parameter reply: firmware version low and high byte, break time, mark-after-break
    /// time, refresh rate ({0x14, 0x02, 9, 1, 40} by default).
    void setParameters(std::array<std::uint8_t, 5> parameters);
    /// Answers for the next parameter requests, one each; `Normal` once the list is used up.
    void scriptParameterReplies(std::vector<ParameterReply> replies);
    /// The next `count` writes fail; the widget takes none of their bytes.
    void failWrites(int count, WriteFailure failure = WriteFailure::Status);
    /// Makes `reload` fail.
    void setReloadFails(bool fails);

    // ---- inspection ----
    /// The DMX frames received for port 1 or 2, each 513 bytes (start code first), oldest first.
    std::vector<std::vector<std::uint8_t>> frames(int port) const;
    /// Every complete message received, in order.
    std::vector<Message> messages() const;
    /// The driver calls by name ("open", "write", "purge 2", "sleep 500", ...), in order.
    std::vector<std::string> calls() const;
    /// How many calls with exactly this name were made.
    std::size_t callCount(const std::string &name) const;
    /// The waits asked for, in milliseconds.
    std::vector<long> sleeps() const;
    /// Every byte the widget took, in order.
    std::vector<std::uint8_t> writtenBytes() const;
    /// Forgets the recorded calls, messages, frames, waits and written bytes.
    void clearRecords();
    /// True while a handle is open.
    bool isOpen() const;

    // ---- D2xxDriver ----
    D2xxStatus listDevices(std::uint32_t &count) override;
    D2xxStatus open(int deviceNumber, D2xxHandle &handle) override;
    D2xxStatus getDriverVersion(D2xxHandle handle, std::uint32_t &version) override;
    D2xxStatus getLatencyTimer(D2xxHandle handle, std::uint8_t &milliseconds) override;
    D2xxStatus setTimeouts(D2xxHandle handle, std::uint32_t readMs, std::uint32_t writeMs) override;
    D2xxStatus setUsbParameters(D2xxHandle handle, std::uint32_t inSize, std::uint32_t outSize) override;
    D2xxStatus purge(D2xxHandle handle, std::uint32_t mask) override;
    D2xxStatus write(D2xxHandle handle, const void *data, std::uint32_t count, std::uint32_t &written) override;
    D2xxStatus read(D2xxHandle handle, void *buffer, std::uint32_t count, std::uint32_t &received) override;
    D2xxStatus close(D2xxHandle handle) override;
    D2xxStatus reload(std::uint16_t vendorId, std::uint16_t productId) override;
    void sleep(std::chrono::milliseconds duration) override;

private:
    bool valid(D2xxHandle handle) const; // caller holds mutex_
    void record(std::string call);       // caller holds mutex_
    void parseInput();                   // caller holds mutex_
    void answer(const Message &message); // caller holds mutex_
    void queueMessage(std::deque<std::uint8_t> &queue, std::uint8_t label, const std::vector<std::uint8_t> &data,
                      std::uint8_t end = 0xE7);

    mutable std::mutex mutex_;
    std::uint32_t deviceCount_;
    bool listingFails_ = false;
    int failingOpens_ = 0;
    std::uint32_t driverVersion_ = 0x00021216;
    bool driverVersionFails_ = false;
    std::uint8_t latencyTimer_ = 16;
    bool latencyTimerFails_ = false;
    std::array<std::uint8_t, 5> parameters_{{0x14, 0x02, 9, 1, 40}};
    std::deque<ParameterReply> parameterReplies_;
    int failingWrites_ = 0;
    WriteFailure writeFailure_ = WriteFailure::Status;
    bool reloadFails_ = false;

    bool open_ = false;
    int handleToken_ = 0;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> written_;
    std::deque<std::uint8_t> output_;
    std::deque<std::uint8_t> late_;
    std::vector<Message> messages_;
    std::vector<std::string> calls_;
    std::vector<long> sleeps_;
};

} // namespace Corvantis::Fakes
