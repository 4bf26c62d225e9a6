/*
 * Drives cues and cue lists directly, without an engine or a rig. The timing tests build a
 * one-parameter cue with makeCue, start it from a chosen present value with start, and then read
 * the keyframe times with times or the played value with valueAt. A cue has to be started before
 * its keyframe times mean anything for playing, because starting is what moves the target to fit
 * the fades and the delay. The JSON tests load documents, write them back and compare the two,
 * with LogCapture collecting what the loaders report.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "showcontrol/Cue.h"
#include "showcontrol/CueList.h"
#include "support/LogCapture.h"
#include "support/ShowFixtures.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::floatOf;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::memberNames;

namespace {

// A cue of one parameter "d:p": a current-state keyframe at 0 and the target 1.0 at 3000.
std::shared_ptr<Cue> makeCue(float upfade, float downfade, float delay) {
    // The 3000 used for the target below is only a placeholder time: a start replaces it with
    // delay plus fade, so a test that still sees 3000 without a 3 s fade knows that the cue was
    // not retimed.
    auto cue = std::make_shared<Cue>();
    cue->setUpfade(upfade);
    cue->setDownfade(downfade);
    cue->setDelay(delay);
    // The null value is allowed because the last argument marks the keyframe as taking the present
    // state; its value arrives when the cue is started.
    cue->setKeyframe("d:p", 0, nullptr, true);
    // A local object, gone when makeCue returns. The tests read 1.0 from the cue afterwards, so
    // setKeyframe must keep a copy and not this pointer.
    CorvantisFloat target(1.0f, 0, 2, 0);
    cue->setKeyframe("d:p", 3000, &target, false);
    return cue;
}

// Gives the keyframe times of one parameter in the order the cue stores them, or an empty vector
// when the parameter has none. Because the lookup goes through find, asking never adds an entry.
std::vector<std::uint64_t> times(const Cue &cue, const std::string &key = "d:p") {
    std::vector<std::uint64_t> result;
    auto it = cue.getKeyframes().find(key);
    if (it != cue.getKeyframes().end())
        for (const auto &k : it->second)
            result.push_back(k.first);
    return result;
}

// Starts the cue at time 0 with d:p showing `from`. The value lives only for this call, so the cue
// has to take over what it needs before returning.
void start(Cue &cue, float from) {
    CorvantisFloat showing(from, 0, 2, 0);
    cue.setCurrentState(ParameterState{{"d", {{"p", &showing}}}}, nullptr, 0);
}

// Plays the cue at one time with an empty registry and a present value of 0. The present value
// differs from what the tests expect, so a result that came from it and not from the keyframes
// would be noticed.
float valueAt(Cue &cue, std::uint64_t time) {
    TimelineRegistry registry;
    CorvantisFloat current(0.0f);
    return floatOf(cue.getValue("d", "p", &current, time, registry));
}

} // namespace

// The target lands at delay plus fade, and the fade is picked by comparing the start value with
// the target 1.0. From 0.2 with a delay of 2 s and an up-fade of 3 s, the value holds until 2000
// and the target moves to 2000 + 3000 = 5000. Without a fade the target still lies 1 ms after the
// keyframe before it, so that it does not replace that one.
TEST(CueStart, RetimesTheTargetByDirectionDelayAndFade) {
    struct Case {
        float upfade, downfade, delay, from;
        std::vector<std::uint64_t> expected;
    } cases[] = {
        {3, 5, 0, 0.2f, {0, 3000}},       // rising: up-fade
        {3, 5, 0, 1.0f, {0, 5000}},       // equal: down-fade
        {3, 5, 0, 1.5f, {0, 5000}},       // falling: down-fade
        {3, 5, 2, 0.2f, {0, 2000, 5000}}, // a hold keyframe at the end of the delay
        {0.0015f, 5, 0, 0.2f, {0, 1}},    // 1.5 ms truncated
        {0, 0, 2, 0.2f, {0, 2000, 2001}}, // no fade: the target follows the delay
        {0, 0, 0, 0.2f, {0, 1}},          // no fade, no delay: the start keyframe stays
        {-1, -1, -3, 0.2f, {0, 1}},       // negative times count as none
    };
    for (const Case &c : cases) {
        auto cue = makeCue(c.upfade, c.downfade, c.delay);
        start(*cue, c.from);
        EXPECT_EQ(times(*cue), c.expected) << c.upfade << "/" << c.downfade << "/" << c.delay << " from " << c.from;
        // The last expected time is the target's; its value must have moved along unchanged.
        EXPECT_FLOAT_EQ(floatOf(cue->getKeyframe("d:p", c.expected.back()).val), 1.0f);
    }
}

// At 3500 the fade has run 1500 of its 3000 ms, so the value is 0.2 + 0.5 * 0.8 = 0.6. Past the
// last keyframe, at 9000, the target value stays.
TEST(CueStart, HoldsForTheDelayThenFadesToTheTarget) {
    auto cue = makeCue(3, 5, 2);
    start(*cue, 0.2f);
    struct Case {
        std::uint64_t time;
        float value;
    } cases[] = {{0, 0.2f}, {1000, 0.2f}, {2000, 0.2f}, {3500, 0.6f}, {5000, 1.0f}, {9000, 1.0f}};
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(valueAt(*cue, c.time), c.value) << c.time;
    EXPECT_EQ(cue->getLength(), 5000u);

    // Starting again from another value refreshes the same keyframes and moves the same target.
    start(*cue, 1.5f);
    // 1.5 lies above the target, so the 5 s down-fade applies: 2000 + 5000 = 7000. The earlier
    // target time 5000 must be gone, and the hold keyframe must not appear twice.
    EXPECT_EQ(times(*cue), (std::vector<std::uint64_t>{0, 2000, 7000}));
    EXPECT_FLOAT_EQ(valueAt(*cue, 1000), 1.5f);
    EXPECT_FLOAT_EQ(valueAt(*cue, 7000), 1.0f);
}

TEST(CueStart, AnInstantFadeKeepsTheCueIntactForLaterStarts) {
    auto cue = makeCue(0, 3, 0); // rises at once, falls over 3 s
    start(*cue, 0.2f);
    EXPECT_FLOAT_EQ(valueAt(*cue, 1), 1.0f);
    start(*cue, 1.5f); // the start keyframe survived the instant fade, so this one fades
    EXPECT_EQ(times(*cue), (std::vector<std::uint64_t>{0, 3000}));
    // Halfway from 1.5 down to 1.0 over 3 s.
    EXPECT_FLOAT_EQ(valueAt(*cue, 1500), 1.25f);
}

// The state names another device, and another parameter of the same device, but not d:p. Had d:p
// been retimed, the 1 s delay and 1 s fade would have given 0, 1000 and 2000.
TEST(CueStart, ParametersWithoutKeyframesArePassedOver) {
    auto cue = makeCue(1, 1, 1);
    CorvantisFloat showing(0.5f);
    cue->setCurrentState(ParameterState{{"other", {{"p", &showing}}}, {"d", {{"q", &showing}}}}, nullptr, 0);
    EXPECT_EQ(cue->getKeyframes().size(), 1u);
    EXPECT_EQ(times(*cue), (std::vector<std::uint64_t>{0, 3000})); // untouched
}

TEST(CueJSON, DefaultsAndDocumentShapeRoundTrip) {
    Cue bare(JSONNode::parse(R"({"type": "cue"})"));
    EXPECT_FLOAT_EQ(bare.getUpfade(), 0.0f);
    EXPECT_FLOAT_EQ(bare.getDownfade(), 0.0f);
    EXPECT_FLOAT_EQ(bare.getDelay(), 0.0f);
    EXPECT_TRUE(bare.getKeyframes().empty());

    auto cue = makeCue(1.5f, 2.25f, 0.5f);
    JSONNode node = cue->toJSON();
    EXPECT_EQ(memberNames(node), (std::vector<std::string>{"upfade", "downfade", "delay", "type", "cueData"}));
    EXPECT_EQ(node.find("type")->asString(), "cue");
    EXPECT_EQ(node.find("cueData")->find("type")->asString(), "cue");

    Cue reloaded(JSONNode::parse(node.write()));
    EXPECT_FLOAT_EQ(reloaded.getUpfade(), 1.5f);
    EXPECT_FLOAT_EQ(reloaded.getDownfade(), 2.25f);
    EXPECT_FLOAT_EQ(reloaded.getDelay(), 0.5f);
    // Comparing the written text covers the keyframes too, which the getters above do not look at.
    EXPECT_EQ(reloaded.toJSON().write(), node.write());

    // A wrong type inside cueData is reported in the log and does not throw. The fade times stand
    // outside cueData, so upfade is still loaded.
    LogCapture log;
    Cue wrong(JSONNode::parse(R"({"upfade": 1, "cueData": {"type": "timeline", "keyframes": {}}})"));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Can't loat timeline. Type \"timeline\" is not a \"timeline\""));
    EXPECT_FLOAT_EQ(wrong.getUpfade(), 1.0f);
}

// The keys are text in the document but are ordered as numbers, so 10 comes last and not next to
// 1. "2" and "2.0" give the same float and therefore share one entry.
TEST(CueListJSON, OrdersCuesByNumberAndWritesTheSameNames) {
    CueList list(
        JSONNode::parse(R"({"cues": {"10": "ten", "1.5": "oneHalf", "1": "one", "2": "two", "2.0": "twoAgain"}})"),
        nullptr);
    std::vector<float> numbers;
    for (const auto &entry : list.getCues())
        numbers.push_back(entry.first);
    EXPECT_EQ(numbers, (std::vector<float>{1.0f, 1.5f, 2.0f, 10.0f}));
    EXPECT_EQ(list.getCue(2.0f).value_or(""), "twoAgain"); // the later of two equal numbers

    JSONNode written = list.toJSON();
    EXPECT_EQ(memberNames(written), (std::vector<std::string>{"cues"}));
    EXPECT_EQ(memberNames(*written.find("cues")), (std::vector<std::string>{"1", "1.5", "2", "10"}));
    EXPECT_EQ(written.find("cues")->find("1.5")->asString(), "oneHalf");
}

TEST(CueListJSON, NamesReportsAndNavigation) {
    JSONNode node = JSONNode::parse(R"({"cues": {"3": "c", "junk": "x", "1": "a"}})");
    node.setName("main");
    LogCapture log;
    CueList list(node, nullptr);
    EXPECT_EQ(list.getName(), "main");
    EXPECT_EQ(list.toJSON().name(), "main");
    EXPECT_EQ(list.getCues().size(), 2u);
    EXPECT_TRUE(log.contains(LogLevel::WARN, "Cue number junk is not a number. Cue not loaded."));

    // -1 stands before the first cue, so the next cue from there is cue 1. The fallback -99 is
    // neither a cue number nor -1, which makes a missing result fail the comparison.
    EXPECT_EQ(list.nextCue(-1).value_or(-99), 1.0f);
    EXPECT_EQ(list.nextCue(1).value_or(-99), 3.0f);
    EXPECT_FALSE(list.nextCue(3).has_value());
    EXPECT_EQ(list.previousCue(3).value_or(-99), 1.0f);
    EXPECT_FALSE(list.previousCue(1).has_value());

    log.clear();
    CueList empty(JSONNode::object("e"), nullptr);
    EXPECT_TRUE(log.contains(LogLevel::WARN, "No cues found in cue list."));
    EXPECT_TRUE(empty.getCues().empty());
}

// Cue numbers serve as keys in the document, so two different floats must not be written alike.
// The float next to 1 needs nine digits, 1.00000012, to be read back exactly.
TEST(CueListJSON, CueNumbersAreWrittenSoTheyReadBackTheSame) {
    struct Case {
        float number;
        const char *text;
    } cases[] = {
        {1.0f, "1"},           {2.5f, "2.5"},
        {0.1f, "0.1"},         {100000.0f, "100000"},
        {1000000.0f, "1e+06"}, {1.0000001f, "1.00000012"}, // six digits would read back as 1 and merge two cues
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CueList::formatCueNumber(c.number), c.text);
        EXPECT_EQ(CueList::parseCueNumber(c.text).value_or(-1), c.number) << c.text;
    }
    CueList list("l");
    // NaN compares false with every number, itself included, so it could not be ordered among the
    // cues.
    EXPECT_FALSE(list.setCue(std::nanf(""), "x"));
}
