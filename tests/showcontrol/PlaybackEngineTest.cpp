/*
 * Plays small shows through the engine on a clock the tests set themselves, and checks what
 * reaches the rig. Most tests use an EngineShow: they file cues, cue lists and layers, start a cue
 * with a command such as go, and call passAt with rising times. A pass evaluates the playing
 * timelines into their layers, combines the layers by priority, applies the grandmaster and the
 * programmer, and writes into the rig's devices. Commands take effect from the clock's present
 * time, so the clock has to stand right before they are given. Warnings are part of the checked
 * behaviour and are read through LogCapture.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TypeUtils.h"
#include "showcontrol/Timeline.h"
#include "showcontrol/Programmer.h"
#include "showcontrol/Event.h"
#include "showcontrol/SineWave.h"
#include "support/EngineFixtures.h"
#include "support/LogCapture.h"
#include "support/ShowFixtures.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::EngineShow;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::floatOf;
using Corvantis::Testing::level;
using Corvantis::Testing::reference;
using Corvantis::Testing::goboValue;
using Corvantis::Testing::rgbValue;

namespace {

// Gives NaN when the value is no colour. NaN fails both the near and the float comparisons, so a
// wrong type shows up as a failed check and not as a crash.
float redOf(CorvantisType *value) {
    CorvantisColor *c = typeToColorRef(value);
    return c ? static_cast<float>(c->getColorChannel("Red")) : std::nanf("");
}

// Gives the enum's position within its range; in these tests "Open" lies at 0 and "Dots" at 200.
// NaN marks a value of another type, as in redOf.
float goboPosition(CorvantisType *value) {
    auto *e = dynamic_cast<CorvantisEnum *>(value);
    return e ? e->getRangeVal() : std::nanf("");
}

} // namespace

// ---- fades ----

TEST(PlaybackEngineFades, CueTimingFollowsTheClock) {
    // One cue start: the fade times in seconds, the intensity the rig shows before go, the cue's
    // target, and the intensities expected afterwards. In the delay case, 3500 ms is 1500 ms into
    // a 3 s fade, hence 0.2 + 0.5 * 0.8 = 0.6.
    struct Case {
        const char *what;
        float upfade, downfade, delay;
        float from, to;
        std::vector<std::pair<std::uint64_t, float>> expected; // ms after go, intensity
    };
    const std::vector<Case> cases = {
        {"3 s up-fade", 3, 5, 0, 0.0f, 1.0f, {{0, 0.0f}, {1500, 0.5f}, {3000, 1.0f}, {9000, 1.0f}}},
        {"delay holds the old value",
         3,
         5,
         2,
         0.2f,
         1.0f,
         {{0, 0.2f}, {1000, 0.2f}, {2000, 0.2f}, {3500, 0.6f}, {5000, 1.0f}}},
        {"falling values take the down-fade", 3, 4, 0, 1.0f, 0.0f, {{2000, 0.5f}, {4000, 0.0f}}},
        {"a zero fade snaps", 0, 0, 0, 0.3f, 0.9f, {{1, 0.9f}, {500, 0.9f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EngineShow show;
        // The layer holds no value yet, so the fade has to begin from what the rig shows.
        show.rig.getDevice("a")->setIntensity(c.from);
        show.addCue("q1", c.upfade, c.downfade, c.delay, {{"a:intensity", level(c.to)}});
        show.addCueList("main", {{1, "q1"}});
        show.addLayer("main", 0, OVERWRITE, 1, "main");

        const std::uint64_t start = 10000; // the engine's clock need not start at 0
        // Set before go, because the cue's time counts from the clock at the command. With the
        // clock still at 0, the first pass would already lie 10 s into the cue.
        show.now = start;
        ASSERT_TRUE(show.engine.go("main"));
        for (const auto &point : c.expected) {
            show.passAt(start + point.first);
            EXPECT_NEAR(show.intensity("a"), point.second, 1e-4) << "at " << point.first << " ms";
        }
    }
}

// The first cue has reached 0.5 after 1000 of 2000 ms. The second starts from there and not from
// its predecessor's target, so the pass at the same time shows no jump, and 500 ms into the 1 s
// fade gives 0.25.
TEST(PlaybackEngineFades, ANewCueStartsFromWhatIsShowing) {
    EngineShow show;
    show.addCue("up", 2, 2, 0, {{"a:intensity", level(1.0f)}});
    show.addCue("down", 1, 1, 0, {{"a:intensity", level(0.0f)}});
    show.addCueList("main", {{1, "up"}, {2, "down"}});
    show.addLayer("main", 0, OVERWRITE, 1, "main");

    ASSERT_TRUE(show.engine.go("main"));
    show.passAt(1000);
    ASSERT_NEAR(show.intensity("a"), 0.5f, 1e-4);
    ASSERT_TRUE(show.engine.go("main")); // half way up
    show.passAt(1000);
    EXPECT_NEAR(show.intensity("a"), 0.5f, 1e-4);
    show.passAt(1500);
    EXPECT_NEAR(show.intensity("a"), 0.25f, 1e-4);
    show.passAt(2000);
    EXPECT_NEAR(show.intensity("a"), 0.0f, 1e-4);
}

TEST(PlaybackEngineFades, ACueTakesParametersTheLayerDidNotHoldFromTheRig) {
    EngineShow show;
    show.rig.getDevice("b")->setIntensity(0.6f);
    show.addCue("q", 2, 2, 0, {{"b:intensity", level(0.0f)}, {"ghost:intensity", level(1.0f)}});
    show.addCueList("main", {{1, "q"}});
    auto layer = show.addLayer("main", 0, OVERWRITE, 1, "main");

    LogCapture log;
    ASSERT_TRUE(show.engine.go("main"));
    // The start filed the rig's present value in the layer, under the parameter the cue moves. A
    // device the rig lacks gets no entry, only the warning.
    ASSERT_NE(layer->getStateValue("b", "intensity"), nullptr);
    EXPECT_FLOAT_EQ(floatOf(layer->getStateValue("b", "intensity")), 0.6f);
    EXPECT_EQ(layer->getStateValue("ghost", "intensity"), nullptr);
    EXPECT_EQ(log.count(LogLevel::WARN, "Device ghost is not in the rig. The show's values for it are skipped."), 1u);
    show.passAt(1000);
    // Halfway through the 2 s fade from 0.6 to 0.
    EXPECT_NEAR(show.intensity("b"), 0.3f, 1e-4);
}

TEST(PlaybackEngineFades, ARelativeSineWaveMovesAroundTheValueShowingAtTheStart) {
    // Mode 1 adds the curve to the present value: the value the layer showed when the wave
    // started, so the result neither drifts nor depends on the pass rate.
    for (const bool throughAChase : {false, true})
        for (std::uint64_t step : {25u, 10u, 100u}) {
            SCOPED_TRACE(std::string(throughAChase ? "a chase referring to the wave" : "the wave itself") +
                         ", passes every " + std::to_string(step) + " ms");
            EngineShow show;
            auto wave = std::make_shared<SineWave>();
            wave->setMode(1);
            wave->setMagnitude(0.1f);
            wave->setOffset(0.0f);
            wave->setLoops(-1);
            // Filed by name, since both the cue list and the chase's references look the wave up
            // that way.
            show.playback.getTimelines()["wave"] = wave;
            // The chase's two keyframes both take the wave at its own time, so it plays the wave.
            auto chase = std::make_shared<Timeline>();
            chase->setLoops(-1);
            for (std::uint64_t t : {0u, 2000u})
                chase->setKeyframe("a:intensity", reference(t, "wave", t));
            show.playback.getTimelines()["chase"] = chase;
            show.addCueList("fx", {{1, throughAChase ? "chase" : "wave"}});
            auto layer = show.addLayer("fx", 0, OVERWRITE, 1, "fx");
            // This value is the middle of the curve. The layer takes over the pointer.
            layer->setStateValue("a", "intensity", level(0.3f));

            ASSERT_TRUE(show.engine.go("fx"));
            for (std::uint64_t t = 0; t <= 2000; t += step) {
                show.passAt(t);
                // At 250 ms the sine is 1 and the result 0.4; at 500 ms it is back to 0.3. If a
                // pass added the curve to the result of the pass before, the sum would grow with
                // the number of passes, and the three step sizes would disagree.
                const double expected = 0.3 + 0.1 * std::sin(2 * M_PI * static_cast<double>(t) / 1000.0);
                ASSERT_NEAR(show.intensity("a"), expected, 1e-5) << "at " << t << " ms";
            }
        }
}

namespace {

// Files keyframes at `time` for a's intensity (`level`) and colour (red or blue).
void fileEnds(Timeline &timeline, std::uint64_t time, float level, bool red) {
    // Both values die at the end of this function, so the timeline has to keep copies of them.
    CorvantisFloat intensity(level);
    timeline.setKeyframe("a:intensity", time, &intensity, false);
    std::unique_ptr<CorvantisType> colour(red ? rgbValue(1, 0, 0) : rgbValue(0, 0, 1));
    timeline.setKeyframe("a:color", time, colour.get(), false);
}

} // namespace

TEST(PlaybackEngineFades, EditsOfThePlayingTimelineTakeEffectAtTheNextPass) {
    // The engine keeps the keyframes around each parameter's time from pass to pass; an edit of
    // the timeline, or a state value replaced, must not leave it with the old ones.
    struct Case {
        // One edit made between two passes, with the values the second pass must show. Intensity
        // and colour are edited together because the two types are mixed in different ways.
        const char *what;
        std::function<void(Timeline &, Layer &)> edit; // after the pass at 500 ms
        float intensity, red;                          // at 600 ms
    };
    // Unedited, 600 ms lies at 0.6 of the way from 0 and red to 1 and blue, so red is 0.4. With
    // the far end moved to 2000 it lies at 0.3 of the way, so red is 0.7. With the far end
    // removed, the keyframe at 0 holds. With an end filed at 550, the time falls between two equal
    // keyframes and shows their value.
    const std::vector<Case> cases = {
        {"nothing changed", [](Timeline &, Layer &) {}, 0.6f, 0.4f},
        {"the far keyframes replaced", [](Timeline &timeline, Layer &) { fileEnds(timeline, 1000, 0.0f, true); }, 0.0f,
         1.0f},
        {"the far keyframes moved",
         [](Timeline &timeline, Layer &) {
             timeline.moveKeyframe("a:intensity", 1000, 2000);
             timeline.moveKeyframe("a:color", 1000, 2000);
         },
         0.3f, 0.7f},
        {"the far keyframes removed",
         [](Timeline &timeline, Layer &) {
             timeline.deleteKeyframe("a:intensity", 1000);
             timeline.deleteKeyframe("a:color", 1000);
         },
         0.0f, 1.0f},
        {"keyframes filed in between", [](Timeline &timeline, Layer &) { fileEnds(timeline, 550, 1.0f, false); }, 1.0f,
         0.0f},
        {"the layer's colour replaced by one of other channels",
         [](Timeline &, Layer &layer) {
             // Shares neither mode nor channels with the keyframes' colours, so the fade cannot
             // simply be written into the channels it finds there.
             auto *colour = new CorvantisColor(ADDITIVE);
             colour->addColorChannel("Amber");
             layer.setStateValue("a", "color", colour);
         },
         0.6f, 0.4f}, // the new value, of another mode and channels, takes the fade as well
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EngineShow show;
        auto timeline = std::make_shared<Timeline>();
        fileEnds(*timeline, 0, 0.0f, true);
        fileEnds(*timeline, 1000, 1.0f, false);
        show.playback.getTimelines()["fade"] = timeline;
        show.addCueList("main", {{1, "fade"}});
        auto layer = show.addLayer("main", 0, OVERWRITE, 1, "main");
        layer->setStateValue("a", "intensity", level(0));
        layer->setStateValue("a", "color", rgbValue(0, 0, 0));
        ASSERT_TRUE(show.engine.go("main"));
        // This pass makes the engine pick the keyframes around 500 ms. Without it there would be
        // nothing remembered for the edit to outdate.
        show.passAt(500);
        ASSERT_NEAR(show.intensity("a"), 0.5f, 1e-5);
        ASSERT_NEAR(redOf(show.param("a", "color")), 0.5f, 1e-5);

        c.edit(*timeline, *layer);
        show.passAt(600);
        EXPECT_NEAR(show.intensity("a"), c.intensity, 1e-5);
        EXPECT_NEAR(redOf(show.param("a", "color")), c.red, 1e-5);
    }
}

// ---- combination ----

TEST(PlaybackEngineBlending, ModesAndOpacityOverEveryParameterType) {
    // Two layers holding the same three parameters, with the mode and opacity of the upper one. At
    // opacity 0.25 the upper layer counts a quarter: 0.75 * 0.2 + 0.25 * 0.8 = 0.35, and the gobo
    // stands at a quarter of the way from 0 to 200, at 50. The MAX and MIN rows with opacity 0.5
    // show that these modes pick one value and do not mix.
    struct Case {
        const char *what;
        BlendMode mode;
        float opacity;
        float below, above;       // intensities
        float belowRed, aboveRed; // colours: red below, green above (hue of green is larger)
        const char *belowGobo, *aboveGobo;
        float intensity, red, gobo; // expected
    };
    // Green over red: red 1 -> 0 as green comes in; MAX keeps green (larger hue), MIN red.
    const std::vector<Case> cases = {
        {"alpha half", ALPHA, 0.5f, 0.2f, 0.8f, 1, 0, "Open", "Dots", 0.5f, 0.5f, 100},
        {"alpha quarter", ALPHA, 0.25f, 0.2f, 0.8f, 1, 0, "Open", "Dots", 0.35f, 0.75f, 50},
        {"alpha transparent", ALPHA, 0.0f, 0.2f, 0.8f, 1, 0, "Open", "Dots", 0.2f, 1.0f, 0},
        {"alpha opaque", ALPHA, 1.0f, 0.2f, 0.8f, 1, 0, "Open", "Dots", 0.8f, 0.0f, 200},
        {"alpha above 1 counts as 1", ALPHA, 3.0f, 0.2f, 0.8f, 1, 0, "Open", "Dots", 0.8f, 0.0f, 200},
        {"overwrite ignores opacity", OVERWRITE, 0.3f, 0.2f, 0.8f, 1, 0, "Open", "Dots", 0.8f, 0.0f, 200},
        {"max", MAX, 0.5f, 0.2f, 0.8f, 1, 0, "Open", "Dots", 0.8f, 0.0f, 200},
        {"max keeps a larger value below", MAX, 1.0f, 0.8f, 0.2f, 1, 0, "Dots", "Open", 0.8f, 0.0f, 200},
        {"min", MIN, 0.5f, 0.2f, 0.8f, 1, 0, "Open", "Dots", 0.2f, 1.0f, 0},
        {"min takes a smaller value above", MIN, 1.0f, 0.8f, 0.2f, 1, 0, "Dots", "Open", 0.2f, 1.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EngineShow show;
        auto base = show.addLayer("base", 0, OVERWRITE);
        base->setStateValue("a", "intensity", level(c.below));
        // Green is the complement of red, so the red channel alone tells how far the colours are
        // mixed.
        base->setStateValue("a", "color", rgbValue(c.belowRed, 1 - c.belowRed, 0));
        base->setStateValue("a", "gobo", goboValue(c.belowGobo));
        // Priority 1 puts this layer above the base at 0.
        auto top = show.addLayer("top", 1, c.mode, c.opacity);
        top->setStateValue("a", "intensity", level(c.above));
        top->setStateValue("a", "color", rgbValue(c.aboveRed, 1 - c.aboveRed, 0));
        top->setStateValue("a", "gobo", goboValue(c.aboveGobo));

        show.passAt(0);
        EXPECT_NEAR(show.intensity("a"), c.intensity, 1e-5);
        EXPECT_NEAR(redOf(show.param("a", "color")), c.red, 1e-5);
        // A mixed gobo lies between two named entries, so the position is compared and not the
        // name.
        EXPECT_NEAR(goboPosition(show.param("a", "gobo")), c.gobo, 1e-3);
        // The layers' own values are left as they were.
        EXPECT_FLOAT_EQ(floatOf(top->getStateValue("a", "intensity")), c.above);
        EXPECT_FLOAT_EQ(floatOf(base->getStateValue("a", "intensity")), c.below);
    }
}

// The rig's own 0.9 takes no part: below the lowest layer lies the parameter's default, so the
// result is 0.5 * 0 + 0.5 * 0.8 = 0.4. If the written 0.4 fed back as the value below, the second
// pass would give 0.6.
TEST(PlaybackEngineBlending, UnheldParametersPassThroughAndAlphaOverNothingMixesWithTheHomeValue) {
    EngineShow show;
    show.rig.getDevice("b")->setIntensity(0.7f);
    show.rig.getDevice("a")->setIntensity(0.9f);
    auto layer = show.addLayer("wash", 0, ALPHA, 0.5f);
    layer->setStateValue("a", "intensity", level(0.8f));

    for (std::uint64_t t : {0u, 25u, 50u}) { // the result does not feed back into the next pass
        show.passAt(t);
        EXPECT_NEAR(show.intensity("a"), 0.4f, 1e-6); // default 0 mixed with 0.8
    }
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.7f); // no layer holds it
    EXPECT_FLOAT_EQ(redOf(show.param("a", "color")), 0.0f);

    layer->setActive(false); // an inactive layer takes no part
    // Set by hand after the layer is switched off. The value must stay, which shows that the next
    // pass neither writes the layer's mixture nor returns the parameter to its default.
    show.rig.getDevice("a")->setIntensity(0.1f);
    show.passAt(75);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.1f);
}

TEST(PlaybackEngineBlending, AnAlphaMixtureReachesTheRigWhateverComesAfterIt) {
    // A base layer shows 0.2 and red 1; an ALPHA layer mixes 0.8 and red 0 into it by half.
    struct Case {
        // What is put on top of the two layers, and the intensity and red that must reach the rig
        // after it.
        const char *what;
        std::function<void(EngineShow &)> arrange;
        float intensity, red;
    };
    // The mixture itself is 0.5 for both values. The grandmaster halves the intensity to 0.25 and
    // leaves red alone; another half-opaque layer of 0 brings both to 0.25; MAX picks 0.6 over
    // 0.5; the programmer's 0.3 replaces the intensity.
    const std::vector<Case> cases = {
        {"nothing", [](EngineShow &) {}, 0.5f, 0.5f},
        {"the grandmaster (intensities only)", [](EngineShow &show) { show.playback.setGrandmaster(0.5f); }, 0.25f,
         0.5f},
        {"another ALPHA layer",
         [](EngineShow &show) {
             auto top = show.addLayer("top", 2, ALPHA, 0.5f);
             top->setStateValue("a", "intensity", level(0.0f));
             top->setStateValue("a", "color", rgbValue(0, 1, 0));
         },
         0.25f, 0.25f},
        {"a MAX layer",
         [](EngineShow &show) { show.addLayer("top", 2, MAX)->setStateValue("a", "intensity", level(0.6f)); }, 0.6f,
         0.5f},
        {"the programmer",
         [](EngineShow &show) {
             Programmer &programmer = show.playback.getProgrammer();
             // The programmer keeps its own device under the id of the rig's, and takes over this
             // pointer. Its value counts only once the rig's device is among the captured ones, as
             // set two lines further down.
             auto *own = new Device("a", 1, "Fixture");
             own->addFloatParam("intensity", 0.3f, 0.0f);
             programmer.addDevice(own);
             programmer.setCaptured(programmer.getCaptured().add(show.rig.getDevice("a")));
         },
         0.3f, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EngineShow show;
        auto base = show.addLayer("base", 0, OVERWRITE);
        base->setStateValue("a", "intensity", level(0.2f));
        base->setStateValue("a", "color", rgbValue(1, 0, 0));
        auto wash = show.addLayer("wash", 1, ALPHA, 0.5f);
        wash->setStateValue("a", "intensity", level(0.8f));
        wash->setStateValue("a", "color", rgbValue(0, 1, 0));
        c.arrange(show);
        // The second pass guards against working on the first one's result: with the grandmaster,
        // scaling a kept mixture again would give 0.125.
        for (std::uint64_t t : {0u, 25u}) {
            show.passAt(t);
            EXPECT_NEAR(show.intensity("a"), c.intensity, 1e-6) << t;
            EXPECT_NEAR(redOf(show.param("a", "color")), c.red, 1e-6) << t;
        }
        // Mixing must happen in storage of the engine's own, not in the values the layer holds.
        EXPECT_FLOAT_EQ(floatOf(wash->getStateValue("a", "intensity")), 0.8f);
        EXPECT_FLOAT_EQ(redOf(wash->getStateValue("a", "color")), 0.0f);
    }

    // A mixture of another type than the rig's parameter is skipped like any other value.
    EngineShow show;
    // Two floats can be mixed with each other, but the rig's gobo is an enum. The type check
    // therefore has to cover the finished mixture as well as values taken straight from a layer.
    show.addLayer("base")->setStateValue("a", "gobo", level(0.2f));
    show.addLayer("wash", 1, ALPHA, 0.5f)->setStateValue("a", "gobo", level(0.8f));
    LogCapture log;
    show.passAt(0);
    show.passAt(25);
    EXPECT_FLOAT_EQ(goboPosition(show.param("a", "gobo")), 0.0f);
    // Two passes, one message: the mismatch is reported once and then skipped silently.
    EXPECT_EQ(log.messages(), std::vector<std::string>{
                                  "The show's value for a:gobo is a float, the device's parameter a enum. Skipped."});
}

TEST(PlaybackEngineBlending, PriorityOrdersLayersAndEqualPrioritiesFollowNames) {
    struct Case {
        // The layers in the order they are filed, and the name of the one that must end on top.
        // Each gets a level of its own, 0.1, 0.3, 0.5, so the intensity shows which layer won.
        const char *what;
        std::vector<std::pair<std::string, int>> layers; // name, priority; each sets its own level
        const char *winner;
    };
    // In the last case "zulu" has the latest name but the lowest priority, and "yankee" is filed
    // before "xray". So neither the name alone nor the order of filing may decide.
    const std::vector<Case> cases = {
        {"highest priority wins whatever its name", {{"alpha", 10}, {"beta", -3}, {"gamma", 2}}, "alpha"},
        {"negative priorities sort below zero", {{"alpha", -1}, {"beta", 0}}, "beta"},
        {"equal priorities: the later name is on top", {{"yankee", 4}, {"xray", 4}, {"zulu", 1}}, "yankee"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EngineShow show;
        std::map<std::string, float> levels;
        float next = 0.1f;
        for (const auto &entry : c.layers) {
            levels[entry.first] = next;
            show.addLayer(entry.first, entry.second, OVERWRITE)->setStateValue("a", "intensity", level(next));
            next += 0.2f;
        }
        show.passAt(0);
        EXPECT_FLOAT_EQ(show.intensity("a"), levels[c.winner]);
    }
}

// Device a is held and captured by the programmer, b is held by the layer alone, and c is held by
// the programmer without being captured. That separates the grandmaster's effect from the
// programmer's.
TEST(PlaybackEngineOutput, GrandmasterScalesIntensitiesOnceAndTheProgrammerOverrides) {
    EngineShow show({"a", "b", "c"});
    auto layer = show.addLayer("main");
    for (const char *id : {"a", "b", "c"}) {
        layer->setStateValue(id, "intensity", level(0.8f));
        layer->setStateValue(id, "color", rgbValue(0.6, 0, 0));
    }
    show.playback.setGrandmaster(0.5f);

    Programmer &programmer = show.playback.getProgrammer();
    auto *own = new Device("a", 1, "Fixture");
    own->addFloatParam("intensity", 0.3f, 0.0f);
    programmer.addDevice(own);
    auto *notCaptured = new Device("c", 1, "Fixture");
    notCaptured->addFloatParam("intensity", 0.1f, 0.0f);
    programmer.addDevice(notCaptured);
    programmer.setCaptured(programmer.getCaptured().add(show.rig.getDevice("a")));

    // 0.8 * 0.5 = 0.4 in both passes. Scaling the layer's value in place would give 0.2 in the
    // second.
    for (std::uint64_t t : {0u, 25u}) {
        show.passAt(t);
        EXPECT_FLOAT_EQ(show.intensity("a"), 0.3f);               // the programmer's value, unscaled
        EXPECT_NEAR(redOf(show.param("a", "color")), 0.6f, 1e-6); // the programmer holds no colour
        EXPECT_FLOAT_EQ(show.intensity("b"), 0.4f);
        EXPECT_NEAR(redOf(show.param("b", "color")), 0.6f, 1e-6); // only intensities are scaled
        EXPECT_FLOAT_EQ(show.intensity("c"), 0.4f);               // held by the programmer, but not captured
    }
    EXPECT_FLOAT_EQ(floatOf(layer->getStateValue("b", "intensity")), 0.8f);

    show.playback.setGrandmaster(0.0f);
    show.passAt(50);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.0f);
    // The full 0.8 can come back only because a grandmaster of 0 left the layer's value as it was.
    show.playback.setGrandmaster(1.0f);
    show.passAt(75);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.8f);
}

TEST(PlaybackEngineOutput, DevicesDeletedOrReplacedBetweenPassesAreFoundAgainByTheirId) {
    // The engine keeps the device objects it found while the rig still holds them: in a rig the
    // show fills, and in one of many more devices than the show holds.
    for (int others : {0, 300}) {
        SCOPED_TRACE(std::to_string(others) + " devices the show does not hold");
        EngineShow show({"a", "b", "c"});
        // With 300 more devices the show holds only a small part of the rig, as opposed to the
        // first round, where it holds the whole rig.
        for (int i = 0; i < others; ++i)
            show.rig.addDevice(Testing::fixture("other" + std::to_string(i)));
        auto layer = show.addLayer("main");
        for (const char *id : {"a", "b", "c"})
            layer->setStateValue(id, "intensity", level(0.5f));
        show.passAt(0);

        LogCapture log;
        std::uint64_t now = 0;
        // A new device may get the address of the deleted one, so an unchanged address does not
        // prove that a remembered device or parameter is still the same object. Repeating the
        // exchange makes such a reuse likely.
        for (int round = 0; round < 20; ++round) { // new objects, often where the old ones lived
            show.rig.deleteDevice("a");
            ASSERT_TRUE(show.rig.addDevice(Testing::fixture("a")));
            show.passAt(now += 25);
            ASSERT_FLOAT_EQ(show.intensity("a"), 0.5f) << round;
        }
        show.rig.deleteDevice("b");
        // The first pass without b has to notice that it is gone and warn; the second must stay
        // quiet. c goes on playing in both.
        show.passAt(now += 25);
        show.passAt(now += 25);
        EXPECT_FLOAT_EQ(show.intensity("c"), 0.5f);
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"Device b is not in the rig. The show's values for it are skipped."});
        // A device reported as missing is not given up: once its id is back in the rig, the next
        // pass writes to it again.
        ASSERT_TRUE(show.rig.addDevice(Testing::fixture("b")));
        show.passAt(now += 25);
        EXPECT_FLOAT_EQ(show.intensity("b"), 0.5f);
    }
}

TEST(PlaybackEngineOutput, ParametersJoinAndLeaveTheResultWithTheLayersState) {
    EngineShow show;
    auto layer = show.addLayer("main");
    layer->setStateValue("a", "intensity", level(0.4f));
    layer->setStateValue("b", "intensity", level(0.6f));
    show.passAt(0);
    ASSERT_FLOAT_EQ(show.intensity("b"), 0.6f);

    // Unlike a release, removing a state value does not send the parameter home. The 0.1 set next
    // has to survive the pass.
    layer->removeStateValue("b", "intensity"); // no longer held: what others set stays
    show.rig.getDevice("b")->setIntensity(0.1f);
    // In the same step the device loses one held parameter and gains another, so what the engine
    // remembers for b cannot be kept on the strength of the device alone.
    layer->setStateValue("b", "color", rgbValue(1, 0, 0));
    layer->setStateValue("a", "intensity", level(0.9f)); // another value object
    show.passAt(25);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.1f);
    EXPECT_FLOAT_EQ(redOf(show.param("b", "color")), 1.0f);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.9f);

    // Emptying the state and filling it again must both be noticed, with one pass in between where
    // nothing is held.
    layer->clearState();
    show.rig.getDevice("a")->setIntensity(0.2f);
    show.passAt(50);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.2f);
    layer->setStateValue("a", "intensity", level(0.7f));
    show.passAt(75);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.7f);
}

// The layer holds three values the rig cannot take, for three different reasons, and one that
// fits. Each cause is reported once over three passes, and the fitting value is written
// regardless.
TEST(PlaybackEngineOutput, MismatchedValuesAreSkippedWithOneWarningPerCause) {
    EngineShow show;
    auto layer = show.addLayer("main");
    layer->setStateValue("ghost", "intensity", level(1));
    layer->setStateValue("a", "intensity", goboValue("Dots")); // the rig's is a float
    layer->setStateValue("a", "zoom", level(1));               // the rig's device has none
    layer->setStateValue("b", "intensity", level(0.6f));

    LogCapture log;
    for (std::uint64_t t : {0u, 25u, 50u})
        show.passAt(t);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.6f);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.0f);
    EXPECT_EQ(log.count(LogLevel::WARN, "Device ghost is not in the rig. The show's values for it are skipped."), 1u);
    EXPECT_EQ(log.count(LogLevel::WARN,
                        "The show's value for a:intensity is a enum, the device's parameter a float. Skipped."),
              1u);
    EXPECT_EQ(log.count(LogLevel::WARN, "Device a has no parameter zoom. The show's values for it are skipped."), 1u);
    // The total rules out further messages under another wording.
    EXPECT_EQ(log.lines().size(), 3u);
}

namespace {

// A float that, once armed, replaces the parameter `param` of `device` with a fresh float (0.05)
// the next time it is asked for its type word, as code of a managed value class may do inside a
// pass; the replaced value is deleted unless someone else still shares it. It may be that very
// parameter itself.
class ReplacingFloat : public CorvantisFloat {
public:
    // Starts unarmed, so that the test can put it in place first. It does not own the device,
    // which must outlive it.
    ReplacingFloat(float v, Device *device, std::string param)
        : CorvantisFloat(v, 0, 1, 0), device_(device), param_(std::move(param)) {}
    // The flag is cleared before the exchange, so a nested call for the type word does not replace
    // the parameter a second time. Once setParam has run, this object may be deleted, so the
    // return value is a literal and touches no member.
    std::string getTypeName() override {
        if (armed) {
            armed = false;
            ++replacements;
            device_->setParam(param_, new CorvantisFloat(0.05f, 0, 1, 0)); // no member after this
        }
        return "float";
    }
    bool armed = false;
    // Shared by the class because the object that did the replacing may no longer exist when the
    // test reads the number. Each case sets it back to 0.
    static inline int replacements = 0;

private:
    Device *device_;
    std::string param_;
};

// Makes device a's intensity a ReplacingFloat that replaces itself, armed.
void armSelfReplacingIntensity(EngineShow &show) {
    Device *a = show.rig.getDevice("a");
    auto *value = new ReplacingFloat(0.3f, a, "intensity");
    // Filed first and armed afterwards, so that a question for its type during the filing cannot
    // set it off.
    a->setParam("intensity", value);
    value->armed = true;
}

} // namespace

TEST(PlaybackEngineOutput, AParameterReplacedDuringAPassLivesOnUntilTheEngineHasLetGoOfIt) {
    // Before the engine held its targets, each case wrote into or copied a deleted value
    // (AddressSanitizer: heap-use-after-free).
    struct Case {
        // A way to have the parameter replaced at one particular moment of the engine's work, and
        // the intensity that must be reached in spite of it.
        const char *what;
        std::function<void(EngineShow &)> arrange; // arms a ReplacingFloat
        float expected;                            // a's intensity after two more passes
    };
    // The expected values all differ from 0.05, the value of the fresh float, so a replacement
    // that later passes failed to write into would be noticed. In the last case the result is half
    // of 0.8 over the default 0.
    const std::vector<Case> cases = {
        {"the show's value, while it is written",
         [](EngineShow &show) {
             auto *value = new ReplacingFloat(0.7f, show.rig.getDevice("a"), "intensity");
             value->armed = true;
             show.addLayer("main")->setStateValue("a", "intensity", value);
         },
         0.7f},
        {"the programmer's value, while it is written",
         [](EngineShow &show) {
             Programmer &programmer = show.playback.getProgrammer();
             auto *own = new Device("a", 1, "Fixture");
             auto *value = new ReplacingFloat(0.6f, show.rig.getDevice("a"), "intensity");
             value->armed = true;
             own->setParam("intensity", value);
             programmer.addDevice(own);
             programmer.setCaptured(programmer.getCaptured().add(show.rig.getDevice("a")));
         },
         0.6f},
        {"the rig's own value, while a cue start copies it",
         [](EngineShow &show) {
             // With no fade and no delay the target lies at 1 ms, so the passes at 25 and 50 ms
             // both show 0.9.
             show.addCue("q", 0, 0, 0, {{"a:intensity", level(0.9f)}});
             show.addCueList("main", {{1, "q"}});
             show.addLayer("main", 0, OVERWRITE, 1, "main");
             armSelfReplacingIntensity(show);
             ASSERT_TRUE(show.engine.go("main"));
         },
         0.9f},
        {"the rig's own value, while its home value is made",
         [](EngineShow &show) {
             armSelfReplacingIntensity(show);
             show.addLayer("wash", 0, ALPHA, 0.5f)->setStateValue("a", "intensity", level(0.8f));
         },
         0.4f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EngineShow show;
        ReplacingFloat::replacements = 0;
        c.arrange(show);
        for (std::uint64_t t : {0u, 25u, 50u})
            show.passAt(t);
        // Exactly one: 0 would mean that the case never reached the moment it is about.
        EXPECT_EQ(ReplacingFloat::replacements, 1);
        // The replacement took effect, and later passes write into it.
        EXPECT_NEAR(show.intensity("a"), c.expected, 1e-6);
    }
}

// ---- cue commands ----

class PlaybackEngineCommands : public ::testing::Test {
protected:
    // The three cues have different intensities, so the rig's value tells which one was played.
    // The number 3.5 leaves a gap at 3 for a command that names a cue not in the list.
    void SetUp() override {
        show.addCue("q1", 1, 1, 0, {{"a:intensity", level(0.25f)}});
        show.addCue("q2", 1, 1, 0, {{"a:intensity", level(0.5f)}});
        show.addCue("q3", 1, 1, 0, {{"a:intensity", level(0.75f)}});
        show.addCueList("list", {{1, "q1"}, {2, "q2"}, {3.5f, "q3"}});
        layer = show.addLayer("main", 0, OVERWRITE, 1, "list");
    }
    // Runs the command, lets its fade finish, and reports where the layer stands.
    bool run(const std::function<bool()> &command) {
        // The result is taken before the pass. The clock then moves 2 s on, past the 1 s fades of
        // the cues filed above.
        const bool result = command();
        show.passAt(show.now + 2000);
        return result;
    }

    // The show comes first and the layer is also held by its playback. Tests can therefore read
    // the layer directly while commands reach it by name.
    EngineShow show;
    std::shared_ptr<Layer> layer;
};

TEST_F(PlaybackEngineCommands, GoBackAndGotoWalkTheCueList) {
    // One command with its result and the state it must leave behind: current cue, intensity,
    // timeline last played and the cue that would come next. -1 stands for no cue.
    struct Step {
        std::function<bool(PlaybackEngine &)> command;
        bool result;
        float cue, intensity;
        const char *timeline;
        float next; // the cue the status reports `go` would start
    };
    // The steps run on one show, so each starts where the one before ended. Refused commands
    // repeat the values of the previous row: go on 3.5, back on 1 and goTo 3 leave the layer as it
    // was. back before the first go is refused too, as there is no earlier cue.
    const std::vector<Step> steps = {
        {[](PlaybackEngine &e) { return e.back("main"); }, false, -1, 0.0f, "", 1},
        {[](PlaybackEngine &e) { return e.go("main"); }, true, 1, 0.25f, "q1", 2},
        {[](PlaybackEngine &e) { return e.go("main"); }, true, 2, 0.5f, "q2", 3.5f},
        {[](PlaybackEngine &e) { return e.go("main"); }, true, 3.5f, 0.75f, "q3", -1},
        {[](PlaybackEngine &e) { return e.go("main"); }, false, 3.5f, 0.75f, "q3", -1}, // stays on the last cue
        {[](PlaybackEngine &e) { return e.back("main"); }, true, 2, 0.5f, "q2", 3.5f},
        {[](PlaybackEngine &e) { return e.goTo("main", 1); }, true, 1, 0.25f, "q1", 2},
        {[](PlaybackEngine &e) { return e.back("main"); }, false, 1, 0.25f, "q1", 2},
        {[](PlaybackEngine &e) { return e.goTo("main", 3); }, false, 1, 0.25f, "q1", 2}, // no cue 3
        {[](PlaybackEngine &e) { return e.goTo("main", 3.5f); }, true, 3.5f, 0.75f, "q3", -1},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(run([&] { return steps[i].command(show.engine); }), steps[i].result);
        EXPECT_FLOAT_EQ(layer->getCurrentCue(), steps[i].cue);
        EXPECT_EQ(layer->getLastPlayedTimeline(), steps[i].timeline);
        EXPECT_NEAR(show.intensity("a"), steps[i].intensity, 1e-5);
        const std::vector<PlaybackEngine::LayerStatus> status = show.engine.status();
        ASSERT_EQ(status.size(), 1u);
        EXPECT_FLOAT_EQ(status[0].nextCue, steps[i].next);
    }
    // A layer without a cue list, or with an empty one, has no next cue either.
    show.addLayer("bare", 1);
    show.addCueList("empty", {});
    show.addLayer("unfilled", 2, OVERWRITE, 1, "empty");
    const std::vector<PlaybackEngine::LayerStatus> status = show.engine.status();
    ASSERT_EQ(status.size(), 3u);
    // Checks three layers, "main" included: the last step above left it on 3.5, the end of its
    // list.
    for (const PlaybackEngine::LayerStatus &layerStatus : status)
        EXPECT_FLOAT_EQ(layerStatus.nextCue, -1.0f) << layerStatus.name;
}

TEST_F(PlaybackEngineCommands, RefusalsAreLoggedAndChangeNothing) {
    ASSERT_TRUE(show.engine.go("main"));
    // Half of the 1 s fade has passed when the refused commands arrive.
    show.passAt(500);
    LogCapture log;
    EXPECT_FALSE(show.engine.goTo("main", 7));
    EXPECT_FALSE(show.engine.go("nowhere"));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Cue 7 is not in cue list list."));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "No layer named nowhere in the playback."));
    // The fade under way goes on untouched.
    show.passAt(1000);
    EXPECT_FLOAT_EQ(layer->getCurrentCue(), 1);
    // The fade reaches its target on the original schedule. A fade started anew at 500 ms would be
    // only halfway by now.
    EXPECT_NEAR(show.intensity("a"), 0.25f, 1e-5);

    // The cue list still names q2, so go finds the next cue but not what it should play. The layer
    // has to stay on cue 1 and not move to a cue that never started.
    show.playback.getTimelines().erase("q2");
    log.clear();
    EXPECT_FALSE(show.engine.go("main"));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Cue 2 of cue list list names timeline q2, which the playback lacks."));
    EXPECT_FLOAT_EQ(layer->getCurrentCue(), 1);

    auto bare = show.addLayer("bare");
    EXPECT_FALSE(show.engine.go("bare"));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Layer bare has no cue list."));
}

// After 600 of 1000 ms the way from 0 to 0.25 has reached 0.15. Stopping keeps that value and the
// position in the list; it neither finishes the fade nor lets go of the parameter.
TEST_F(PlaybackEngineCommands, StopFreezesTheFadeAndGoContinuesWithTheNextCue) {
    ASSERT_TRUE(show.engine.go("main"));
    show.passAt(600);
    const float frozen = show.intensity("a");
    ASSERT_NEAR(frozen, 0.15f, 1e-5);
    ASSERT_TRUE(show.engine.stop("main"));
    // Long after the fade would have ended at 0.25.
    show.passAt(5000);
    EXPECT_FLOAT_EQ(show.intensity("a"), frozen);
    EXPECT_FLOAT_EQ(layer->getCurrentCue(), 1);

    ASSERT_TRUE(show.engine.go("main")); // from the frozen value to cue 2's 0.5 in 1 s
    show.passAt(5500);
    // The new fade begins at 5000 ms, so 500 ms later it is halfway from 0.15 to 0.5, at 0.325.
    EXPECT_NEAR(show.intensity("a"), (frozen + 0.5f) / 2, 1e-5);
    EXPECT_FLOAT_EQ(layer->getCurrentCue(), 2);
}

TEST_F(PlaybackEngineCommands, ReleaseShowsWhatLiesBelowReturnsTheRestHomeAndRestartsTheList) {
    // "base" holds a's intensity below; b's intensity and a's colour only "main" holds; c's
    // intensity has a default of its own (values written by value bring their default along, so
    // the cue's value has the same).
    auto *c = new Device("c", 3, "Fixture");
    c->addFloatParam("intensity", 0.9f, 0.2f);
    ASSERT_TRUE(show.rig.addDevice(c));
    // Takes the place of the fixture's q1. The cue list refers to it by name, so the next go plays
    // this one.
    show.addCue("q1", 1, 1, 0,
                {{"a:intensity", level(0.8f)},
                 {"b:intensity", level(0.9f)},
                 {"c:intensity", new CorvantisFloat(0.4f, 0.2f, 1, 0)},
                 {"a:color", rgbValue(1, 0, 0)}});
    // Priority -1 puts this layer below "main", and first in the status, so index 0 is "base" and
    // index 1 is "main" from here on.
    show.addLayer("base", -1)->setStateValue("a", "intensity", level(0.3f));
    ASSERT_TRUE(run([&] { return show.engine.go("main"); }));
    ASSERT_NEAR(show.intensity("b"), 0.9f, 1e-5);

    LogCapture log;
    ASSERT_TRUE(show.engine.release("main"));
    EXPECT_TRUE(log.contains(LogLevel::INFO, "Layer main released"));
    std::vector<PlaybackEngine::LayerStatus> status = show.engine.status();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_TRUE(status[1].released);
    EXPECT_FALSE(status[1].playing);
    // -1 places the layer before its first cue again, which is why the next cue is 1.
    EXPECT_FLOAT_EQ(status[1].currentCue, -1);
    EXPECT_FLOAT_EQ(status[1].nextCue, 1);
    EXPECT_FALSE(status[0].released);
    EXPECT_TRUE(layer->getState().empty());

    // The command has emptied the layer's state; the values reach the rig with the next pass. a
    // falls back to the 0.3 of the layer below, and what no layer holds any more goes to its
    // default, which for c is 0.2.
    show.passAt(show.now + 25);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.3f); // the layer below shows
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.0f); // home: the parameter's default
    EXPECT_FLOAT_EQ(show.intensity("c"), 0.2f);
    EXPECT_FLOAT_EQ(redOf(show.param("a", "color")), 0.0f);
    // Home once; afterwards nothing holds b, so a value set by other code stays. A value put
    // into the released layer takes no part.
    EXPECT_TRUE(show.engine.release("main")); // again: nothing more to return
    show.rig.getDevice("b")->setIntensity(0.6f);
    // Filed although the layer is released. The pass must ignore it, or b would show 1.0 and not
    // the 0.6 set by hand.
    layer->setStateValue("b", "intensity", level(1.0f));
    show.passAt(show.now + 25);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.6f);

    // go starts the list from its first cue, every value fading from what shows.
    ASSERT_TRUE(show.engine.go("main"));
    EXPECT_FLOAT_EQ(layer->getCurrentCue(), 1);
    EXPECT_FALSE(show.engine.status()[1].released);
    show.passAt(show.now + 500);
    EXPECT_NEAR(show.intensity("a"), (0.3f + 0.8f) / 2, 1e-5);
    // b fades from the 0.6 that shows and not from the 1.0 filed in the released layer: (0.6 +
    // 0.9) / 2 = 0.75.
    EXPECT_NEAR(show.intensity("b"), (0.6f + 0.9f) / 2, 1e-5);

    log.clear();
    EXPECT_FALSE(show.engine.release("nowhere"));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "No layer named nowhere in the playback."));
}

TEST_F(PlaybackEngineCommands, AReleasedLayerStaysOutUntilACueStartsAndALayerLoadedUnderItsNameIsNotReleased) {
    // Released by an end event: it leaves the combination in the same pass.
    auto q1 = std::dynamic_pointer_cast<Cue>(show.playback.getTimelines()["q1"]);
    // The callback runs inside a pass and calls back into the engine, so the command must not wait
    // for a lock which that same pass holds.
    q1->setEndEvent("out", std::make_shared<Event>("out", [&] { show.engine.release("main"); }));
    show.addLayer("base", -1)->setStateValue("a", "intensity", level(0.1f));
    // Puts the base layer's 0.1 on the rig before go. "main" holds nothing yet, so its fade starts
    // from there.
    show.passAt(0);
    ASSERT_TRUE(show.engine.go("main"));
    show.passAt(show.now + 500);
    EXPECT_NEAR(show.intensity("a"), (0.1f + 0.25f) / 2, 1e-5);
    // This pass lies past the end of the 1 s cue, so it plays the cue's end, runs the end event
    // and still shows only the base layer.
    show.passAt(show.now + 2000);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.1f);
    EXPECT_TRUE(show.engine.status()[1].released);

    // A layer filed under the name later (a load, say) takes part at once.
    auto fresh = show.addLayer("main", 0, OVERWRITE, 1, "list");
    // The new layer object replaces the released one under the same name. Being released belongs
    // to the layer object, so the name alone must not keep this one out.
    fresh->setStateValue("a", "intensity", level(0.7f));
    show.passAt(show.now + 25);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.7f);
    EXPECT_FALSE(show.engine.status()[1].released);
}

TEST_F(PlaybackEngineCommands, CueListenersHearEveryCueStartAndMayReadTheStatus) {
    std::vector<std::string> heard;
    // Records the cue passed to the listener next to the one the status reports, so a listener
    // called before the layer has moved on would show two different numbers.
    const int first = show.engine.addCueListener([&](const std::string &name, float cue) {
        // Called without the engine's locks: the status is readable and shows the new cue.
        const std::vector<PlaybackEngine::LayerStatus> status = show.engine.status();
        heard.push_back(name + " " + CueList::formatCueNumber(cue) + " (status " +
                        CueList::formatCueNumber(status.at(0).currentCue) + ")");
    });
    ASSERT_GE(first, 0);
    int calls = 0;
    // Counts first and then throws, so the count grows even though the call fails. It must neither
    // stop the command nor cost the listener its place.
    const int second = show.engine.addCueListener([&](const std::string &, float) {
        ++calls;
        throw std::runtime_error("display gone");
    });
    // Queued by an event callback: heard once the pass has released its locks.
    auto q2 = std::dynamic_pointer_cast<Cue>(show.playback.getTimelines()["q2"]);
    // When cue 2 ends, go starts the next cue, 3.5. So goTo 2 is heard as two starts.
    q2->setEndEvent("follow", std::make_shared<Event>("follow", [&] { show.engine.go("main"); }));

    LogCapture log;
    EXPECT_TRUE(run([&] { return show.engine.go("main"); }));
    EXPECT_TRUE(run([&] { return show.engine.goTo("main", 2); })); // its end event starts 3.5
    EXPECT_TRUE(run([&] { return show.engine.back("main"); }));    // 2 again, and so 3.5 again
    // The layer stands on 3.5, the last cue. Refused commands, stop and release start no cue, so
    // none of them may add to the list.
    EXPECT_FALSE(run([&] { return show.engine.go("main"); }));     // refused: nothing heard
    EXPECT_FALSE(run([&] { return show.engine.goTo("main", 9); }));
    EXPECT_TRUE(show.engine.stop("main"));
    EXPECT_TRUE(show.engine.release("main"));
    // Five starts: 1 by go, 2 by goTo, 3.5 by the end event, 2 by back and 3.5 by the end event
    // again.
    EXPECT_EQ(heard, (std::vector<std::string>{"main 1 (status 1)", "main 2 (status 2)", "main 3.5 (status 3.5)",
                                               "main 2 (status 2)", "main 3.5 (status 3.5)"}));
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(log.count(LogLevel::ERROR, "Cue listener 1 failed on layer main, cue 1: display gone"), 1u);

    EXPECT_TRUE(show.engine.removeCueListener(second));
    // Removing an id a second time, or one never given out, is refused and does no harm.
    EXPECT_FALSE(show.engine.removeCueListener(second));
    EXPECT_FALSE(show.engine.removeCueListener(77));
    // A listener may remove itself, and one after it, while it is called.
    int third = -1;
    int thirdCalls = 0;
    // Added before `third`, so `third` is removed while its turn is still to come. The lambda
    // reads the variable by reference, which lets it see the id assigned below.
    const int remover = show.engine.addCueListener([&](const std::string &, float) {
        show.engine.removeCueListener(first);
        show.engine.removeCueListener(third);
    });
    third = show.engine.addCueListener([&](const std::string &, float) { ++thirdCalls; });
    EXPECT_GT(third, remover); // ids are never reused
    heard.clear();
    // Listeners are called in the order they were added. `first` hears this start and is then
    // removed, `third` is removed before it is reached.
    EXPECT_TRUE(show.engine.goTo("main", 1));
    EXPECT_EQ(heard.size(), 1u); // `first` comes before `remover`
    EXPECT_EQ(thirdCalls, 0);
    // Going to the cue that is already current starts it again, so a listener still registered
    // would be called.
    EXPECT_TRUE(show.engine.goTo("main", 1));
    EXPECT_EQ(heard.size(), 1u);
    // Refused when it is added, as calling an empty std::function would throw at every cue start.
    // -1 can be told from the ids, which are not negative.
    EXPECT_EQ(show.engine.addCueListener(PlaybackEngine::CueListener()), -1);
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "An empty cue listener can't be added to the playback engine."));
}

// ---- events ----

TEST(PlaybackEngineEvents, EachEventFiresOnceAndAFailingOneDoesNotStopTheOthers) {
    EngineShow show;
    auto cue = show.addCue("q", 1, 1, 0, {{"a:intensity", level(1)}});
    std::vector<std::string> fired;
    // Makes an event that notes its own name in `fired`. The name is copied as a pointer to a
    // literal; `fired` is taken by reference and has to outlive the cue's events.
    auto record = [&](const char *name) {
        return std::make_shared<Event>(name, [&fired, name] { fired.push_back(name); });
    };
    cue->addEvent(0, record("start"));
    // The empty callback throws std::bad_function_call when it is run. It shares its time with
    // "middle", which must fire all the same.
    cue->addEvent(400, std::make_shared<Event>("broken", Event::Callback()));
    cue->addEvent(400, record("middle"));
    cue->addEvent(1000, record("last"));
    cue->setEndEvent("done", record("done"));
    cue->setEndEvent("faulty", std::make_shared<Event>("faulty", [] { throw std::runtime_error("lamp fault"); }));
    show.addCueList("main", {{1, "q"}});
    show.addLayer("main", 0, OVERWRITE, 1, "main");

    LogCapture log;
    ASSERT_TRUE(show.engine.go("main"));
    // Repeated times and gaps are deliberate. An event fires in the first pass that reaches or has
    // passed its time, and the second pass at 0 or 400 must not fire it again. 999 is one short of
    // "last", and the end events must not repeat in the later passes.
    for (std::uint64_t t : {0u, 0u, 250u, 400u, 400u, 999u, 1000u, 1001u, 1500u, 3000u})
        show.passAt(t);
    EXPECT_EQ(fired, (std::vector<std::string>{"start", "middle", "last", "done"}));
    EXPECT_EQ(log.count(LogLevel::ERROR, "Event broken of layer main failed: bad_function_call"), 1u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "Event faulty of layer main failed: lamp fault"), 1u);
    EXPECT_NEAR(show.intensity("a"), 1.0f, 1e-6);
}

// The first cue has no fade and so ends at 1 ms; the pass at 10 ms is past that. Its end event
// calls go for another layer while the pass is still running.
TEST(PlaybackEngineEvents, AnEventCanIssueCueCommands) {
    EngineShow show;
    auto first = show.addCue("first", 0, 0, 0, {{"a:intensity", level(1)}});
    show.addCue("second", 0, 0, 0, {{"b:intensity", level(1)}});
    show.addCueList("one", {{1, "first"}});
    show.addCueList("two", {{1, "second"}});
    show.addLayer("one", 0, OVERWRITE, 1, "one");
    show.addLayer("two", 1, OVERWRITE, 1, "two");
    bool accepted = false;
    first->setEndEvent("follow", std::make_shared<Event>("follow", [&] { accepted = show.engine.go("two"); }));

    ASSERT_TRUE(show.engine.go("one"));
    show.passAt(10); // "one" ends and its end event starts "two" within the same pass
    EXPECT_TRUE(accepted);
    // Known right after the pass, before another one has run: the command was carried out and not
    // only accepted.
    EXPECT_EQ(show.playback.getLayer("two")->getLastPlayedTimeline(), "second");
    // The second cue began at 10 ms and needs 1 ms, so this pass shows its target.
    show.passAt(20);
    EXPECT_FLOAT_EQ(show.intensity("a"), 1.0f);
    EXPECT_FLOAT_EQ(show.intensity("b"), 1.0f);
}

// ---- failures ----

namespace {

// A timeline of another class that throws what `fail` throws, or keeps the present value when
// `fail` is empty.
class FailingTimeline : public Timeline {
public:
    // Returns a new copy, because the caller owns the result and the present value belongs to the
    // engine.
    std::shared_ptr<CorvantisType> getValue(const std::string &, const std::string &, CorvantisType *current,
                                            std::uint64_t, TimelineRegistry &) override {
        if (fail)
            fail();
        return std::shared_ptr<CorvantisType>(copy(current));
    }
    std::function<void()> fail;
};

} // namespace

TEST(PlaybackEngineFailures, AFailingTimelineLeavesItsParametersAndTheRestOfThePassPlays) {
    // Before, the exception left the pass: nothing of the show was written, pass after pass.
    EngineShow show;
    auto broken = std::make_shared<FailingTimeline>();
    broken->fail = [] { throw std::runtime_error("lamp fault"); };
    // Endless loops keep the timeline playing, so that it is asked for a value in every pass of
    // the test.
    broken->setLoops(-1);
    show.playback.getTimelines()["broken"] = broken;
    show.addCueList("fx", {{1, "broken"}});
    // The timeline has no keyframes of its own. The state value gives the layer a parameter for
    // which the timeline is asked.
    show.addLayer("fx", 0, OVERWRITE, 1, "fx")->setStateValue("a", "intensity", level(0.3f));
    show.addLayer("top", 1)->setStateValue("b", "intensity", level(0.6f));
    ASSERT_TRUE(show.engine.go("fx"));

    LogCapture log;
    for (std::uint64_t t : {0u, 25u, 50u}) {
        ASSERT_NO_THROW(show.passAt(t));
        EXPECT_FLOAT_EQ(show.intensity("a"), 0.3f); // the layer keeps showing its state
        EXPECT_FLOAT_EQ(show.intensity("b"), 0.6f);
    }
    // Three failing passes, one message: a failure is reported for the parameter once and does not
    // fill the log at the pass rate.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Timeline broken failed to give a value for a:intensity: lamp fault. Skipped."});

    // Running out of memory ends the pass and passes on; the next pass plays as before.
    broken->fail = [] { throw std::bad_alloc(); };
    // Unlike the runtime_error above, std::bad_alloc is not turned into a skipped value; the
    // caller gets to see it.
    EXPECT_THROW(show.passAt(75), std::bad_alloc);
    broken->fail = nullptr;
    // Changed by hand, so that the 0.6 expected next proves that the following pass really wrote
    // and that the old value did not merely stay.
    show.rig.getDevice("b")->setIntensity(0.1f);
    show.passAt(100);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.6f);
    EXPECT_EQ(show.engine.status().size(), 2u); // the show lock was let go
}

// ---- the running flag ----

namespace {

// Clears the playback's running flag on its first evaluation, and counts evaluations.
class StoppingTimeline : public Timeline {
public:
    // Keeps a reference to the playback, which therefore has to outlive the timeline's use.
    explicit StoppingTimeline(Playback &playback) : playback_(playback) {}
    std::shared_ptr<CorvantisType> getValue(const std::string &, const std::string &, CorvantisType *current,
                                            std::uint64_t, TimelineRegistry &) override {
        // Counts the call and compares the number before it, so the flag is cleared in the first
        // evaluation only. After a restart the timeline plays without stopping the playback again.
        if (evaluations++ == 0)
            playback_.stop();
        return std::shared_ptr<CorvantisType>(copy(current));
    }
    unsigned evaluations = 0;

private:
    Playback &playback_;
};

} // namespace

// The flag is cleared from within an evaluation, in the middle of a pass. The engine looks at it
// at intervals, so some evaluations may still follow, but the pass has to end without writing to
// the rig.
TEST(PlaybackEngineRunning, APassLeavesSoonAfterTheFlagClearsAndNoneStartsWhileItIsClear) {
    EngineShow show;
    auto stopping = std::make_shared<StoppingTimeline>(show.playback);
    show.playback.getTimelines()["stopping"] = stopping;
    show.addCueList("effects", {{1, "stopping"}});
    auto effects = show.addLayer("effects", 0, OVERWRITE, 1, "effects");
    // Many parameters, so that a pass which ignored the flag would be seen to evaluate them all.
    const int parameters = 2000;
    for (int i = 0; i < parameters; ++i)
        effects->setStateValue("a", "p" + std::to_string(i), level(0.5f));
    auto top = show.addLayer("top", 1); // combined after "effects"
    top->setStateValue("b", "intensity", level(0.9f));

    ASSERT_TRUE(show.engine.go("effects"));
    show.passAt(100);
    EXPECT_FALSE(show.playback.isRunning());
    // The engine's own constant is the limit, so the test follows when the interval is changed.
    EXPECT_LE(stopping->evaluations, PlaybackEngine::checkInterval);
    // "top" holds 0.9 for b and has nothing to do with the stopping timeline. Its absence from the
    // rig shows that a half-finished result is dropped as a whole.
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.0f); // the abandoned pass wrote nothing

    const unsigned evaluations = stopping->evaluations;
    show.passAt(200);
    // With the flag clear, a pass evaluates nothing.
    EXPECT_EQ(stopping->evaluations, evaluations);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.0f);

    // Sets the flag again; the next pass plays without any other preparation.
    show.playback.start();
    show.passAt(300);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.9f);
}

// ---- read-outs ----

TEST(PlaybackEngineStatus, ReportsCueAndFadeProgressPerLayer) {
    EngineShow show;
    // 2 s of delay and 2 s of fade give a length of 4000 ms. Progress counts the delay as well, so
    // 1000 ms is 0.25 although the value has not begun to move.
    show.addCue("q", 2, 2, 2, {{"a:intensity", level(1)}});
    show.addCueList("main", {{1, "q"}});
    show.addLayer("main", 0, OVERWRITE, 1, "main");
    // Priority -1 sorts it before "main" in the status. It never starts a cue, which is reported
    // as a progress of -1 and not as 0.
    auto idle = show.addLayer("idle", -1);

    ASSERT_TRUE(show.engine.go("main"));
    show.passAt(1000);
    std::vector<PlaybackEngine::LayerStatus> status = show.engine.status();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].name, "idle");
    EXPECT_FALSE(status[0].playing);
    EXPECT_FLOAT_EQ(status[0].progress, -1.0f);
    EXPECT_EQ(status[1].name, "main");
    EXPECT_TRUE(status[1].playing);
    EXPECT_FLOAT_EQ(status[1].currentCue, 1);
    EXPECT_EQ(status[1].length, 4000u);
    EXPECT_FLOAT_EQ(status[1].progress, 0.25f);

    // Past the end the layer is no longer playing but is marked as ended, and the progress stops
    // at 1 although the time goes on.
    show.passAt(4001);
    status = show.engine.status();
    EXPECT_FALSE(status[1].playing);
    EXPECT_TRUE(status[1].ended);
    EXPECT_FLOAT_EQ(status[1].progress, 1.0f);
}

// ---- the demo show ----

TEST(PlaybackEngineDemoShow, PlaysOnTheDemoRig) {
    LogCapture log;
    Rig rig(std::string(CORVANTIS_SOURCE_DIR) + "/examples/demo-rig.json");
    Playback playback(&rig);
    ASSERT_TRUE(playback.loadFile(std::string(CORVANTIS_SOURCE_DIR) + "/examples/demo-show.json"));
    std::uint64_t now = 0;
    // The engine reads the time through this function, which refers to `now`. Assigning the
    // variable moves the clock, so it has to be declared before the engine.
    PlaybackEngine engine(playback, [&now] { return now; });
    playback.start();
    auto level = [&](const char *id) { return rig.getDevice(id)->getIntensity()->getVal(); };

    ASSERT_TRUE(engine.go("main"));
    // Both layers start at 0 ms; the effect is combined with the cues from then on.
    ASSERT_TRUE(engine.go("effect"));
    std::vector<float> batten;
    // One sample every 250 ms, so index 2 is 500 ms and index 6 is 1500 ms.
    for (now = 0; now <= 2000; now += 250) {
        engine.pass();
        batten.push_back(level("batten-1"));
    }
    EXPECT_NEAR(level("dim-1"), 0.7f, 1e-5); // cue 1 has faded in
    EXPECT_NEAR(level("dim-4"), 0.3f, 1e-5);
    // The 2 s wave crests at 500 ms; through its trough at 1500 ms MAX keeps cue 1's fade from
    // the rig's 0.9 down to 0.5.
    EXPECT_NEAR(batten[2], 1.0f, 1e-3);
    // Three quarters of the way from 0.9 to 0.5: 0.9 - 0.75 * 0.4 = 0.6.
    EXPECT_NEAR(batten[6], 0.6f, 1e-3);
    EXPECT_NEAR(level("batten-2"), 0.5f, 1e-3); // half a period later: in its trough at 2 s

    // The loop left the clock at 2250. It goes back to the time of the last pass, so that cue 2
    // starts at exactly 2000.
    now = 2000;
    ASSERT_TRUE(engine.go("main")); // cue 2 waits one second, then fades
    now += 500;
    engine.pass();
    // 500 ms into the one-second delay, so cue 1's value still holds.
    EXPECT_NEAR(level("dim-1"), 0.7f, 1e-5);
    EXPECT_NEAR(level("batten-1"), 1.0f, 1e-3); // the effect repeats: crest again at 2.5 s
    now += 2000;                                // delay 1 s + 1.5 s of the 3 s up-fade
    engine.pass();
    // Half of the fade has run, which puts the value midway between 0.7 and 1.0.
    EXPECT_NEAR(level("dim-1"), 0.85f, 1e-4);
    // A warning would mean that the example show and the example rig no longer match, for instance
    // in a device or parameter name.
    for (const auto &line : log.lines())
        EXPECT_LT(line.level, LogLevel::WARN) << line.message;
}

// ---- driving ----

TEST(PlaybackEngineDriving, AttachesToTheRigLoopOnceAndNeedsARig) {
    EngineShow show;
    LogCapture log;
    EXPECT_TRUE(show.engine.attach());
    EXPECT_TRUE(show.engine.isAttached());
    // Another pid does not help: an engine is attached once, and the message names the pid it
    // already has.
    EXPECT_FALSE(show.engine.attach(7));
    EXPECT_TRUE(log.contains(LogLevel::WARN, "The playback engine is already attached with pid 1000"));
    show.playback.getLayers()["main"] = std::make_shared<Layer>(&show.playback, "main");
    show.playback.getLayer("main")->setStateValue("a", "intensity", level(0.4f));
    // No passAt here. The value can only arrive if the attached engine runs as part of the rig's
    // own pass.
    show.rig.updateOnce(); // the rig's pass runs the engine's
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.4f);
    EXPECT_TRUE(show.engine.detach());
    // The second call has nothing left to detach and says so.
    EXPECT_FALSE(show.engine.detach());

    // A playback may exist without a rig. Attaching is then refused, but passes can still be run
    // by hand.
    Playback bare(nullptr);
    PlaybackEngine engine(bare);
    EXPECT_FALSE(engine.attach());
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Can't attach the playback engine without a rig."));
    bare.getLayers()["main"] = std::make_shared<Layer>(&bare, "main");
    bare.getLayer("main")->setStateValue("a", "intensity", level(0.4f));
    // The running flag has to be set, or the passes below would end before reaching the missing
    // device.
    bare.start();
    engine.pass(); // nothing to write into
    engine.pass();
    // Without a rig the device counts as missing from it, with the usual single warning over two
    // passes.
    EXPECT_EQ(log.count(LogLevel::WARN, "Device a is not in the rig. The show's values for it are skipped."), 1u);
}
