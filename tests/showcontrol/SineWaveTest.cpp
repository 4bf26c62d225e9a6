/*
 * Checks the values, timing and JSON form of a sine curve that drives show parameters. The tests
 * set up a SineWave through its setters or from JSON, then ask getValue for a parameter at a time
 * in milliseconds and compare the answer with hand-worked fractions of the parameter's range. The
 * present value goes in as a pointer and a new object comes back, so the tests also look at who
 * holds which value. Captured log output shows which refusals are reported and which are silent.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisOrientation.h"
#include "showcontrol/SineWave.h"
#include "support/LogCapture.h"
#include "support/ShowFixtures.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::floatOf;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::memberNames;

namespace {

// Period and phase are given in seconds, while the times passed to getValue are milliseconds.
// Loops are left alone, so a wave from here makes one pass until the test calls setLoops.
std::unique_ptr<SineWave> wave(int mode, float magnitude, float offset, float period = 1.0f, float phase = 0.0f) {
    auto w = std::make_unique<SineWave>();
    w->setMode(mode);
    w->setMagnitude(magnitude);
    w->setOffset(offset);
    w->setPeriod(period);
    w->setPhase(phase);
    return w;
}

} // namespace

// In mode 0 the result is offset plus magnitude times the sine, so 250 ms into a 1 s period gives
// 0.5 + 0.5 * 1 = 1.0. In mode 1 the present value joins the sum: 0.3 + 0.5 = 0.8 at 250 ms, while
// 0.3 - 0.5 = -0.2 at 750 ms is clamped to 0.
TEST(SineWaveValues, FollowsTheCurveAsAFractionOfTheRange) {
    struct Case {
        int mode;
        float magnitude, offset, phase;
        int loops;
        float present;
        std::uint64_t time;
        float expected;
    } cases[] = {
        // The defaults: a full swing around the middle of the range.
        {0, 0.5f, 0.5f, 0.0f, 1, 0.3f, 0, 0.5f},
        {0, 0.5f, 0.5f, 0.0f, 1, 0.3f, 250, 1.0f},
        {0, 0.5f, 0.5f, 0.0f, 1, 0.3f, 500, 0.5f},
        {0, 0.5f, 0.5f, 0.0f, 1, 0.3f, 750, 0.0f},
        // Past the length (one period) the curve stops at its end instead of wrapping...
        {0, 0.5f, 0.5f, 0.0f, 1, 0.3f, 1200, 0.5f},
        // ...unless it runs forever.
        {0, 0.5f, 0.5f, 0.0f, -1, 0.3f, 1250, 1.0f},
        // The phase shifts the curve by seconds.
        {0, 0.5f, 0.5f, 0.25f, 1, 0.3f, 0, 1.0f},
        // Mode 1 adds the curve to the present position, clamped into the range.
        {1, 0.5f, 0.0f, 0.0f, 1, 0.3f, 250, 0.8f},
        {1, 0.5f, 0.0f, 0.0f, 1, 0.3f, 750, 0.0f},
        // Other modes give the present value back.
        {2, 0.5f, 0.5f, 0.0f, 1, 0.3f, 250, 0.3f},
    };
    TimelineRegistry registry;
    for (const Case &c : cases) {
        auto w = wave(c.mode, c.magnitude, c.offset, 1.0f, c.phase);
        w->setLoops(c.loops);
        CorvantisFloat present(c.present);
        auto value = w->getValue("d", "p", &present, c.time, registry);
        EXPECT_NEAR(floatOf(value), c.expected, 1e-5) << "mode " << c.mode << " time " << c.time;
        // The answer must be a separate object, because the caller still owns the present value
        // and goes on using it.
        EXPECT_NE(value.get(), &present);
        EXPECT_FLOAT_EQ(present.getVal(), c.present); // never changed
    }
}

TEST(SineWaveValues, DrivesOrientationsAndEnumerationsAndRefusesColours) {
    TimelineRegistry registry;
    SineWave w;
    // The default wave is in mode 0, so the 90 degrees showing now play no part. At 250 ms the
    // fraction is 1.0, which is the top of the 0 to 360 range.
    CorvantisOrientation pan(90.0f, DEGREE, 0.0f, 360.0f, 0.0f);
    auto panned = w.getValue("d", "pan", &pan, 250, registry);
    ASSERT_NE(typeToOrientationRef(panned.get()), nullptr);
    EXPECT_NEAR(typeToOrientationRef(panned.get())->getVal(), 360.0f, 1e-3);

    CorvantisEnum wheel({{"a", 0}, {"b", 100}}, CENTER, 200);
    struct Case {
        std::uint64_t time;
        float percent;
    } cases[] = {{0, 0.5f}, {250, 1.0f}, {750, 0.0f}};
    for (const Case &c : cases) {
        auto value = w.getValue("d", "wheel", &wheel, c.time, registry);
        // The answer keeps the type of the present value, and the cast gives null if it came back
        // as something else.
        auto *e = dynamic_cast<CorvantisEnum *>(value.get());
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(e->asPercent(), c.percent, 1e-5) << c.time;
    }

    LogCapture log;
    CorvantisColor color;
    // An unsupported type yields null plus a warning that names the parameter, unlike the null
    // present value further down, which yields null silently.
    EXPECT_EQ(w.getValue("d", "color", &color, 250, registry), nullptr);
    EXPECT_TRUE(log.contains(LogLevel::WARN, "Unsupported type for SineWave Timeline: color"));

    log.clear();
    EXPECT_EQ(w.getValue("d", "p", nullptr, 250, registry), nullptr); // no present value: nothing
    EXPECT_TRUE(log.empty());
}

// With no usable period there is nothing to divide the time by, so the sine part drops out and the
// offset 0.25 remains at each time tried. The loop time is then 0, also for the negative period.
TEST(SineWaveValues, APeriodThatIsNotPositiveGivesAFlatCurve) {
    TimelineRegistry registry;
    for (float period : {0.0f, -2.0f}) {
        auto w = wave(0, 0.5f, 0.25f, period);
        EXPECT_EQ(w->getLoopTime(), 0u);
        CorvantisFloat present(0.9f);
        for (std::uint64_t time : {0ULL, 250ULL, 10000ULL})
            EXPECT_FLOAT_EQ(floatOf(w->getValue("d", "p", &present, time, registry)), 0.25f) << period;
    }
}

TEST(SineWaveTiming, LengthIsOnePeriodTimesTheLoops) {
    TimelineRegistry registry;
    auto w = wave(0, 0.5f, 0.5f, 2.0f);
    EXPECT_EQ(w->getLoopTime(), 2000u);
    // The end is exclusive: at exactly 2000 ms the wave is still running, and 2001 is the first
    // time that counts as done.
    EXPECT_FALSE(w->isDone(2000, registry));
    EXPECT_TRUE(w->isDone(2001, registry));
    w->setPeriod(3.0f); // after the length was cached
    EXPECT_EQ(w->getLength(), 3000u);
    w->setLoops(2);
    EXPECT_EQ(w->getLength(), 6000u);
    // A period of 0.0015 s is 1.5 ms, and the fraction is cut off rather than rounded up.
    EXPECT_EQ(wave(0, 0.5f, 0.5f, 0.0015f)->getLoopTime(), 1u);
}

TEST(SineWaveJSON, LoadsDefaultsAndWritesAllSixMembers) {
    SineWave defaults(JSONNode::parse(R"({"type": "sinewave"})"));
    EXPECT_FLOAT_EQ(defaults.getPeriod(), 1.0f);
    EXPECT_FLOAT_EQ(defaults.getMagnitude(), 0.5f);
    EXPECT_FLOAT_EQ(defaults.getPhase(), 0.0f);
    EXPECT_FLOAT_EQ(defaults.getOffset(), 0.5f);
    EXPECT_EQ(defaults.getMode(), 0);
    EXPECT_EQ(defaults.getLoops(), 1);

    JSONNode written = defaults.toJSON();
    EXPECT_EQ(memberNames(written),
              (std::vector<std::string>{"type", "period", "magnitude", "phase", "offset", "mode"}));
    EXPECT_EQ(written.find("type")->asString(), "sinewave");

    SineWave custom(JSONNode::parse(
        R"({"type": "sinewave", "period": 2.5, "magnitude": 0.25, "phase": 0.1, "offset": 0.75, "mode": 1, "loops": 7})"));
    EXPECT_FLOAT_EQ(custom.getPeriod(), 2.5f);
    EXPECT_FLOAT_EQ(custom.getPhase(), 0.1f);
    EXPECT_EQ(custom.getMode(), 1);
    EXPECT_EQ(custom.getLoops(), 1); // loops are not read
    SineWave reloaded(JSONNode::parse(custom.toJSON().write()));
    // Comparing the written text covers all the members at once, including those without a check
    // of their own above.
    EXPECT_EQ(reloaded.toJSON().write(), custom.toJSON().write());
}
