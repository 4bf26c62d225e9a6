/*
 * Checks how a timeline turns a time into parameter values, events and an end, and how it is
 * edited, saved and loaded. A time is first mapped into a pass, then the keyframes around it in
 * the series "device:parameter" are found, and their values are interpolated or held. A keyframe
 * may refer to another timeline instead of holding a value; the reference is looked up by id in
 * the registry handed to each call, with a bound on nesting that stops cycles. Loop time and
 * length are cached, so edits must refresh them. Most tests build their timelines with ramp, which
 * files values under d:p.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "showcontrol/Timeline.h"
#include "support/LogCapture.h"
#include "support/ShowFixtures.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::floatOf;
using Corvantis::Testing::floatValue;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::ramp;
using Corvantis::Testing::reference;

namespace {

// The largest 64-bit time. It is the length reported for an endless timeline, and also the base
// for writing offsets that wrapped below zero.
constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

// The current value is fixed at 0.3, which differs from the values expected at most call sites, so
// a result that merely echoed it would show up. Tests that expect no value call getValue
// themselves and compare with null.
float valueAt(Timeline &timeline, std::uint64_t time, TimelineRegistry &registry) {
    CorvantisFloat current(0.3f);
    return floatOf(timeline.getValue("d", "p", &current, time, registry));
}

} // namespace

// ---- pass arithmetic ----

TEST(TimelinePasses, MapsTimesIntoPassesAndKeepsTimesPastTheLastPass) {
    struct Case {
        int loops;
        std::uint64_t time;
        std::uint64_t expected;
    } cases[] = {
        {1, 0, 0},
        {1, 999, 999},
        {1, 1000, 1000},
        {1, 2500, 2500}, // one pass: time unchanged
        {3, 1000, 0},
        {3, 2999, 999},
        {3, 3000, 3000},
        {3, 7000, 7000}, // past the third pass
        {-1, 10250, 250},
        // A pass count beyond 32 bits still wraps for an endless timeline.
        {-1, 5000000000000ULL * 1000 + 7, 7},
        {0, 10, 10},
    };
    for (const Case &c : cases) {
        auto timeline = ramp({{0, 0.0f}, {1000, 1.0f}}, c.loops);
        EXPECT_EQ(timeline->getTimelineTime(c.time), c.expected) << "loops " << c.loops << " time " << c.time;
    }
    Timeline empty;
    EXPECT_EQ(empty.getLoopTime(), 0u);
    // With no keyframes the loop time is 0, and the mapping must answer 0 rather than divide by
    // it. The same holds for a timeline whose keyframes all sit at 0, which some nesting tests
    // below depend on.
    EXPECT_EQ(empty.getTimelineTime(12345), 0u);
}

// Each edit follows a read that has filled the cache, so an edit that forgot to drop the cached
// number would return the old one.
TEST(TimelinePasses, LoopTimeAndLengthFollowEditsThroughTheirCaches) {
    auto timeline = ramp({{0, 0.0f}, {1000, 1.0f}}, 2);
    EXPECT_EQ(timeline->getLoopTime(), 1000u);
    EXPECT_EQ(timeline->getLength(), 2000u);

    timeline->setLoops(3); // after the length was cached
    EXPECT_EQ(timeline->getLength(), 3000u);
    timeline->setLoops(-1);
    EXPECT_EQ(timeline->getLength(), kForever);
    timeline->setLoops(1);

    CorvantisFloat v(0.5f);
    timeline->setKeyframe("e:q", 1500, &v, false);
    // The loop time is the latest keyframe over all series, so e:q at 1500 overtakes d:p at 1000.
    EXPECT_EQ(timeline->getLoopTime(), 1500u);
    EXPECT_EQ(timeline->getLength(), 1500u);
    timeline->moveKeyframe("e:q", 1500, 400);
    // Moving e:q down to 400 leaves d:p at 1000 as the latest, and deleting that one then leaves
    // 400. The cache must therefore be able to shrink as well as grow.
    EXPECT_EQ(timeline->getLoopTime(), 1000u);
    timeline->deleteKeyframe("d:p", 1000);
    EXPECT_EQ(timeline->getLoopTime(), 400u);

    // A later event counts; end events do not.
    timeline->addEvent(2500, std::make_shared<Event>("late", [] {}));
    timeline->setEndEvent("end", std::make_shared<Event>("end", [] {}));
    // End events carry no time, so the event at 2500 alone sets the result.
    EXPECT_EQ(timeline->getLoopTime(), 2500u);

    // A huge pass count saturates instead of wrapping round to a short length.
    timeline->setKeyframe("e:q", std::uint64_t(1) << 40, &v, false);
    // 2^40 ms times 2^31 - 1 passes is about 2^71, too large for 64 bits. Wrapped round, the
    // length could look short and end the timeline early.
    timeline->setLoops(std::numeric_limits<int>::max());
    EXPECT_EQ(timeline->getLength(), kForever);
}

// ---- evaluation ----

TEST(TimelineEvaluation, InterpolatesWithinThePassAndHoldsTheEnds) {
    struct Case {
        int loops;
        std::uint64_t time;
        float expected;
    } cases[] = {
        {1, 0, 0.0f},    {1, 250, 0.25f}, {1, 999, 0.999f}, {1, 1000, 1.0f},
        {1, 5000, 1.0f}, // the last pass has ended: the last value holds
        {2, 1000, 0.0f}, {2, 1500, 0.5f}, {2, 2500, 1.0f},  {-1, 10250, 0.25f},
    };
    TimelineRegistry registry;
    for (const Case &c : cases) {
        auto timeline = ramp({{0, 0.0f}, {1000, 1.0f}}, c.loops);
        EXPECT_FLOAT_EQ(valueAt(*timeline, c.time, registry), c.expected) << "loops " << c.loops << " time " << c.time;
    }

    // Before the first keyframe: the first keyframe's value, no interpolation.
    auto late = ramp({{500, 0.4f}, {1000, 1.0f}});
    EXPECT_FLOAT_EQ(valueAt(*late, 100, registry), 0.4f);
    EXPECT_FLOAT_EQ(valueAt(*late, 500, registry), 0.4f);
}

TEST(TimelineEvaluation, LastValueIsSharedAndUnknownParametersAreEmpty) {
    TimelineRegistry registry;
    auto timeline = ramp({{0, 0.0f}, {1000, 1.0f}});
    CorvantisFloat current(0.3f);
    auto a = timeline->getValue("d", "p", &current, 2000, registry);
    auto b = timeline->getValue("d", "p", &current, 3000, registry);
    // No copy is made for a held value, so writing through the returned pointer would alter the
    // keyframe itself. Callers must treat it as read-only.
    EXPECT_EQ(a.get(), b.get()); // the keyframe's own value object
    EXPECT_FLOAT_EQ(current.getVal(), 0.3f);

    // The device and the parameter both have to match; neither falls back to the current value.
    EXPECT_EQ(timeline->getValue("d", "other", &current, 500, registry), nullptr);
    EXPECT_EQ(timeline->getValue("x", "p", &current, 500, registry), nullptr);
    Timeline empty;
    EXPECT_EQ(empty.getValue("d", "p", &current, 0, registry), nullptr);
}

// Interpolation needs a value of the same type at both ends. For d:p a float meets an orientation;
// for d:q the first keyframe has no value because setCurrentState was never called, and the
// current value passed in does not stand in for it. At 1000 the second keyframe is reached and
// answers on its own.
TEST(TimelineEvaluation, EndsOfDifferentTypesOrWithoutValueGiveNothing) {
    TimelineRegistry registry;
    Timeline timeline;
    CorvantisFloat f(0.0f);
    CorvantisOrientation o(90.0f, DEGREE, 0.0f, 360.0f, 0.0f);
    timeline.setKeyframe("d:p", 0, &f, false);
    timeline.setKeyframe("d:p", 1000, &o, false);
    timeline.setKeyframe("d:q", 0, nullptr, true);
    timeline.setKeyframe("d:q", 1000, &f, false);
    EXPECT_EQ(timeline.getValue("d", "p", &f, 500, registry), nullptr);
    EXPECT_EQ(timeline.getValue("d", "q", &f, 500, registry), nullptr);
    EXPECT_NE(timeline.getValue("d", "q", &f, 1000, registry), nullptr);
}

TEST(TimelineNesting, ReferencesReadTheNestedTimelineWithTheirOffset) {
    TimelineRegistry registry;
    registry["inner"] = ramp({{0, 0.0f}, {1000, 1.0f}});
    registry["outer"] = ramp({{0, 0.5f}});
    Timeline &outer = *registry["outer"];
    // The arguments are the keyframe's own time, the id of the nested timeline and the offset at
    // which that timeline is entered.
    outer.setKeyframe("d:p", reference(1000, "inner", 500));

    // Before the reference: interpolation towards the nested value at 500 - 1000 + 500 = 0.
    EXPECT_FLOAT_EQ(valueAt(outer, 500, registry), 0.25f);
    // At and after it: the nested timeline at t - 1000 + 500.
    EXPECT_FLOAT_EQ(valueAt(outer, 1000, registry), 0.5f);
    EXPECT_FLOAT_EQ(valueAt(outer, 1200, registry), 0.7f);
    // The inner time is 8500, past its single pass, so its last value holds.
    EXPECT_FLOAT_EQ(valueAt(outer, 9000, registry), 1.0f);

    // Ahead of a reference whose offset is smaller than the distance, the time wraps round and
    // the nested timeline is read past its end (its last value).
    outer.setKeyframe("d:p", reference(1000, "inner", 0));
    EXPECT_FLOAT_EQ(valueAt(outer, 500, registry), 0.75f);

    // A reference to an id missing from the registry gives nothing, before and after it.
    outer.setKeyframe("d:p", reference(1000, "missing", 0));
    EXPECT_EQ(outer.getValue("d", "p", nullptr, 500, registry), nullptr);
    EXPECT_EQ(outer.getValue("d", "p", nullptr, 1500, registry), nullptr);
}

TEST(TimelineNesting, ChainsWithinTheDepthBoundEvaluateAndCyclesGiveNothing) {
    struct Case {
        int chainLength;
        bool hasValue;
    } cases[] = {{1, true}, {Timeline::maxNestingDepth - 1, true}, {Timeline::maxNestingDepth + 10, false}};
    for (const Case &c : cases) {
        TimelineRegistry registry;
        registry["t0"] = ramp({{0, 0.0f}, {1000, 1.0f}});
        for (int i = 1; i <= c.chainLength; ++i) {
            auto link = std::make_shared<Timeline>();
            // Each link has a single keyframe at 0 and so a loop time of 0, which maps any
            // incoming time back to 0. The offsets therefore do not add up along the chain: t0 is
            // read at 250 whatever the length, hence 0.25 for both short cases.
            link->setKeyframe("d:p", reference(0, "t" + std::to_string(i - 1), 250));
            registry["t" + std::to_string(i)] = link;
        }
        Timeline &top = *registry["t" + std::to_string(c.chainLength)];
        if (c.hasValue)
            EXPECT_FLOAT_EQ(valueAt(top, 0, registry), 0.25f) << c.chainLength;
        else
            EXPECT_EQ(top.getValue("d", "p", nullptr, 0, registry), nullptr) << c.chainLength;
    }

    // A timeline referring to itself, directly or through another, and one whose two
    // keyframes both refer back (each level branching in two): all end with nothing.
    TimelineRegistry registry;
    registry["self"] = std::make_shared<Timeline>();
    // The nested time never moves on here, so nothing but the nesting bound ends the evaluation.
    registry["self"]->setKeyframe("d:p", reference(0, "self", 0));
    registry["a"] = std::make_shared<Timeline>();
    registry["b"] = std::make_shared<Timeline>();
    registry["a"]->setKeyframe("d:p", reference(0, "b", 10));
    // The id b is not asked for directly below; it is reached through a.
    registry["b"]->setKeyframe("d:p", reference(0, "a", 10));
    registry["fork"] = std::make_shared<Timeline>();
    registry["fork"]->setKeyframe("d:p", reference(0, "fork", 0));
    registry["fork"]->setKeyframe("d:p", reference(1000, "fork", 0));
    for (const char *id : {"self", "a", "fork"})
        EXPECT_EQ(registry[id]->getValue("d", "p", nullptr, 500, registry), nullptr) << id;

    // Timelines whose two keyframes both refer to the level below double the work per level: a
    // few levels evaluate, forty stop at the bound on nested calls instead of running for ages.
    for (int levels : {10, 40}) {
        TimelineRegistry diamonds;
        diamonds["t0"] = ramp({{0, 0.0f}, {1000, 1.0f}});
        for (int i = 1; i <= levels; ++i) {
            auto link = std::make_shared<Timeline>();
            link->setKeyframe("d:p", reference(0, "t" + std::to_string(i - 1), 250));
            // At 500 the evaluation lies between this keyframe and the one at 0, so both
            // references have to be followed to get one value.
            link->setKeyframe("d:p", reference(1000, "t" + std::to_string(i - 1), 250));
            diamonds["t" + std::to_string(i)] = link;
        }
        auto value = diamonds["t" + std::to_string(levels)]->getValue("d", "p", nullptr, 500, diamonds);
        // One comparison covers both outcomes: a value is required at 10 levels and forbidden at
        // 40.
        EXPECT_EQ(value != nullptr, levels == 10) << levels;
    }

    // The bound is per call: an ordinary evaluation afterwards is unaffected.
    EXPECT_FLOAT_EQ(valueAt(*ramp({{0, 0.0f}, {1000, 1.0f}}), 500, registry), 0.5f);
}

// ---- failures ----

namespace {

// A timeline of another class whose evaluation throws what `fail` throws.
class FailingTimeline : public Timeline {
public:
    // The callable is run on each getValue call. It stands for the evaluation itself, so a test
    // picks the exception by what its lambda throws; the null return is reached only if the lambda
    // returns normally.
    explicit FailingTimeline(std::function<void()> fail) : fail_(std::move(fail)) {}
    std::shared_ptr<CorvantisType> getValue(const std::string &, const std::string &, CorvantisType *, std::uint64_t,
                                            TimelineRegistry &) override {
        fail_();
        return nullptr;
    }

private:
    std::function<void()> fail_;
};

} // namespace

TEST(TimelineFailures, AFailedEvaluationGivesNoValueAndIsLoggedOncePerParameter) {
    // Before, the failure gave no value without a word.
    TimelineRegistry registry;
    registry["broken"] = std::make_shared<FailingTimeline>([] { throw std::runtime_error("lamp fault"); });
    auto outer = ramp({{0, 0.0f}});
    // The reference sits at 1000, so 500 fails while interpolating towards it, and 1500 and 2500
    // fail while reading it directly. Both paths have to end in the same way.
    outer->setKeyframe("d:p", reference(1000, "broken", 0));
    outer->setKeyframe("d:q", reference(0, "broken", 0));
    registry["outer"] = outer;

    LogCapture log;
    for (std::uint64_t t : {500u, 1500u, 2500u}) {
        // The loop makes six failing evaluations of d:p, three through getValue and three through
        // evaluate, yet the log below holds one line for it. Without that limit a running show
        // would repeat the message at each update.
        EXPECT_EQ(outer->getValue("d", "p", nullptr, t, registry), nullptr) << t;
        EXPECT_FALSE(outer->evaluate("d", "p", nullptr, t, registry).interpolates()) << t;
    }
    // A second parameter that meets the same broken timeline gets a line of its own, since
    // failures are remembered per parameter and not per nested timeline.
    EXPECT_EQ(outer->getValue("d", "q", nullptr, 0, registry), nullptr);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Evaluating d:p failed: lamp fault. The timeline gives no value for it.",
                                        "Evaluating d:q failed: lamp fault. The timeline gives no value for it."}));
    EXPECT_EQ(log.lines().at(0).level, LogLevel::ERROR);
    // Parameters that do not meet the failing timeline still evaluate.
    outer->setKeyframe("d:r", 0, floatValue(0.4f).get(), false);
    EXPECT_FLOAT_EQ(floatOf(outer->getValue("d", "r", nullptr, 500, registry)), 0.4f);
}

TEST(TimelineFailures, RunningOutOfMemoryPassesOnToTheCaller) {
    // Before, it read as "no value", and a show went dark parameter by parameter without a word.
    TimelineRegistry registry;
    registry["hungry"] = std::make_shared<FailingTimeline>([] { throw std::bad_alloc(); });
    auto outer = ramp({{0, 0.0f}});
    outer->setKeyframe("d:p", reference(1000, "hungry", 0));
    // The series pointer belongs to the timeline and is looked up once its keyframes are in place.
    // No edit follows before it is used in the third check.
    const KeyframeSeries *series = outer->findSeries("d", "p");
    LogCapture log;
    // Lack of memory is kept apart from other failures: std::bad_alloc must leave getValue and
    // both forms of evaluate, and unlike the runtime error it must not be turned into a logged
    // missing value.
    EXPECT_THROW(outer->getValue("d", "p", nullptr, 500, registry), std::bad_alloc);
    EXPECT_THROW(outer->evaluate("d", "p", nullptr, 1500, registry), std::bad_alloc);
    EXPECT_THROW(outer->evaluate(series, "d", "p", nullptr, 1500, registry), std::bad_alloc);
    EXPECT_TRUE(log.empty());
}

// ---- end test ----

TEST(TimelineDone, EndsAfterItsLengthUnlessANestedTimelineStillRuns) {
    TimelineRegistry registry;
    auto plain = ramp({{0, 0.0f}, {1000, 1.0f}});
    // The comparison is strict, so a timeline still counts as running at exactly its length and
    // its last frame can be shown.
    EXPECT_FALSE(plain->isDone(1000, registry));
    EXPECT_TRUE(plain->isDone(1001, registry));
    plain->setLoops(-1);
    // The endless length equals this largest time, so even here the time is not past it.
    EXPECT_FALSE(plain->isDone(kForever, registry));

    registry["inner"] = ramp({{0, 0.0f}, {1000, 1.0f}});
    auto outer = ramp({{0, 0.0f}});
    outer->setKeyframe("d:p", reference(1000, "inner", 0));
    // The outer timeline is past its own length of 1000, but it has to wait for the nested one,
    // whose time is 2000 - 1000 + 0 = 1000. At 2001 the nested time is 1001 and both are finished.
    EXPECT_FALSE(outer->isDone(2000, registry)); // inner at 1000: not past its length
    EXPECT_TRUE(outer->isDone(2001, registry));
    registry["inner"]->setLoops(-1);
    // An endless nested timeline keeps the outer one running, even though the outer has a single
    // pass.
    EXPECT_FALSE(outer->isDone(50000, registry));

    outer->setKeyframe("d:p", reference(1000, "missing", 0)); // passed over
    EXPECT_TRUE(outer->isDone(2001, registry));

    // A reference cycle that never shortens the time ends at the nesting bound.
    registry["loop"] = ramp({{0, 0.0f}});
    // The nested time is 5000 - 1000 + 1000 = 5000 again, so the question would repeat itself
    // forever. The second series doubles the references to follow at each level. Reaching the
    // bound counts as done, so a cycle cannot keep a timeline alive.
    registry["loop"]->setKeyframe("d:p", reference(1000, "loop", 1000));
    registry["loop"]->setKeyframe("e:q", reference(1000, "loop", 1000));
    EXPECT_TRUE(registry["loop"]->isDone(5000, registry));
}

// ---- events ----

TEST(TimelineEvents, FireOncePerCrossingIncludingAcrossAPassBoundary) {
    std::vector<std::string> fired;
    Timeline timeline;
    auto add = [&](std::uint64_t time, const std::string &name) {
        // The callbacks hold a reference to the list, which is declared before the timeline and so
        // outlives them. The name is captured by value because the parameter is gone when the
        // event fires.
        timeline.addEvent(time, std::make_shared<Event>(name, [&fired, name] { fired.push_back(name); }));
    };
    add(500, "a");
    add(500, "b"); // same time: in the order added
    add(800, "c");
    add(50, "d");
    // As the latest entry, e makes the loop time 1000, and it sits exactly on the pass boundary.
    // It belongs to the end of a pass, not to the start of the next.
    add(1000, "e");
    timeline.setLoops(2);

    struct Case {
        std::uint64_t previous, current;
        std::vector<std::string> expected;
    } cases[] = {
        {400, 500, {"a", "b"}},
        {500, 600, {}},
        {600, 800, {"c"}},
        {0, 40, {}},
        {900, 1100, {"e", "d"}}, // rest of the first pass, then the start of the second
        {700, 1600, {"c", "e", "d", "a", "b"}},
        {1900, 2500, {"e"}}, // past the last pass the time is not wrapped
        {2500, 9000, {}},
    };
    for (const Case &c : cases) {
        fired.clear();
        // For 900 to 1100 the second pass has begun, so the span splits into 900 to 1000, which
        // fires e, and the start of the next pass up to 100, which fires d. For 1900 to 2500 both
        // passes are over; wrapping 2500 to 500 would wrongly fire d, a and b once more.
        timeline.executeEvents(c.previous, c.current);
        EXPECT_EQ(fired, c.expected) << c.previous << " -> " << c.current;
    }
}

TEST(TimelineEvents, EndEventsFireByNameAndLoadedEventsOnlyWarn) {
    std::vector<std::string> fired;
    Timeline timeline;
    for (const char *name : {"zulu", "alpha", "mike"})
        timeline.setEndEvent(name, std::make_shared<Event>(name, [&fired, name] { fired.push_back(name); }));
    timeline.executeEndEvents();
    // The order comes from the names, not from the order of the setEndEvent calls, which began
    // with zulu.
    EXPECT_EQ(fired, (std::vector<std::string>{"alpha", "mike", "zulu"}));

    LogCapture log;
    // A callback cannot be stored in JSON, so a loaded event gets one that only warns. The name is
    // taken from the node.
    Event loaded(JSONNode::object("cueGo"));
    EXPECT_EQ(loaded.getName(), "cueGo");
    loaded.execute();
    EXPECT_TRUE(log.contains(LogLevel::WARN, "Event loaded from JSON node has no callback. Update this in code."));

    loaded.setCallback(nullptr);
    // Passing null replaces the warning callback with an empty std::function, and calling that
    // throws.
    EXPECT_THROW(loaded.execute(), std::bad_function_call);
}

// ---- keyframe editing ----

TEST(TimelineKeyframes, LookupsOfMissingKeyframesChangeNothing) {
    auto timeline = ramp({{500, 0.5f}, {1000, 1.0f}});
    // A full copy of the table, so the comparison further down is not made against the object
    // being tested.
    const KeyframeTable before = timeline->getKeyframes();

    struct Case {
        std::string key;
        std::uint64_t time;
        bool found;
        std::uint64_t t;
    } prevCases[] = {
        {"d:p", 100, false, 0},                                                        // before the first keyframe
        {"d:p", 500, true, 500},   {"d:p", 700, true, 500}, {"d:p", 5000, true, 1000}, // the last one, past the end
        {"none:x", 700, false, 0},                                                     // no series
    };
    for (const Case &c : prevCases) {
        // A keyframe exactly at the given time counts as the previous one, so 500 finds 500.
        Keyframe k = timeline->getPrevKeyframe(c.key, c.time);
        EXPECT_EQ(k.t, c.t) << c.key << " " << c.time;
        EXPECT_EQ(k.val != nullptr, c.found) << c.key << " " << c.time;
        EXPECT_TRUE(k.timelineID.empty());
    }

    Keyframe missing = timeline->getKeyframe("d:p", 700);
    // A miss returns an empty keyframe whose time 0 looks like a real one. Callers have to check
    // val or hasKeyframe, not the time.
    EXPECT_EQ(missing.t, 0u);
    EXPECT_EQ(missing.val, nullptr);
    EXPECT_FALSE(timeline->hasKeyframe("d:p", 700));
    timeline->moveKeyframe("d:p", 700, 3000);
    // Neither the failed moves nor the lookups above may create a series called none:x, as an
    // inserting map access would. The loop time of 1000 below shows that nothing was filed at 3000
    // either.
    timeline->moveKeyframe("none:x", 0, 3000);

    ASSERT_EQ(timeline->getKeyframes().size(), before.size());
    EXPECT_EQ(timeline->getKeyframes().count("none:x"), 0u);
    EXPECT_EQ(timeline->getKeyframes().at("d:p").size(), 2u);
    EXPECT_EQ(timeline->getLoopTime(), 1000u);
}

TEST(TimelineKeyframes, EditingCopiesValuesAndMovesKeepTheKeyframe) {
    Timeline timeline;
    CorvantisFloat value(0.4f);
    timeline.setKeyframe("d:p", 1000, &value, true);
    // Changing the source afterwards tells a copy from a kept pointer.
    value.setVal(0.9f);
    Keyframe k = timeline.getKeyframe("d:p", 1000);
    EXPECT_FLOAT_EQ(floatOf(k.val), 0.4f); // a copy was filed
    EXPECT_TRUE(k.useCurrentState);

    timeline.moveKeyframe("d:p", 1000, 3000);
    EXPECT_FALSE(timeline.hasKeyframe("d:p", 1000));
    Keyframe moved = timeline.getKeyframe("d:p", 3000);
    // The time is stored in the keyframe as well as being its place in the series, so a move has
    // to update both. If they disagreed, the written document would put the keyframe back at 1000.
    EXPECT_EQ(moved.t, 3000u);
    EXPECT_FLOAT_EQ(floatOf(moved.val), 0.4f);

    // The moved keyframe is written under its new time and reloads there.
    Timeline reloaded(timeline.toJSON());
    EXPECT_TRUE(reloaded.hasKeyframe("d:p", 3000));
    EXPECT_EQ(reloaded.getKeyframe("d:p", 3000).t, 3000u);
    EXPECT_EQ(timeline.toJSON().find("keyframes")->find("d:p")->at(0).name(), "3000");

    // Deleting the last keyframe of a series removes the series.
    timeline.deleteKeyframe("d:p", 3000);
    // The table itself must be empty. A series left behind without keyframes would still be
    // written to JSON and would leave evaluation with no keyframe to pick.
    EXPECT_TRUE(timeline.getKeyframes().empty());
    EXPECT_TRUE(timeline.toJSON().find("keyframes")->empty());
}

// ---- starting from the current state ----

TEST(TimelineCurrentState, CurrentStateKeyframesTakeTheShowingValue) {
    TimelineRegistry registry;
    Timeline timeline;
    // A null value with the flag set is a placeholder: it has nothing to show until
    // setCurrentState fills it.
    timeline.setKeyframe("d:p", 0, nullptr, true);
    CorvantisFloat target(1.0f);
    timeline.setKeyframe("d:p", 1000, &target, false);

    CorvantisFloat showing(0.2f);
    CorvantisFloat other(0.7f);
    ParameterState state{{"d", {{"p", &showing}}}, {"x", {{"q", &other}}}};
    // With no previous timeline given, the showing value is copied into the flagged keyframe. At
    // 500 the result is then halfway from 0.2 to 1.0, which is 0.6.
    timeline.setCurrentState(state, nullptr, 0);

    EXPECT_FLOAT_EQ(valueAt(timeline, 0, registry), 0.2f);
    EXPECT_FLOAT_EQ(valueAt(timeline, 500, registry), 0.6f);
    showing.setVal(0.0f); // the keyframe holds its own copy
    EXPECT_FLOAT_EQ(valueAt(timeline, 0, registry), 0.2f);
    EXPECT_FLOAT_EQ(floatOf(timeline.getKeyframe("d:p", 1000).val), 1.0f); // not current-state
    // The state covers more parameters than the timeline has, and those without a series are
    // passed over.
    EXPECT_EQ(timeline.getKeyframes().count("x:q"), 0u);                   // nothing created for other parameters
}

TEST(TimelineCurrentState, ContinuesTheTimelineThePreviousOneWasPlaying) {
    TimelineRegistry registry;
    registry["inner"] = ramp({{0, 0.0f}, {1000, 1.0f}});
    auto active = std::make_shared<Timeline>();
    active->setKeyframe("d:p", reference(0, "inner", 100));
    CorvantisFloat any(0.0f);
    // Without this keyframe the loop time would be 0 and the time 300 would be mapped to 0, so the
    // inner timeline would be read at 100 instead of 400.
    active->setKeyframe("e:q", 1000, &any, false); // loop time 1000
    registry["active"] = active;

    Timeline next;
    next.setKeyframe("d:p", 0, nullptr, true);
    CorvantisFloat target(1.0f);
    next.setKeyframe("d:p", 2000, &target, false);

    // Deliberately different from the 0.4 that the active timeline gives at 300, so the checks can
    // tell a taken-over reference from a copied value.
    CorvantisFloat showing(0.9f);
    ParameterState state{{"d", {{"p", &showing}}}};
    next.setCurrentState(state, active, 300);

    Keyframe start = next.getKeyframe("d:p", 0);
    EXPECT_EQ(start.timelineID, "inner");
    // The new offset is the position in the old timeline plus the old offset, 300 + 100 = 400.
    // Both keyframes sit at 0, so nothing is taken off.
    EXPECT_EQ(start.timelineOffset, 0u + 300 + 100 - 0);
    // No jump: the new timeline starts where the previous one was at 300.
    EXPECT_FLOAT_EQ(valueAt(next, 0, registry), valueAt(*active, 300, registry));
    EXPECT_FLOAT_EQ(valueAt(next, 0, registry), 0.4f);

    // A later start from a timeline that fed a plain value drops the reference.
    next.setCurrentState(state, ramp({{0, 0.5f}}), 300);
    start = next.getKeyframe("d:p", 0);
    EXPECT_TRUE(start.timelineID.empty());
    EXPECT_EQ(start.timelineOffset, 0u);
    EXPECT_FLOAT_EQ(valueAt(next, 0, registry), 0.9f);
}

// ---- loading and writing ----

TEST(TimelineJSON, RefusedAndIncompleteObjectsAreReported) {
    struct Case {
        const char *json;
        LogLevel level;
        const char *message;
    } cases[] = {
        {R"({"loops": 3})", LogLevel::ERROR, "Can't load timeline. Unknown type."},
        {R"({"type": "cue", "loops": 3})", LogLevel::ERROR, "Can't loat timeline. Type \"cue\" is not a \"timeline\""},
        {R"({"type": "timeline"})", LogLevel::WARN, "No keyframes found in timeline."},
        {R"({"type": "timeline", "keyframes": {}, "events": {"e": {"type": "event"}}})", LogLevel::ERROR,
         "Unable to add event. Cannot determine type or time."},
        {R"({"type": "timeline", "keyframes": {}, "events": {"e": {"t": 5}}})", LogLevel::ERROR,
         "Unable to add event. Cannot determine type or time."},
        {R"({"type": "timeline", "keyframes": {}, "endEvents": {"e": {}}})", LogLevel::ERROR,
         "Unable to add end event. Cannot determine type or time."},
        {R"({"type": "timeline", "keyframes": {"d:p": {"x": {"useCurrentState": true}}}})", LogLevel::ERROR,
         "Keyframe has no assigned time. Defaulting to 0."},
    };
    for (const Case &c : cases) {
        // The messages are logged by the constructor, so the capture has to exist before the
        // timeline.
        LogCapture log;
        Timeline timeline(JSONNode::parse(c.json));
        EXPECT_TRUE(log.contains(c.level, c.message)) << c.json;
        // Searching backwards from position 0 matches only at the start of the text, which picks
        // out the two refused documents. Both ask for 3 loops, so a count of 1 shows that reading
        // stopped at the type check. The other documents are reported but still loaded.
        if (std::string(c.message).rfind("Can't", 0) == 0) {
            EXPECT_EQ(timeline.getLoops(), 1) << c.json; // refused: nothing read
        }
    }

    Timeline defaulted(
        JSONNode::parse(R"({"type": "timeline", "keyframes": {"d:p": {"x": {"useCurrentState": true}}}})"));
    // The member name x gives no time, so the keyframe is kept and filed at 0 instead of being
    // dropped.
    EXPECT_TRUE(defaulted.hasKeyframe("d:p", 0));
}

TEST(TimelineJSON, ReadsEventsUnderEitherTimeKeyAndTheLaterDuplicateKeyframe) {
    Timeline timeline(JSONNode::parse(R"({
        "type": "timeline", "loops": -1,
        "keyframes": {"d:p": {
            "a": {"t": 100, "val": {"type": "float", "val": 0.25, "default": 0}},
            "b": {"t": 100, "val": {"type": "float", "val": 0.75, "default": 0}, "useCurrentState": true}}},
        "events": {
            "old": {"type": "event", "time": 300},
            "new": {"type": "event", "t": 200},
            "skipped": {"type": "other", "t": 100}},
        "endEvents": {"done": {"type": "event"}, "ignored": {"type": "other"}}
    })"));
    EXPECT_EQ(timeline.getLoops(), -1);
    Keyframe k = timeline.getKeyframe("d:p", 100);
    // Both keyframes claim the time 100. The later one in the document replaces the earlier as a
    // whole, its flag included, and the two are not merged.
    EXPECT_FLOAT_EQ(floatOf(k.val), 0.75f);
    EXPECT_TRUE(k.useCurrentState);

    ASSERT_EQ(timeline.getEvents().size(), 2u);
    // Events are held in order of time, so new at 200 comes before old at 300 although the
    // document lists them the other way round. The entry with another type is left out and does
    // not count.
    EXPECT_EQ(timeline.getEvents().begin()->first, 200u);
    EXPECT_EQ(timeline.getEvents().begin()->second->getName(), "new");
    EXPECT_EQ(timeline.getEvents().rbegin()->first, 300u);
    ASSERT_EQ(timeline.getEndEvents().size(), 1u);
    EXPECT_EQ(timeline.getEndEvents().begin()->first, "done");
}

TEST(TimelineJSON, WritesTheDocumentShapeAndReloadsUnchanged) {
    Timeline timeline;
    timeline.setLoops(3);
    CorvantisFloat value(0.5f);
    timeline.setKeyframe("b:x", 0, nullptr, true);
    timeline.setKeyframe("b:x", 1500, &value, false);
    // An offset that wrapped below zero in unsigned arithmetic survives the file.
    timeline.setKeyframe("a:y", reference(700, "other", kForever - 499));
    timeline.addEvent(900, std::make_shared<Event>("go", [] {}));
    timeline.addEvent(900, std::make_shared<Event>("also", [] {}));
    timeline.setEndEvent("finish", std::make_shared<Event>("ignoredName", [] {}));

    JSONNode node = timeline.toJSON();
    using Corvantis::Testing::memberNames;
    EXPECT_EQ(memberNames(node), (std::vector<std::string>{"type", "loops", "keyframes", "events", "endEvents"}));
    EXPECT_EQ(node.find("type")->asString(), "timeline");
    // The series come out sorted by key, not in the order they were set.
    EXPECT_EQ(memberNames(*node.find("keyframes")), (std::vector<std::string>{"a:y", "b:x"}));
    const JSONNode &series = *node.find("keyframes")->find("b:x");
    EXPECT_EQ(memberNames(series), (std::vector<std::string>{"0", "1500"}));
    // The val member is left out when a keyframe holds no value, and the two reference members
    // appear only for a keyframe that refers to a timeline.
    EXPECT_EQ(memberNames(*series.find("0")), (std::vector<std::string>{"t", "useCurrentState"}));
    EXPECT_EQ(memberNames(*series.find("1500")), (std::vector<std::string>{"t", "val", "useCurrentState"}));
    EXPECT_EQ(memberNames(*node.find("keyframes")->find("a:y")->find("700")),
              (std::vector<std::string>{"t", "useCurrentState", "timelineID", "timelineOffset"}));
    // Two events at the same time are both kept, in the order added, and each is filed under its
    // name with the time inside.
    EXPECT_EQ(memberNames(*node.find("events")), (std::vector<std::string>{"go", "also"}));
    EXPECT_EQ(memberNames(*node.find("events")->find("go")), (std::vector<std::string>{"type", "t"}));
    EXPECT_EQ(node.find("events")->find("go")->find("t")->asInt(), 900);
    // An end event is written under the key given to setEndEvent; the event's own name does not
    // reach the document.
    EXPECT_EQ(memberNames(*node.find("endEvents")), (std::vector<std::string>{"finish"}));

    Timeline reloaded(JSONNode::parse(node.write()));
    // Writing the reloaded timeline must give the same text, which covers member order and number
    // format as well as the values.
    EXPECT_EQ(reloaded.toJSON().write(), node.write());
    EXPECT_EQ(reloaded.getKeyframe("a:y", 700).timelineOffset, kForever - 499);
    EXPECT_EQ(reloaded.getEvents().size(), 2u);
}
