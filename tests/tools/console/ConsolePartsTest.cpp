// The console's and the terminal views' parts on their own: the access rules, the gamut
// geometry, the log tail, the universe layouts, the monitor's screen and what the live views say
// of an interface's sends.

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/Logger.h"
#include "core/Rig.h"
#include "fakes/DiscardingInterface.h"
#include "support/RigFixtures.h"
#include "tools/InterfaceView.h"
#include "tools/Monitor.h"
#include "tools/UniverseView.h"
#include "tools/console/AccessPolicy.h"
#include "tools/console/Chromaticity.h"
#include "tools/console/LogTail.h"

#include "tools/console/ConsoleFixture.h"

namespace Corvantis::Testing {
namespace {

using Console::AccessPolicy;
using Verdict = AccessPolicy::Verdict;

TEST(AccessPolicy, LoopbackAddressesAreToldApart) {
    for (const char *address : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.2"})
        EXPECT_TRUE(Console::isLoopbackAddress(address)) << address;
    for (const char *address : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "::2", "::ffff:10.0.0.1", "localhost", ""})
        EXPECT_FALSE(Console::isLoopbackAddress(address)) << address;
    EXPECT_TRUE(Console::isIpAddress("0.0.0.0"));
    EXPECT_TRUE(Console::isIpAddress("fe80::1"));
    EXPECT_FALSE(Console::isIpAddress("example.org"));
    EXPECT_FALSE(Console::isIpAddress("127.0.0.1:80"));
    const std::string token = Console::makeToken();
    // 32 lower-case hexadecimal digits have room for 128 bits, and two calls must not give the
    // same token.
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, Console::makeToken());
}

// Runs a table of requests against two policies: one for a loopback server without a token, one
// for a server open to the network with the token "secret".
TEST(AccessPolicy, EveryRuleDecides) {
    const AccessPolicy loopback(true, "");
    const AccessPolicy guarded(false, "secret");
    struct Case {
        const AccessPolicy *policy;
        AccessPolicy::Request request;
        Verdict verdict;
    };
    // Fields not set here keep their defaults, so a plain GET carries no origin, content type or
    // token.
    auto get = [](std::string path, std::string host) {
        AccessPolicy::Request r;
        r.method = "GET";
        r.path = std::move(path);
        r.host = std::move(host);
        return r;
    };
    // Builds on get and then turns the request into a POST to /api/set, the kind of request for
    // which content type and origin matter.
    auto post = [&](std::string host, std::string type, std::string origin) {
        AccessPolicy::Request r = get("/api/set", std::move(host));
        r.method = "POST";
        r.contentType = std::move(type);
        r.origin = std::move(origin);
        return r;
    };
    auto withToken = [](AccessPolicy::Request r, std::string authorization, std::string query) {
        r.authorization = std::move(authorization);
        r.queryToken = std::move(query);
        return r;
    };
    // The rows pin down these rules. On loopback the host must be a loopback name or address,
    // whatever its port or letter case. A POST needs a JSON content type, parameters such as
    // charset allowed, and an origin that is absent or matches. With a token, any host will do and
    // the page "/" is served without it, but the API is not. A scheme other than Bearer counts as
    // no token (NeedsToken), while a wrong or shortened one is BadToken. The right token does not
    // excuse a wrong content type.
    const std::vector<Case> cases = {
        {&loopback, get("/api/status", "127.0.0.1:8080"), Verdict::Allowed},
        {&loopback, get("/api/status", "localhost:8080"), Verdict::Allowed},
        {&loopback, get("/api/status", "LocalHost"), Verdict::Allowed},
        {&loopback, get("/api/status", "[::1]:8080"), Verdict::Allowed},
        {&loopback, get("/", "attacker.example:8080"), Verdict::BadHost}, // a name pointed at 127.0.0.1
        {&loopback, get("/api/status", ""), Verdict::BadHost},
        {&loopback, post("127.0.0.1:8080", "application/json", ""), Verdict::Allowed},
        {&loopback, post("127.0.0.1:8080", "application/json; charset=utf-8", "http://127.0.0.1:8080"),
         Verdict::Allowed},
        {&loopback, post("127.0.0.1:8080", "text/plain", ""), Verdict::NeedsJson},
        {&loopback, post("127.0.0.1:8080", "application/x-www-form-urlencoded", ""), Verdict::NeedsJson},
        {&loopback, post("127.0.0.1:8080", "application/json", "http://attacker.example"), Verdict::BadOrigin},
        {&loopback, post("127.0.0.1:8080", "application/json", "null"), Verdict::BadOrigin},
        {&guarded, get("/", "192.0.2.5:8080"), Verdict::Allowed},
        {&guarded, get("/api/status", "192.0.2.5:8080"), Verdict::NeedsToken},
        {&guarded, withToken(get("/api/status", "h"), "Bearer secret", ""), Verdict::Allowed},
        {&guarded, withToken(get("/api/status", "h"), "", "secret"), Verdict::Allowed},
        {&guarded, withToken(get("/api/status", "h"), "Bearer secreT", ""), Verdict::BadToken},
        {&guarded, withToken(get("/api/status", "h"), "Bearer secre", ""), Verdict::BadToken},
        {&guarded, withToken(get("/api/status", "h"), "Basic secret", ""), Verdict::NeedsToken},
        {&guarded, withToken(post("h", "text/plain", ""), "Bearer secret", ""), Verdict::NeedsJson},
    };
    // The rows have no names, so a failure prints the request's fields to tell which one it was.
    for (const Case &c : cases)
        EXPECT_EQ(c.policy->check(c.request), c.verdict)
            << c.request.method << " " << c.request.path << " host " << c.request.host << " type "
            << c.request.contentType << " origin " << c.request.origin << " auth " << c.request.authorization;
}

TEST(Chromaticity, TheGamutIsTheHullOfTheEmitters) {
    // The sRGB primaries and the D65 white point. White lies inside the triangle of the other
    // three, so the hull keeps three of the four points.
    const std::vector<Console::Point> rgbw = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.329}};
    const std::vector<Console::Point> hull = Console::convexHull(rgbw);
    ASSERT_EQ(hull.size(), 3u);
    EXPECT_TRUE(Console::hullContains(hull, {0.3127, 0.329}));
    EXPECT_TRUE(Console::hullContains(hull, {0.64, 0.33}));  // a corner
    // The midpoint of red and green: (0.64 + 0.30) / 2 = 0.47 and (0.33 + 0.60) / 2 = 0.465.
    // Points on the border count as inside, despite rounding.
    EXPECT_TRUE(Console::hullContains(hull, {0.47, 0.465})); // on the red-green edge
    EXPECT_FALSE(Console::hullContains(hull, {0.1, 0.8}));
    EXPECT_FALSE(Console::hullContains(hull, {0.7, 0.3}));
    // Degenerate sets: a single emitter, two emitters.
    EXPECT_TRUE(Console::hullContains(Console::convexHull({{0.3, 0.3}, {0.3, 0.3}}), {0.3, 0.3}));
    EXPECT_FALSE(Console::hullContains(Console::convexHull({{0.3, 0.3}}), {0.31, 0.3}));
    // Three points on one line reduce to the two ends; the middle one is dropped.
    const auto segment = Console::convexHull({{0.2, 0.2}, {0.4, 0.4}, {0.3, 0.3}});
    EXPECT_EQ(segment.size(), 2u);
    EXPECT_TRUE(Console::hullContains(segment, {0.25, 0.25}));
    // Within the bounding box of the segment but off the line, so a test of ranges alone would
    // wrongly accept it.
    EXPECT_FALSE(Console::hullContains(segment, {0.25, 0.3}));
    Console::Point xy;
    // Chromaticity divides by X + Y + Z, so black has none and the function says so by returning
    // false.
    EXPECT_FALSE(Console::chromaticityOf(Eigen::Vector3d::Zero(), xy));
    // The sum is 303.95, and 95.05 / 303.95 gives x = 0.3127.
    ASSERT_TRUE(Console::chromaticityOf(Eigen::Vector3d(95.05, 100, 108.9), xy));
    EXPECT_NEAR(xy.first, 0.3127, 1e-4);
}

TEST(LogTail, KeepsTheLastWarningsAndGivesARequestItsOwnLines) {
    // Room for three lines only, so that the loop below already pushes older warnings out.
    auto tail = std::make_shared<Console::LogTail>(nullptr, 3);
    Logger::setDestination(tail);
    Logger::log(LogLevel::INFO, "not kept");
    for (int i = 1; i <= 4; ++i)
        Logger::log(LogLevel::WARN, "warning " + std::to_string(i));
    {
        // Collects for the thread that creates it and for as long as it is in scope, hence the
        // inner block.
        Console::LogTail::Collect collect;
        Logger::log(LogLevel::ERROR, "a request's error");
        // Lines logged meanwhile on another thread are not the request's.
        std::thread([] { Logger::log(LogLevel::ERROR, "another thread's error"); }).join();
        EXPECT_EQ(collect.errors(), "a request's error");
    }
    Logger::setDestination(nullptr);
    const auto lines = tail->lines();
    // Six lines of WARN or worse were logged. Had the collected error been kept here too, the last
    // three would begin at "warning 4"; that they begin at "warning 3" shows the request's line
    // went to its collector and not to the tail.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "warning 3");
    EXPECT_EQ(lines[2].message, "another thread's error");
    EXPECT_EQ(lines[2].level, LogLevel::ERROR);
    // The number given is itself excluded: after the second of three lines, one is left.
    EXPECT_EQ(tail->linesAfter(lines[1].number).size(), 1u);
    // Text without the logger's format becomes the message as it stands, less its line end.
    EXPECT_EQ(Console::parseLogLine("plain text\n").message, "plain text");
}

TEST(UniverseLayout, CountsTheSlotsDeviceMapsWriteOnce) {
    TempDir folder;
    // Two devices whose maps overlap on slot 3, and a map reaching past slot 512.
    const std::string rigFile = folder.write("rig.json", R"({"version": "2.3", "devices": {
      "a": {"channel": 1, "type": "A", "parameters": {"intensity": {"type": "float", "val": 1, "default": 0, "max": 1, "min": 0}}},
      "b": {"channel": 2, "type": "B", "parameters": {"intensity": {"type": "float", "val": 1, "default": 0, "max": 1, "min": 0}}},
      "c": {"channel": 3, "type": "C", "parameters": {"intensity": {"type": "float", "val": 1, "default": 0, "max": 1, "min": 0}}}},
     "patches": {"dmx": {"type": "DMXPatch", "interfaces": {}, "universes": {},
       "deviceMaps": {"fine": {"intensity": {"start": 1, "ctype": "FLOAT_TO_FINE"}}},
       "devicePatch": {"a": {"mapType": "fine", "addr": 0, "universe": 0}, "b": {"mapType": "fine", "addr": 1, "universe": 0},
                       "c": {"mapType": "fine", "addr": 510, "universe": 0}}}}})");
    Rig rig;
    ASSERT_TRUE(rig.load(rigFile));
    rig.getPatchAsDMXPatch("dmx")->assignInterface(new Fakes::DiscardingInterface("out"), 0);
    const auto layouts = Tool::universeLayouts(rig);
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0].writtenSlots, 4u); // slots 2, 3, 4 and 512
    EXPECT_EQ(layouts[0].highestSlot, 512u);
    ASSERT_EQ(layouts[0].devices.size(), 3u);
    EXPECT_EQ(layouts[0].devices[1].id, "b");
    EXPECT_EQ(layouts[0].devices[1].first, 2u);
    EXPECT_EQ(layouts[0].devices[2].parameters[0].width, 1u); // cut at the universe's end
    // The result is indexed from 0, so entry 3 is slot 4 and entry 0 is slot 1.
    EXPECT_EQ(Tool::patchedSlots(layouts[0])[3], true);
    EXPECT_EQ(Tool::patchedSlots(layouts[0])[0], false);
}

// Joins the spans of a line into the text a user would see, leaving out the styles, so that widths
// and contents can be compared as plain strings.
std::string lineText(const Tool::ScreenLine &line) {
    std::string text;
    for (const Tool::Span &span : line)
        text += span.text;
    return text;
}

TEST(Monitor, SlotValuesInEachFormat) {
    struct Case {
        unsigned char value;
        Tool::SlotFormat format;
        const char *text;
    };
    // Percentages are cut, not rounded: 127 is 49.8 % and shows 49, 254 is 99.6 % and shows 99. FL
    // is thus kept for 255 alone. Hexadecimal has two digits, with a leading zero if needed.
    const Case cases[] = {
        {0, Tool::SlotFormat::Percent, "0"},     {127, Tool::SlotFormat::Percent, "49"},
        {254, Tool::SlotFormat::Percent, "99"},  {255, Tool::SlotFormat::Percent, "FL"},
        {255, Tool::SlotFormat::Decimal, "255"}, {7, Tool::SlotFormat::Hex, "07"},
        {255, Tool::SlotFormat::Hex, "FF"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tool::formatSlot(c.value, c.format), c.text) << int(c.value);
    // Three steps through the formats lead back to the first one.
    EXPECT_EQ(Tool::nextFormat(Tool::nextFormat(Tool::nextFormat(Tool::SlotFormat::Percent))),
              Tool::SlotFormat::Percent);
}

TEST(Monitor, OneUniverseFitsTheScreenItIsGiven) {
    std::vector<unsigned char> data(512, 0);
    // The values repeat after 256, so index 255 and index 511, slots 256 and 512, both hold 255.
    for (unsigned int i = 0; i < 512; ++i)
        data[i] = static_cast<unsigned char>(i % 256);
    std::vector<bool> changed(512, false), patched(512, true);
    changed[30] = true;
    Tool::MonitorHeader header;
    header.universe = "dmx/0 -> art";
    header.count = 2;
    header.passRate = 40;
    struct Case {
        int rows, columns;
        Tool::SlotFormat format;
        unsigned int perRow, cellWidth, shownRows;
    };
    // Two lines go to the header and four columns to the row label. At 24 slots a row, 512 slots
    // need 22 rows, which with the header fill 24 lines exactly; 4 + 24 * 3 = 76 columns fit in
    // 80. At 32 a row there are 16 rows, and 4 + 32 * 4 = 132 columns. With 10 lines only 8 of the
    // 32 rows can be shown.
    const Case cases[] = {
        {24, 80, Tool::SlotFormat::Percent, 24, 3, 22}, // the classic terminal: all 512 slots
        {24, 80, Tool::SlotFormat::Decimal, 24, 3, 22},
        {40, 132, Tool::SlotFormat::Hex, 32, 4, 16},
        {10, 60, Tool::SlotFormat::Percent, 16, 3, 8}, // too small: scrolled
    };
    for (const Case &c : cases) {
        const auto lines = Tool::renderMonitor(data, changed, patched, header, c.format, c.rows, c.columns, 0);
        const Tool::MonitorLayout layout = Tool::monitorLayout(c.rows, c.columns, c.format);
        EXPECT_EQ(layout.perRow, c.perRow) << c.columns;
        EXPECT_EQ(layout.cellWidth, c.cellWidth) << c.columns;
        ASSERT_EQ(lines.size(), 2 + c.shownRows) << c.rows << "x" << c.columns;
        for (const auto &line : lines)
            EXPECT_LE(lineText(line).size(), static_cast<std::size_t>(c.columns)) << lineText(line);
        // The label is the row's first slot, right-aligned in three columns and followed by a
        // space; the second row starts at slot 25, 33 or 17, depending on the slots per row.
        EXPECT_EQ(lineText(lines[2]).substr(0, 4), "  1 ");
        const std::string second = std::to_string(1 + c.perRow);
        EXPECT_EQ(lineText(lines[3]).substr(0, 4), std::string(3 - second.size(), ' ') + second + " ");
    }
    // 80x24 percent: the last row holds slots 505 to 512; slot 256 (value 255) reads FL.
    const auto classic = Tool::renderMonitor(data, changed, patched, header, Tool::SlotFormat::Percent, 24, 80, 0);
    std::string last = "505 ";
    for (unsigned int slot = 504; slot < 512; ++slot) {
        const std::string value = Tool::formatSlot(data[slot], Tool::SlotFormat::Percent);
        last += std::string(3 - value.size(), ' ') + value;
    }
    EXPECT_EQ(lineText(classic.back()), last);
    EXPECT_EQ(last.substr(last.size() - 3), " FL");
    EXPECT_NE(lineText(classic[0]).find("dmx/0 -> art  1/2  percent  40.0 passes/s"), std::string::npos);
    EXPECT_EQ(classic[3][7].style, Tool::Style::Changed); // slot 31
    // Decimal values touch at 80 columns: every other column is styled apart.
    const auto decimal = Tool::renderMonitor(data, {}, patched, header, Tool::SlotFormat::Decimal, 24, 80, 0);
    EXPECT_EQ(decimal[2][1].style, Tool::Style::Dim); // slot 1 holds 0
    EXPECT_EQ(decimal[2][2].style, Tool::Style::Alternate);
    EXPECT_EQ(decimal[2][3].style, Tool::Style::Normal);
    // Scrolled to the end, a small screen shows the last rows and says where it is.
    const auto scrolled = Tool::renderMonitor(data, {}, patched, header, Tool::SlotFormat::Percent, 10, 60, 1000);
    EXPECT_NE(lineText(scrolled[0]).find("rows 25-32/32"), std::string::npos);
    EXPECT_EQ(lineText(scrolled.back()).substr(0, 4), "497 ");
    // An interface of the universe whose sends fail: said at the end of the header, as a warning,
    // cut to the screen.
    header.sendProblem = "sacn: Network is unreachable, which is a long reason for a header";
    for (int columns : {80, 132}) {
        const auto failing = Tool::renderMonitor(data, {}, patched, header, Tool::SlotFormat::Percent, 24, columns, 0);
        ASSERT_EQ(failing[0].size(), 2u);
        EXPECT_EQ(failing[0][1].style, Tool::Style::Warning);
        // The header takes exactly the screen's width at both sizes, and the reason still follows
        // directly after the pass rate.
        EXPECT_EQ(lineText(failing[0]).size(), static_cast<std::size_t>(columns));
        EXPECT_NE(lineText(failing[0]).find("40.0 passes/s  sacn: Network is unreachable"), std::string::npos);
    }
}

// An interface whose send counters the test moves.
class CountedInterface : public Fakes::DiscardingInterface {
public:
    // The using-declarations in this public section let the test call the base class's two noting
    // functions directly, without a real network.
    CountedInterface() : Fakes::DiscardingInterface("counted") {}
    using DMXInterface::noteSendFailed;
    using DMXInterface::noteSent;
};

TEST(SendWatch, SaysWhetherPacketsLeaveInsteadOfARate) {
    using namespace std::chrono_literals;
    // Two samples a second apart; between them the interface notes `sent` sends, then `failed`
    // failures (or the other way round with `failedLast` false).
    struct Case {
        const char *name;
        std::uint64_t passes, sent, failed;
        bool failedLast;
        std::string state;
        bool problem;
        std::string reason;
    };
    // The states depend on the pass count, on the totals and on which note came last. With a
    // single pass it is too early to judge; with 40 passes and no send there is a problem. The
    // same totals of 40 and 40 read as an error when a failure came last, and as a partial failure
    // with a rate when a send came last.
    const Case cases[] = {
        {"before the second pass", 1, 0, 0, true, "starting", false, ""},
        {"never a send", 40, 0, 0, true,
         "NOTHING SENT: the interface is not open (see the log) or does not report its sends", true, "nothing sent"},
        {"all sent", 40, 80, 0, true, "sending 80 per second (80 sent, 0 failed)", false, ""},
        {"all failing", 40, 0, 40, true, "SEND ERROR: Network is unreachable (0 sent, 40 failed)", true,
         "Network is unreachable"},
        {"the last send failed", 40, 40, 40, true, "SEND ERROR: Network is unreachable (40 sent, 40 failed)", true,
         "Network is unreachable"},
        {"some fail, the last was sent", 40, 40, 40, false,
         "SOME SENDS FAIL, 40 per second: Network is unreachable (40 sent, 40 failed)", true, "Network is unreachable"},
    };
    for (const Case &c : cases) {
        CountedInterface iface;
        Tool::SendWatch watch;
        // Time points are made up from the clock's epoch, so the test covers seconds without
        // sleeping.
        const Tool::PassRate::Clock::time_point start{};
        // The first sample is the baseline, taken before the counters move; 80 sends noted before
        // the next one, a second later, give 80 per second.
        watch.sample(iface, start, c.passes);
        auto fail = [&] {
            for (std::uint64_t i = 0; i < c.failed; ++i)
                iface.noteSendFailed("Network is unreachable");
        };
        if (!c.failedLast)
            fail();
        // Zero sends are not noted at all, so that such a case looks like an interface that has
        // never sent.
        if (c.sent > 0)
            iface.noteSent(c.sent);
        if (c.failedLast)
            fail();
        watch.sample(iface, start + 1s, c.passes);
        EXPECT_EQ(watch.state(), c.state) << c.name;
        EXPECT_EQ(watch.problem(), c.problem) << c.name;
        EXPECT_EQ(watch.reason(), c.reason) << c.name;
    }
    // Sends that stop: once the window holds no send, the rate no longer looks healthy.
    CountedInterface stalled;
    Tool::SendWatch watch;
    const Tool::PassRate::Clock::time_point start{};
    // All 40 sends come before the first sample and none after it, while the passes go on at 40
    // per second. At 6 s the two-second window holds no send, so the state must report that and
    // not an old rate.
    stalled.noteSent(40);
    watch.sample(stalled, start, 40);
    watch.sample(stalled, start + 3s, 160);
    watch.sample(stalled, start + 6s, 280);
    EXPECT_EQ(watch.state(), "NOTHING SENT in the last 2 seconds (40 sent, 0 failed)");
    EXPECT_TRUE(watch.problem());
}

TEST(InterfaceView, TablesWrapTheirLastColumnWithinTheWidth) {
    // The width is 50, the indent 2, and column 1 is right-aligned. The last column starts after 2
    // + 9 + 2 + 8 + 2 = 23 columns, which leaves 27: the first 25 characters fit, the word "and"
    // would not, and the continuation is indented to the same column.
    const std::string table = Tool::formatTable(
        {{"interface", "universe", "to"}, {"dmx/a", "7", "broadcast 127.255.255.255 and then some more words"}}, 50, 2,
        {1});
    EXPECT_EQ(table, "  interface  universe  to\n"
                     "  dmx/a             7  broadcast 127.255.255.255\n"
                     "                       and then some more words\n");
}

} // namespace
} // namespace Corvantis::Testing
