#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dmx/DMXPro2Interface.h"
#include "fakes/SimulatedWidget.h"
#include "support/JsonMembers.h"
#include "support/LogCapture.h"

namespace Corvantis {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Fakes::SimulatedWidget;
using Reply = SimulatedWidget::ParameterReply;
using Testing::LogCapture;

const std::string unableToConnect = "Unable to connect to DMX USB PRO interface.";
const std::string noInterfaces = "No DMX USB PRO interfaces found.";
const std::string replyReceived = "GET WIDGET REPLY Received ... ";

std::string connectedBlock(const std::string &firmware, int breakTime, int mab, int rate) {
    return "\n-----------::USB PRO Connected [Information Follows]::------------"
           "\n\t  FIRMWARE VERSION: " +
           firmware + "\n\t  BREAK TIME: " + std::to_string(breakTime) +
           " micro sec"
           "\n\t  MAB TIME: " +
           std::to_string(mab) +
           " micro sec"
           "\n\t  SEND REFRESH RATE: " +
           std::to_string(rate) +
           " packets/sec"
           "\n----------------------------------------------------------------\n";
}

std::vector<std::string> callsWithoutReads(const SimulatedWidget &widget) {
    std::vector<std::string> result;
    for (const std::string &call : widget.calls())
        if (call.rfind("read ", 0) != 0)
            result.push_back(call);
    return result;
}

// The message init runs into, or "" when it connects.
std::string initError(DMXInterface &iface) {
    try {
        iface.init();
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "";
}

class DMXPro2Test : public ::testing::Test {
protected:
    std::shared_ptr<SimulatedWidget> widget = std::make_shared<SimulatedWidget>();
    DMXPro2Interface pro{"pro", 0, 0, 1, widget};
    LogCapture log;
};

TEST_F(DMXPro2Test, InitOpensQueriesAndConfiguresTheWidget) {
    ASSERT_EQ(initError(pro), "");
    EXPECT_TRUE(pro.isConnected());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "------ D2XX ------- Opening [Device 0] ------ Try 0",
                                  "D2XX Driver Version:: 2.18.22",
                                  "Latency Timer:: 16",
                                  "Sending GET_WIDGET_PARAMS packet... ",
                                  "PRO Connected Succesfully",
                                  "Waiting for GET_WIDGET_PARAMS_REPLY packet... ",
                                  replyReceived,
                                  connectedBlock("2.20", 196, 10, 40),
                                  "PRO Mk2 ... Ready for DMX on both ports ... ",
                              }));
    for (const auto &line : log.lines())
        EXPECT_EQ(line.level, LogLevel::INFO);
    EXPECT_EQ(callsWithoutReads(*widget), (std::vector<std::string>{
                                              "listDevices",
                                              "open 0",
                                              "sleep 500",
                                              "getDriverVersion",
                                              "getLatencyTimer",
                                              "setTimeouts 120 100",
                                              "setUsbParameters 40960 40960",
                                              "purge 1",
                                              "write 4",
                                              "write 2",
                                              "write 1", // parameter request
                                              "write 4",
                                              "write 2",
                                              "write 1", // serial number request
                                              "purge 2",
                                              "purge 1",
                                              "write 4",
                                              "write 2",
                                              "write 1", // port configuration
                                              "sleep 200",
                                          }));
    EXPECT_EQ(widget->writtenBytes(), (Bytes{0x7E, 0x03, 0x02, 0x00, 0x00, 0x00, 0xE7, //
                                             0x7E, 0x0A, 0x02, 0x00, 0x00, 0x00, 0xE7, //
                                             0x7E, 0xD1, 0x02, 0x00, 0x01, 0x01, 0xE7}));
    EXPECT_EQ(pro.getWidgetParameters(), (std::array<std::uint8_t, 5>{0x14, 0x02, 9, 1, 40}));

    // A second init only counts the devices again.
    widget->clearRecords();
    log.clear();
    ASSERT_EQ(initError(pro), "");
    EXPECT_EQ(widget->calls(), std::vector<std::string>{"listDevices"});
    EXPECT_TRUE(log.empty());
    pro.closeInt();
}

TEST_F(DMXPro2Test, ConnectedBlockReportsTheWidgetTimings) {
    struct Case {
        std::array<std::uint8_t, 5> parameters;
        std::string block;
    };
    const std::vector<Case> cases = {
        {{0x14, 0x02, 9, 1, 40}, connectedBlock("2.20", 196, 10, 40)}, // 100 + trunc(96.03)
        {{0, 0, 0, 0, 0}, connectedBlock("0.0", 100, 0, 0)},
        {{7, 1, 100, 200, 44}, connectedBlock("1.7", 1167, 2134, 44)}, // exact products stay exact
        {{255, 255, 255, 255, 255}, connectedBlock("255.255", 2820, 2720, 255)},
    };
    for (const Case &c : cases) {
        auto widget = std::make_shared<SimulatedWidget>();
        widget->setParameters(c.parameters);
        DMXPro2Interface pro("pro", 0, 0, 1, widget);
        log.clear();
        ASSERT_EQ(initError(pro), "");
        EXPECT_EQ(log.count(LogLevel::INFO, c.block), 1u) << c.block;
        pro.closeInt();
    }
}

TEST_F(DMXPro2Test, MissingWidgetThrowsBeforeOpening) {
    for (bool listingFails : {false, true}) {
        auto widget = std::make_shared<SimulatedWidget>(listingFails ? 1 : 0);
        widget->setListingFails(listingFails);
        DMXPro2Interface pro("pro", 0, 0, 1, widget);
        EXPECT_EQ(initError(pro), noInterfaces);
        EXPECT_FALSE(pro.isConnected());
        EXPECT_EQ(widget->calls(), std::vector<std::string>{"listDevices"});
    }
}

TEST_F(DMXPro2Test, OpenIsTriedThreeTimesWithAWaitAfterEach) {
    struct Case {
        int failingOpens;
        bool connects;
    };
    for (const Case &c : {Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.failingOpens);
        auto widget = std::make_shared<SimulatedWidget>();
        widget->failOpens(c.failingOpens);
        DMXPro2Interface pro("pro", 0, 0, 1, widget);
        log.clear();
        EXPECT_EQ(initError(pro), c.connects ? "" : unableToConnect);
        EXPECT_EQ(pro.isConnected(), c.connects);
        EXPECT_EQ(widget->callCount("open 0"), 3u);
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_TRUE(log.contains(LogLevel::INFO,
                                     "------ D2XX ------- Opening [Device 0] ------ Try " + std::to_string(attempt)));
        const std::vector<long> sleeps = widget->sleeps();
        ASSERT_GE(sleeps.size(), 3u);
        EXPECT_EQ(std::vector<long>(sleeps.begin(), sleeps.begin() + 3), (std::vector<long>{500, 500, 500}));
        EXPECT_EQ(widget->callCount("close"), 0u);
        pro.closeInt();
    }
}

TEST_F(DMXPro2Test, ParameterReplyVariants) {
    struct Case {
        const char *name;
        std::vector<Reply> replies;
        bool connects;
        bool receivedLine;
    };
    const std::vector<Case> cases = {
        {"normal", {Reply::Normal}, true, true},
        {"only on the second read", {Reply::Late}, true, false},
        {"foreign labels first", {Reply::ForeignLabelsFirst}, true, true},
        {"no reply", {Reply::None}, false, false},
        {"length above 512", {Reply::TooLong}, false, false},
        {"wrong end byte", {Reply::WrongEndByte}, false, false},
        {"fewer than five bytes", {Reply::Short}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto widget = std::make_shared<SimulatedWidget>();
        widget->scriptParameterReplies(c.replies);
        DMXPro2Interface pro("pro", 0, 0, 1, widget);
        log.clear();
        EXPECT_EQ(initError(pro), c.connects ? "" : unableToConnect);
        EXPECT_EQ(pro.isConnected(), c.connects);
        EXPECT_EQ(widget->isOpen(), c.connects);
        EXPECT_EQ(log.contains(LogLevel::INFO, replyReceived), c.receivedLine);
        if (c.connects)
            EXPECT_EQ(pro.getWidgetParameters(), (std::array<std::uint8_t, 5>{0x14, 0x02, 9, 1, 40}));
        else
            EXPECT_EQ(widget->callCount("close"), 1u);
        pro.closeInt();
    }
}

TEST_F(DMXPro2Test, FailedParameterRequestIsSentOnceMore) {
    struct Case {
        int failingWrites;
        SimulatedWidget::WriteFailure failure;
        bool connects;
    };
    const std::vector<Case> cases = {
        {1, SimulatedWidget::WriteFailure::Status, true},
        {1, SimulatedWidget::WriteFailure::Short, true},
        {2, SimulatedWidget::WriteFailure::Status, false},
    };
    for (const Case &c : cases) {
        auto widget = std::make_shared<SimulatedWidget>();
        widget->failWrites(c.failingWrites, c.failure);
        DMXPro2Interface pro("pro", 0, 0, 1, widget);
        log.clear();
        EXPECT_EQ(initError(pro), c.connects ? "" : unableToConnect);
        EXPECT_FALSE(log.contains(LogLevel::INFO, "PRO Connected Succesfully"));
        EXPECT_EQ(widget->callCount("purge 2"), c.connects ? 2u : 1u); // the retry's and configurePorts'
        EXPECT_EQ(widget->callCount("close"), c.connects ? 0u : 1u);
        pro.closeInt();
    }
}

TEST_F(DMXPro2Test, UnreadableVersionAndLatencyOnlyWarn) {
    widget->setDriverVersionFails(true);
    widget->setLatencyTimerFails(true);
    ASSERT_EQ(initError(pro), "");
    EXPECT_TRUE(log.contains(LogLevel::WARN, "Unable to Get D2XX Driver Version"));
    EXPECT_TRUE(log.contains(LogLevel::WARN, "Unable to Get Latency Timer"));
    EXPECT_TRUE(pro.isConnected());
    pro.closeInt();
}

TEST_F(DMXPro2Test, FramesGoToThePortOfTheirUniverse) {
    ASSERT_EQ(initError(pro), "");
    widget->clearRecords();
    log.clear();
    std::array<unsigned char, 512> data{};
    for (unsigned i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i ^ 0x5A);

    pro.sendDMX(data.data(), 0);
    Bytes expected = {0x7E, 0x06, 0x01, 0x02, 0x00}; // label 6, length 513, start code 0
    expected.insert(expected.end(), data.begin(), data.end());
    expected.push_back(0xE7);
    EXPECT_EQ(widget->writtenBytes(), expected);

    widget->clearRecords();
    pro.sendDMX(data.data(), 1);
    expected[1] = 0x96; // label 150
    EXPECT_EQ(widget->writtenBytes(), expected);

    widget->clearRecords();
    pro.sendDMX(data.data(), 2);
    EXPECT_TRUE(widget->writtenBytes().empty());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Attempting to send to universe not assigned to this interface."});
    EXPECT_EQ(log.lines().at(0).level, LogLevel::WARN);
    pro.closeInt();

    // Both ports on one universe: port 1 carries it.
    auto shared = std::make_shared<SimulatedWidget>();
    DMXPro2Interface same("pro", 0, 4, 4, shared);
    ASSERT_EQ(initError(same), "");
    same.sendDMX(data.data(), 4);
    EXPECT_EQ(shared->frames(1).size(), 1u);
    EXPECT_TRUE(shared->frames(2).empty());
    same.closeInt();
}

TEST_F(DMXPro2Test, FailedFramesWarnOncePerFailureStreak) {
    ASSERT_EQ(initError(pro), "");
    log.clear();
    std::array<unsigned char, 512> data{};
    const std::string failed = "FAILED to send DMX to DMX USB PRO MK2";

    EXPECT_FALSE(pro.sendStatus().reported);
    widget->failWrites(3); // three frames in a row fail at their first write
    for (int i = 0; i < 3; ++i)
        pro.sendDMX(data.data(), 0);
    auto status = pro.sendStatus();
    EXPECT_TRUE(status.reported);
    EXPECT_EQ(status.sent, 0u);
    EXPECT_EQ(status.failed, 3u);
    EXPECT_EQ(status.lastError, "the widget did not take the frame");
    pro.sendDMX(data.data(), 0);
    EXPECT_EQ(log.count(LogLevel::WARN, failed), 1u);
    EXPECT_EQ(widget->frames(1).size(), 1u);
    status = pro.sendStatus();
    EXPECT_EQ(status.sent, 1u);
    EXPECT_EQ(status.lastError, ""); // a success clears the reason

    widget->failWrites(1, SimulatedWidget::WriteFailure::Short);
    pro.sendDMX(data.data(), 1);
    pro.sendDMX(data.data(), 1);
    EXPECT_EQ(log.count(LogLevel::WARN, failed), 2u);
    EXPECT_EQ(widget->frames(2).size(), 1u);
    pro.closeInt();
}

TEST_F(DMXPro2Test, CloseIsSafeAndClosesOnce) {
    pro.closeInt(); // never opened
    std::array<unsigned char, 512> data{};
    pro.sendDMX(data.data(), 0);
    ASSERT_EQ(initError(pro), "");
    pro.closeInt();
    pro.closeInt();
    EXPECT_EQ(widget->callCount("close"), 1u);
    EXPECT_FALSE(pro.isConnected());
    widget->clearRecords();
    pro.sendDMX(data.data(), 0);
    EXPECT_TRUE(widget->writtenBytes().empty());

    // After a close, init opens the widget again.
    ASSERT_EQ(initError(pro), "");
    EXPECT_TRUE(widget->isOpen());
    pro.closeInt();
}

TEST_F(DMXPro2Test, ResetReloadsTheDriverOnly) {
    for (bool fails : {false, true}) {
        auto widget = std::make_shared<SimulatedWidget>();
        DMXPro2Interface pro("pro", 0, 0, 1, widget);
        ASSERT_EQ(initError(pro), "");
        widget->setReloadFails(fails);
        widget->clearRecords();
        log.clear();
        pro.reset();
        EXPECT_EQ(widget->calls(), (std::vector<std::string>{"reload 1027 24577", "sleep 3500"}));
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[0].message, "Reloading devices for use with drivers ");
        if (fails) {
            EXPECT_EQ(log.lines()[1].level, LogLevel::ERROR);
            EXPECT_EQ(log.lines()[1].message, "Reloading Driver FAILED");
        } else {
            EXPECT_EQ(log.lines()[1].level, LogLevel::INFO);
            EXPECT_EQ(log.lines()[1].message, "Reloading Driver D2XX PASSED");
        }
        EXPECT_TRUE(pro.isConnected());
        pro.closeInt();
    }
}

TEST_F(DMXPro2Test, ToJsonAndNames) {
    DMXPro2Interface pro("usb-a", 2, 5, -1, widget);
    JSONNode json = pro.toJSON();
    EXPECT_EQ(json.name(), "usb-a");
    using Kind = JSONNode::Kind;
    EXPECT_EQ(Testing::membersOf(json), (std::vector<Testing::JsonMember>{
                                            {"type", Kind::String, "DMXPro2Interface"},
                                            {"proNum", Kind::Number, "2"},
                                            {"out1", Kind::Number, "5"},
                                            {"out2", Kind::Number, "-1"},
                                        }));
    EXPECT_EQ(pro.getInterfaceType(), "DMXPro2Interface");
    EXPECT_EQ(pro.getInterfaceName(), "ENTTEC DMX USB PRO MK2");
}

TEST(DMXPro2SystemDriver, WithoutAWidgetInitThrows) {
    std::uint32_t count = 0;
    if (Platform::D2xxDriver::system()->listDevices(count) == Platform::D2xxStatus::Ok && count > 0)
        GTEST_SKIP() << "an FTDI device is attached; this test needs a machine without one";
    LogCapture log;
    DMXPro2Interface pro("pro", 0, 0, 1);
    EXPECT_EQ(initError(pro), noInterfaces);
    pro.closeInt();
}

} // namespace
} // namespace Corvantis
