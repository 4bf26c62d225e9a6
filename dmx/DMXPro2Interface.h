#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "dmx/DMXInterface.h"
#include "dmx/platform/D2xx.h"

namespace Corvantis {

/// The two-port USB DMX widget ("ENTTEC DMX USB PRO MK2"), reached through the USB serial driver
/// (`Platform::D2xxDriver`).
///
/// `init` opens the widget by its device index (three tries, 500 ms apart), reads its parameters
/// and configures both ports for DMX output; `sendDMX` then writes one frame per call to port 1
/// or port 2, chosen by the universe numbers given at construction. Unlike the network
/// interfaces, `init` reports failures by throwing `std::runtime_error` (the patch catches them).
///
/// Every message to and from the widget is 0x7E, a label, the data length (low byte first), the
/// data and 0xE7 (`Protocol::WidgetProtocol`). A frame write that fails is reported once at WARN ("FAILED to send DMX
/// to DMX USB PRO MK2") until a frame goes out again. The driver version is logged as major.minor.build, the three
/// bytes of the driver's version number. The destructor closes a widget still open.
class DMXPro2Interface : public DMXInterface {
public:
    /// Wait after every open attempt.
    static constexpr std::chrono::milliseconds openWait{500};
    /// Wait after the port configuration.
    static constexpr std::chrono::milliseconds configureWait{200};
    /// Wait after a driver reload.
    static constexpr std::chrono::milliseconds reloadWait{3500};
    /// Driver read and write timeouts.
    static constexpr std::uint32_t readTimeoutMs = 120;
    static constexpr std::uint32_t writeTimeoutMs = 100;

    /// Stores the widget's device index and the universes sent on port 1 and port 2; nothing is
    /// opened. Uses the system's driver.
    DMXPro2Interface(std::string id, int deviceNumber, int out1, int out2);
    /// The same with another driver (a simulated widget, for example).
    DMXPro2Interface(std::string id, int deviceNumber, int out1, int out2,
                     std::shared_ptr<Platform::D2xxDriver> driver);
    ~DMXPro2Interface() override;
    /// The interface of a rig file's object ({"type", "proNum", "out1", "out2"}: the widget's
    /// device number and the universes of its two outputs), named `id`; null, without a message,
    /// when one of the three members is missing.
    static std::unique_ptr<DMXPro2Interface> fromJSON(const std::string &id, const JSONNode &node);

    /// Opens, queries and configures the widget. Throws std::runtime_error "No DMX USB PRO
    /// interfaces found." when the driver lists no device, and "Unable to connect to DMX USB PRO
    /// interface." when it cannot be opened or does not answer. Does nothing more when connected.
    void init() override;
    /// Writes the 512 slots of `data` to port 1 when `universe` is its universe, otherwise to
    /// port 2 when it is that one's; any other universe is refused with a warning. Nothing while
    /// closed.
    void sendDMX(unsigned char *data, unsigned int universe) override;
    /// Closes the widget; does nothing when it is not open.
    void closeInt() override;
    /// Reloads the driver (and waits 3.5 s); neither closes nor reopens the widget.
    void reset() override;
    /// {"type", "proNum", "out1", "out2"}, named by the interface id.
    JSONNode toJSON() override;
    /// "DMXPro2Interface".
    std::string getInterfaceType() override;
    /// The widget's device index; each universe as the port it is written to, or not sent. Any
    /// thread (reads the configuration only).
    Description describe(const std::vector<unsigned int> &universes) const override;

    /// True between a successful `init` and `closeInt`.
    bool isConnected() const { return connected_; }
    /// The widget's device index.
    int getDeviceNumber() const { return deviceNumber_; }
    /// The universe sent on port 1.
    int getOut1() const { return out1_; }
    /// The universe sent on port 2.
    int getOut2() const { return out2_; }
    /// The parameter reply: firmware low and high byte, break time, mark-after-break time and
    /// refresh rate (zero until connected).
    const std::array<std::uint8_t, 5> &getWidgetParameters() const { return parameters_; }

private:
    bool openDevice();
    void configurePorts();

    std::shared_ptr<Platform::D2xxDriver> driver_;
    int deviceNumber_;
    bool connected_ = false;
    Platform::D2xxHandle handle_ = nullptr;
    std::array<std::uint8_t, 5> parameters_{};
    int out1_;
    int out2_;
    std::uint32_t readTimeout_ = readTimeoutMs;
    std::uint32_t writeTimeout_ = writeTimeoutMs;
    int firmwareHigh_ = 0;
    int firmwareLow_ = 0;
    bool sendFailing_ = false;
    std::array<std::uint8_t, 513> frame_{};
};

} // namespace Corvantis
