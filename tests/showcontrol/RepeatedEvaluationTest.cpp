// What lets a show pass evaluate the same parameters pass after pass cheaply: evaluation in
// parts, series found once, layout numbers that say when to find them again, and the engine's
// use of them while keyframes, state entries, timelines and rig parameters change under it.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/TypeUtils.h"
#include "showcontrol/Layer.h"
#include "showcontrol/Timeline.h"
#include "support/EngineFixtures.h"
#include "support/ShowFixtures.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::EngineShow;
using Corvantis::Testing::floatOf;
using Corvantis::Testing::level;
using Corvantis::Testing::ramp;
using Corvantis::Testing::reference;

TEST(TimelineParts, FinishToWhatGetValueGives) {
    TimelineRegistry registry;
    registry["nested"] = ramp({{0, 0.0f}, {1000, 1.0f}});
    auto timeline = ramp({{500, 0.2f}, {1000, 0.6f}});
    timeline->setKeyframe("d:p", reference(2000, "nested", 500));
    CorvantisFloat current(0.3f);
    struct Case {
        std::uint64_t time;
        bool interpolates;
    } cases[] = {
        {100, false},  // before the first keyframe
        {500, true},   // at a keyframe: interpolation from it
        {750, true},   // between plain keyframes
        {1500, true},  // toward a keyframe that refers to another timeline
        {2000, false}, // at the last keyframe, which refers to another timeline
        {9000, false}, // past the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        Evaluation parts = timeline->evaluate("d", "p", &current, c.time, registry);
        EXPECT_EQ(parts.interpolates(), c.interpolates);
        EXPECT_FLOAT_EQ(floatOf(parts.finish()), floatOf(timeline->getValue("d", "p", &current, c.time, registry)));
    }

    // Plain ends are the keyframes' own values.
    Evaluation parts = timeline->evaluate("d", "p", &current, 750, registry);
    EXPECT_EQ(parts.from.get(), timeline->getKeyframe("d:p", 500).val.get());
    EXPECT_EQ(parts.to.get(), timeline->getKeyframe("d:p", 1000).val.get());
    EXPECT_FLOAT_EQ(parts.fraction, 0.5f);

    EXPECT_FALSE(timeline->evaluate("d", "q", &current, 750, registry).finish());
    EXPECT_FALSE(timeline->evaluate(nullptr, "d", "p", &current, 750, registry).finish());
}

TEST(TimelineSeries, FoundByDeviceAndParameterWhereverTheColonsFall) {
    Timeline timeline;
    CorvantisFloat value(0.5f);
    timeline.setKeyframe("rack:2:intensity", 0, &value, false);
    timeline.setKeyframe("rack:2", 0, &value, false);
    const KeyframeSeries *series = &timeline.getKeyframes().at("rack:2:intensity");
    EXPECT_EQ(timeline.findSeries("rack:2", "intensity"), series);
    EXPECT_EQ(timeline.findSeries("rack", "2:intensity"), series);
    EXPECT_EQ(timeline.findSeries("rack", "2"), &timeline.getKeyframes().at("rack:2"));
    for (const auto &[device, param] : {std::pair<const char *, const char *>{"rack:2:intensity", ""},
                                        {"", "rack:2:intensity"},
                                        {"rack:2:", "intensity"},
                                        {"rack:2", "intensit"},
                                        {"rack", "2:intensity:"}})
        EXPECT_EQ(timeline.findSeries(device, param), nullptr) << device << " / " << param;
}

TEST(TimelineSeries, LayoutChangesOnlyWhenSeriesComeOrGo) {
    Timeline timeline;
    CorvantisFloat value(0.5f);
    std::uint64_t layout = timeline.seriesLayout();
    EXPECT_NE(Timeline().seriesLayout(), layout) << "no two timelines share a number";

    auto expectLayoutChanged = [&](bool changed, const char *what) {
        EXPECT_EQ(timeline.seriesLayout() != layout, changed) << what;
        layout = timeline.seriesLayout();
    };
    EXPECT_EQ(timeline.findSeries("d", "p"), nullptr);
    timeline.setKeyframe("d:p", 0, &value, false);
    expectLayoutChanged(true, "a new series");
    const KeyframeSeries *series = timeline.findSeries("d", "p");
    ASSERT_NE(series, nullptr);

    timeline.setKeyframe("d:p", 1000, &value, false);
    timeline.moveKeyframe("d:p", 1000, 2000);
    timeline.deleteKeyframe("d:p", 2000);
    expectLayoutChanged(false, "keyframes of a series that stays");
    EXPECT_EQ(timeline.findSeries("d", "p"), series);

    timeline.moveKeyframe("d:p", 0, 500); // its only keyframe: the series goes and comes back
    expectLayoutChanged(true, "a series moved out and back");
    ASSERT_NE(timeline.findSeries("d", "p"), nullptr);
    EXPECT_EQ(timeline.findSeries("d", "p")->begin()->first, 500u);

    timeline.deleteKeyframe("d:p", 500);
    expectLayoutChanged(true, "the last keyframe of a series");
    EXPECT_EQ(timeline.findSeries("d", "p"), nullptr);

    timeline.loadJSON(Testing::parseJSON(R"({"type": "timeline", "keyframes": {"e:q": {"0": {"t": 0}}}})"));
    expectLayoutChanged(true, "a load");
    EXPECT_NE(timeline.findSeries("e", "q"), nullptr);
}

TEST(LayerState, LayoutChangesWhenEntriesComeOrGo) {
    Layer layer(nullptr, "l");
    std::uint64_t layout = layer.stateLayout();
    EXPECT_NE(Layer(nullptr, "other").stateLayout(), layout) << "no two layers share a number";
    auto expectLayoutChanged = [&](bool changed, const char *what) {
        EXPECT_EQ(layer.stateLayout() != layout, changed) << what;
        layout = layer.stateLayout();
    };
    layer.setStateValue("d", "p", level(0.1f));
    expectLayoutChanged(true, "a new entry");
    layer.setStateValue("d", "p", level(0.2f));
    layer.setStateValue("d", "p", nullptr);
    expectLayoutChanged(false, "a replaced value");
    layer.removeStateValue("d", "q");
    layer.removeStateValue("x", "p");
    expectLayoutChanged(false, "removing what is not there");
    layer.removeStateValue("d", "p");
    expectLayoutChanged(true, "a removed entry");
    layer.setStateValue("d", "p", level(0.3f));
    layout = layer.stateLayout();
    layer.clearState();
    expectLayoutChanged(true, "clearing");
}

// The engine finds each layer's series once; it must notice every change that moves them.
TEST(PlaybackEngineCaches, FollowNewKeyframesStateEntriesTimelinesAndRigParameters) {
    EngineShow show;
    auto cue = show.addCue("fade", 1, 1, 0, {{"b:intensity", level(1)}});
    show.addCueList("list", {{1, "fade"}});
    auto layer = show.addLayer("main", 0, OVERWRITE, 1, "list");
    ASSERT_TRUE(show.engine.go("main"));
    show.passAt(250);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.25f);

    // The cue gets keyframes for a parameter the state lacks (nothing plays for it), then the
    // parameter joins the state, ahead of b in the state's order.
    CorvantisFloat zero(0.0f), half(0.5f);
    cue->setKeyframe("a:intensity", 0, &zero, false);
    cue->setKeyframe("a:intensity", 1000, &half, false);
    show.passAt(400);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.0f);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.4f);
    layer->setStateValue("a", "intensity", level(0.0f));
    show.passAt(500);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.25f);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.5f);

    // Keyframes for the state's colour, which had none.
    CorvantisColor red(BASIC_RGB);
    red.setRGBRaw(1, 0, 0);
    layer->setStateValue("b", "color", copy(&red));
    show.passAt(600);
    red.setRGBRaw(0, 1, 0);
    cue->setKeyframe("b:color", 0, &red, false);
    show.passAt(700);
    EXPECT_EQ(show.param("b", "color")->asString(), "(Red : 0, Green : 1, Blue : 0)");

    // The registry's timeline is replaced under the same id (and the old one destroyed): the
    // replacement's series play.
    auto replacement = std::make_shared<Cue>();
    CorvantisFloat low(0.2f), high(0.8f);
    replacement->setKeyframe("a:intensity", 0, &high, false);
    replacement->setKeyframe("b:intensity", 0, &low, false);
    show.playback.getTimelines()["fade"] = replacement;
    cue.reset();
    show.passAt(800);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.8f);
    EXPECT_FLOAT_EQ(show.intensity("b"), 0.2f);

    // A rig parameter replaced by a new object receives the show's values.
    show.rig.getDevice("a")->setParam("intensity", new CorvantisFloat(0.0f, 0, 1, 0));
    show.passAt(900);
    EXPECT_FLOAT_EQ(show.intensity("a"), 0.8f);
}
