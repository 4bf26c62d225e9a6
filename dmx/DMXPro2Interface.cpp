/*
 * Drives a two-port USB widget through the serial driver: init opens it, exchanges its parameters
 * and switches on both ports, then sendDMX frames one universe per call. handle_ links the steps:
 * openDevice sets it, closeInt clears it, and while it is null sendDMX returns without sending. A
 * failure after the open closes the handle again, so a throwing init can be called once more. The
 * port choice compares the universe with out1_ and out2_, and describe applies the same order of
 * comparison so that its text matches what is sent.
 */
#include "dmx/DMXPro2Interface.h"

#include <cstring>
#include <stdexcept>

#include "core/Logger.h"
#include "dmx/InterfaceFactory.h"
#include "dmx/protocol/WidgetProtocol.h"

namespace Corvantis {

using Platform::D2xxDriver;
using Platform::D2xxStatus;

namespace {

using namespace Protocol::WidgetProtocol;

// The driver takes transfer sizes in multiples of 64 bytes: 40960 is 640 * 64.
constexpr std::uint32_t usbTransferSize = 40960;
constexpr int openTries = 3;

// Each byte is printed in decimal and the top one is dropped: 0x00021004 gives "2.16.4".
std::string driverVersionText(std::uint32_t version) {
    return std::to_string((version >> 16) & 0xFF) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

} // namespace

DMXPro2Interface::DMXPro2Interface(std::string id, int deviceNumber, int out1, int out2)
    : DMXPro2Interface(std::move(id), deviceNumber, out1, out2, D2xxDriver::system()) {}

DMXPro2Interface::DMXPro2Interface(std::string id, int deviceNumber, int out1, int out2,
                                   std::shared_ptr<D2xxDriver> driver)
    : driver_(std::move(driver)), deviceNumber_(deviceNumber), out1_(out1), out2_(out2) {
    setInterfaceName("ENTTEC DMX USB PRO MK2");
    setInterfaceId(std::move(id));
}

// In a destructor the call resolves to this class's closeInt, even when a derived object is being
// destroyed.
DMXPro2Interface::~DMXPro2Interface() { closeInt(); }

std::unique_ptr<DMXPro2Interface> DMXPro2Interface::fromJSON(const std::string &id, const JSONNode &node) {
    auto m = InterfaceFactory::members(node, {"proNum", "out1", "out2"});
    if (m.empty())
        return nullptr;
    // The members come in the order of the names asked for above, so that list and these indices
    // must change together.
    auto iface = std::make_unique<DMXPro2Interface>(id, m[0]->asInt32(), m[1]->asInt32(), m[2]->asInt32());
    Logger::log(LogLevel::INFO, "Added DMX USB Pro Mk 2 Interface");
    return iface;
}

std::string DMXPro2Interface::getInterfaceType() { return "DMXPro2Interface"; }

void DMXPro2Interface::init() {
    std::uint32_t count = 0;
    // The listing comes before the connected check, so a repeated call still throws when the
    // driver lists nothing.
    if (driver_->listDevices(count) != D2xxStatus::Ok || count == 0)
        throw std::runtime_error("No DMX USB PRO interfaces found.");
    if (connected_)
        return;
    connected_ = openDevice();
    if (!connected_)
        throw std::runtime_error("Unable to connect to DMX USB PRO interface.");
    configurePorts();
}

bool DMXPro2Interface::openDevice() {
    bool opened = false;
    for (int attempt = 0; attempt < openTries && !opened; ++attempt) {
        Logger::log(LogLevel::INFO, "------ D2XX ------- Opening [Device " + std::to_string(deviceNumber_) +
                                        "] ------ Try " + std::to_string(attempt));
        opened = driver_->open(deviceNumber_, handle_) == D2xxStatus::Ok;
        // sendDMX and closeInt take any non-null handle for an open widget, so nothing a failed
        // open left here may stay.
        if (!opened)
            handle_ = nullptr;
        // Successful opens wait too: one try costs 500 ms, three failed ones 1.5 s.
        driver_->sleep(openWait);
    }
    if (!opened)
        return false;

    std::uint32_t version = 0;
    // Version and latency are only logged; failing to read either does not stop the connection.
    if (driver_->getDriverVersion(handle_, version) != D2xxStatus::Ok)
        Logger::log(LogLevel::WARN, "Unable to Get D2XX Driver Version");
    else
        Logger::log(LogLevel::INFO, "D2XX Driver Version:: " + driverVersionText(version));

    std::uint8_t latency = 0;
    if (driver_->getLatencyTimer(handle_, latency) != D2xxStatus::Ok)
        Logger::log(LogLevel::WARN, "Unable to Get Latency Timer");
    else
        Logger::log(LogLevel::INFO, "Latency Timer:: " + std::to_string(latency));

    driver_->setTimeouts(handle_, readTimeout_, writeTimeout_);
    driver_->setUsbParameters(handle_, usbTransferSize, usbTransferSize);
    // Bytes left from earlier traffic are dropped before the request, so they cannot be read in
    // place of its reply.
    driver_->purge(handle_, D2xxDriver::purgeReceive);

    Logger::log(LogLevel::INFO, "Sending GET_WIDGET_PARAMS packet... ");
    const std::uint8_t request[2] = {0, 0};
    if (!sendMessage(*driver_, handle_, labelParameters, request, sizeof request)) {
        // What the failed write left queued is dropped, so that the second try starts with an
        // empty transmit queue.
        driver_->purge(handle_, D2xxDriver::purgeTransmit);
        if (!sendMessage(*driver_, handle_, labelParameters, request, sizeof request)) {
            closeInt();
            return false;
        }
    } else {
        Logger::log(LogLevel::INFO, "PRO Connected Succesfully");
    }

    Logger::log(LogLevel::INFO, "Waiting for GET_WIDGET_PARAMS_REPLY packet... ");
    const auto parameterCount = static_cast<std::uint32_t>(parameters_.size());
    if (receiveMessage(*driver_, handle_, labelParameters, parameters_.data(), parameterCount)) {
        Logger::log(LogLevel::INFO, "GET WIDGET REPLY Received ... ");
    } else if (!receiveMessage(*driver_, handle_, labelParameters, parameters_.data(), parameterCount)) {
        closeInt();
        return false;
    }
    firmwareHigh_ = parameters_[1];
    firmwareLow_ = parameters_[0];

    // The serial number is asked for as the widget expects, but not used.
    std::uint8_t serial[4] = {};
    // Neither result is checked, so a widget that stays silent here still connects.
    sendMessage(*driver_, handle_, labelSerialNumber, request, sizeof request);
    receiveMessage(*driver_, handle_, labelSerialNumber, serial, sizeof serial);

    // 10.67 µs per unit, truncated: integer arithmetic keeps it exact.
    const int breakTime = 100 + (1067 * parameters_[2]) / 100;
    // Unlike the break time, this has no fixed part: a reply byte of 9 gives 9603 / 100 = 96 here,
    // but 196 as a break time.
    const int markAfterBreak = (1067 * parameters_[3]) / 100;
    Logger::log(LogLevel::INFO, "\n-----------::USB PRO Connected [Information Follows]::------------"
                                "\n\t  FIRMWARE VERSION: " +
                                    std::to_string(firmwareHigh_) + "." + std::to_string(firmwareLow_) +
                                    "\n\t  BREAK TIME: " + std::to_string(breakTime) + " micro sec" +
                                    "\n\t  MAB TIME: " + std::to_string(markAfterBreak) + " micro sec" +
                                    "\n\t  SEND REFRESH RATE: " + std::to_string(parameters_[4]) + " packets/sec" +
                                    "\n----------------------------------------------------------------\n");
    return true;
}

void DMXPro2Interface::configurePorts() {
    driver_->purge(handle_, D2xxDriver::purgeTransmit);
    driver_->purge(handle_, D2xxDriver::purgeReceive);
    const std::uint8_t bothOutputs[2] = {1, 1};
    sendMessage(*driver_, handle_, labelPortConfiguration, bothOutputs, sizeof bothOutputs);
    // init returns only after this wait, so frames sent after it reach a widget that had 200 ms to
    // apply the setting.
    driver_->sleep(configureWait);
    Logger::log(LogLevel::INFO, "PRO Mk2 ... Ready for DMX on both ports ... ");
}

void DMXPro2Interface::sendDMX(unsigned char *data, unsigned int universe) {
    if (handle_ == nullptr || data == nullptr)
        return;
    std::uint8_t label;
    // Both sides are compared as signed 64-bit values, so a port number of -1 matches no universe
    // instead of wrapping to 4294967295. When both ports have the same universe, port 1 gets the
    // frame and port 2 none.
    if (static_cast<long long>(universe) == out1_) {
        label = labelDmxPort1;
    } else if (static_cast<long long>(universe) == out2_) {
        label = labelDmxPort2;
    } else {
        Logger::log(LogLevel::WARN, "Attempting to send to universe not assigned to this interface.");
        return;
    }
    // The DMX start code, 0, goes ahead of the slots: slot 1 is frame_[1] and slot 512 is
    // frame_[512]. The copy below needs 512 readable bytes at data.
    frame_[0] = 0;
    std::memcpy(frame_.data() + 1, data, 512);
    if (sendMessage(*driver_, handle_, label, frame_.data(), static_cast<std::uint32_t>(frame_.size()))) {
        sendFailing_ = false;
        noteSent();
        return;
    }
    // Counted on every failed frame, while the warning below waits for a success to clear
    // sendFailing_. The handle stays open, so the next call tries again.
    noteSendFailed("the widget did not take the frame");
    if (!sendFailing_) {
        sendFailing_ = true;
        Logger::log(LogLevel::WARN, "FAILED to send DMX to DMX USB PRO MK2");
    }
}

void DMXPro2Interface::closeInt() {
    if (handle_ == nullptr)
        return;
    driver_->close(handle_);
    // Clearing the handle makes a second close harmless, such as the destructor's after an
    // explicit one. parameters_ keeps the last reply.
    handle_ = nullptr;
    connected_ = false;
}

void DMXPro2Interface::reset() {
    Logger::log(LogLevel::INFO, "Reloading devices for use with drivers ");
    // The reload goes by vendor and product id, not by deviceNumber_, so it is not limited to this
    // widget. The calling thread is blocked for the wait before the result is logged.
    D2xxStatus status = driver_->reload(D2xxDriver::ftdiVendorId, D2xxDriver::ftdiProductId);
    driver_->sleep(reloadWait);
    if (status != D2xxStatus::Ok)
        Logger::log(LogLevel::ERROR, "Reloading Driver FAILED");
    else
        Logger::log(LogLevel::INFO, "Reloading Driver D2XX PASSED");
}

DMXInterface::Description DMXPro2Interface::describe(const std::vector<unsigned int> &universes) const {
    Description description;
    const std::string widget = "USB widget " + std::to_string(deviceNumber_);
    description.destination = "to " + widget + " (DMX USB PRO MK2): port 1 universe " + std::to_string(out1_) +
                              ", port 2 universe " + std::to_string(out2_);
    for (unsigned int universe : universes) {
        const long long number = universe;
        if (number == out1_ || number == out2_)
            description.universes.push_back({universe, number == out1_ ? "port 1" : "port 2", widget});
        else
            description.universes.push_back(
                {universe, "universe " + std::to_string(universe), "not sent: neither port's universe"});
    }
    return description;
}

JSONNode DMXPro2Interface::toJSON() {
    JSONNode node = JSONNode::object(getInterfaceId());
    node.push_back(JSONNode::string("type", getInterfaceType()));
    // fromJSON looks up these three names, so a rename here must be made there too.
    node.push_back(JSONNode::number("proNum", deviceNumber_));
    node.push_back(JSONNode::number("out1", out1_));
    node.push_back(JSONNode::number("out2", out2_));
    return node;
}

} // namespace Corvantis
