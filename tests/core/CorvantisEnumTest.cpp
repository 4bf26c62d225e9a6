/*
 * Tests a named-option value laid over a scale of integers. An option owns the range from its
 * start to one below the next start, the highest one up to the range maximum, and a tweak from 0
 * to 1 places the value inside that range. One table maps names to starts and another starts to
 * names, and many tests check that the two stay in step when names share, move or lose a start.
 * Selection, copying, interpolation and output are also checked with NaN, empty and unknown input.
 */
#include <cmath>
#include <limits>
#include <locale>
#include <thread>

#include <gtest/gtest.h>

#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A shutter: Open owns 0..127, Closed owns 128..255.
CorvantisEnum shutter(EnumMode mode = CENTER, InterpolationMode interp = SMOOTH_WITHIN_OPTION) {
    return CorvantisEnum({{"Open", 0}, {"Closed", 128}}, mode, 255, "", interp);
}

// A wheel whose name order differs from its start order.
CorvantisEnum wheel() { return CorvantisEnum({{"Red", 0}, {"Blue", 100}, {"Amber", 200}}, FIRST, 255); }

// Makes streams that use the global locale write 0.5 as 0,5, so a conversion that depends on that
// locale shows up in the text.
class CommaDecimals : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
};

} // namespace

TEST(CorvantisEnum, ConstructionSelectsLowestStartAndModeTweak) {
    CorvantisEnum e = shutter();
    EXPECT_EQ(e.getVal(), "Open");
    EXPECT_EQ(e.getDefault(), "Open");
    EXPECT_FLOAT_EQ(e.getTweak(), 0.5f);
    // Open spans 0 to 127, so the centre tweak gives 0 + 0.5 * 127 = 63.5. Closed below gives 128
    // + 0.5 * 127 = 191.5.
    EXPECT_FLOAT_EQ(e.getRangeVal(), 63.5f);
    EXPECT_TRUE(e.setVal("Closed"));
    EXPECT_FLOAT_EQ(e.getRangeVal(), 191.5f);

    // The default name does not choose the active option: Closed is the default, yet the lowest
    // start, Open, is active. A range maximum below Closed's start is kept as given.
    CorvantisEnum named({{"Open", 0}, {"Closed", 128}}, "LAST", "SMOOTH", 100, "Closed");
    EXPECT_EQ(named.getVal(), "Open");
    EXPECT_EQ(named.getDefault(), "Closed");
    EXPECT_EQ(named.getMode(), LAST);
    EXPECT_EQ(named.getInterpMode(), SMOOTH);
    EXPECT_EQ(named.getRangeMax(), 100);
    EXPECT_FLOAT_EQ(named.getTweak(), 1.0f);

    // On equal starts the name later in name order owns the range.
    CorvantisEnum tie({{"A", 0}, {"B", 0}}, FIRST);
    EXPECT_EQ(tie.getVal(), "B");
    // The listing follows the start table, which holds one name for each start, so A is missing
    // from it.
    EXPECT_EQ(tie.getVals(), std::vector<std::string>{"B"});
}

TEST(CorvantisEnum, StringConstructorReportsInterpolationNameFirstAndFallsBack) {
    LogCapture log;
    CorvantisEnum e({{"Open", 0}}, "MIDDLE", "LINEAR");
    EXPECT_EQ(e.getMode(), CENTER);
    EXPECT_EQ(e.getInterpMode(), SMOOTH_WITHIN_OPTION);
    // The whole list is compared, so an extra message or a swapped order fails as well.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Invalid interpolation mode string provided: LINEAR. Options are SNAP, "
                                        "SMOOTH_WITHIN_OPTION, SMOOTH",
                                        "Invalid mode string provided: MIDDLE. Options are FIRST, CENTER, LAST"}));
    for (const auto &line : log.lines())
        EXPECT_EQ(line.level, LogLevel::ERROR);
}

TEST(CorvantisEnum, ModeNamesConvertBothWaysAndReportBadValues) {
    const std::pair<EnumMode, std::string> modes[] = {{FIRST, "FIRST"}, {CENTER, "CENTER"}, {LAST, "LAST"}};
    const std::pair<InterpolationMode, std::string> interps[] = {
        {SNAP, "SNAP"}, {SMOOTH_WITHIN_OPTION, "SMOOTH_WITHIN_OPTION"}, {SMOOTH, "SMOOTH"}};
    LogCapture log;
    for (const auto &[mode, name] : modes) {
        EXPECT_EQ(CorvantisEnum::modeToString(mode), name);
        EXPECT_EQ(CorvantisEnum::stringToMode(name), mode);
    }
    for (const auto &[mode, name] : interps) {
        EXPECT_EQ(CorvantisEnum::interpModeToString(mode), name);
        EXPECT_EQ(CorvantisEnum::stringToInterpMode(name), mode);
    }
    // Checked before the bad values below, so it covers the valid conversions alone.
    EXPECT_TRUE(log.empty());

    // A value outside the enumerators gives an empty string and an error in the log; it does not
    // throw.
    EXPECT_EQ(CorvantisEnum::modeToString(static_cast<EnumMode>(3)), "");
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Invalud CorvantisEnum mode."));
    EXPECT_EQ(CorvantisEnum::interpModeToString(static_cast<InterpolationMode>(3)), "");
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Invalid CorvantisEnum interpolation mode."));
    // Names match exactly.
    EXPECT_EQ(CorvantisEnum::stringToMode("first"), CENTER);
    // Nothing is trimmed: the trailing space makes the name unknown, and the fallback is returned.
    EXPECT_EQ(CorvantisEnum::stringToInterpMode("SNAP "), SMOOTH_WITHIN_OPTION);
}

TEST(CorvantisEnum, SetValByNameAppliesModeTweakAndClamp) {
    CorvantisEnum e = shutter();
    e.setMode(LAST);
    EXPECT_FLOAT_EQ(e.getTweak(), 0.5f); // setMode alone leaves the tweak
    // Selecting by name without a tweak takes the tweak of the current mode, here 1 for LAST.
    EXPECT_TRUE(e.setVal("Closed"));
    EXPECT_FLOAT_EQ(e.getTweak(), 1.0f);

    // An explicit tweak replaces the mode's own and is clamped to 0..1, so -1 is stored as 0 and 7
    // as 1.
    const std::pair<float, float> tweaks[] = {{0.25f, 0.25f}, {-1.0f, 0.0f}, {7.0f, 1.0f}};
    for (const auto &[given, stored] : tweaks) {
        EXPECT_TRUE(e.setVal("Open", given));
        EXPECT_FLOAT_EQ(e.getTweak(), stored) << given;
    }

    // The given tweak wins over the new mode's: FIRST alone would give 0, but 0.3 stays.
    EXPECT_TRUE(e.setVal("Closed", 0.3f, FIRST, SNAP));
    EXPECT_FLOAT_EQ(e.getTweak(), 0.3f);
    EXPECT_EQ(e.getMode(), FIRST);
    EXPECT_EQ(e.getInterpMode(), SNAP);
}

TEST(CorvantisEnum, UnknownNameChangesNothing) {
    CorvantisEnum e = shutter();
    e.setVal("Closed", 0.2f);
    LogCapture log;
    EXPECT_FALSE(e.setVal("Strobe"));
    EXPECT_FALSE(e.setVal("Strobe", 0.9f));
    // This overload also carries a mode and an interpolation mode. The name has to be checked
    // before either is stored, or a failed call would leave LAST and SNAP behind.
    EXPECT_FALSE(e.setVal("Strobe", 0.9f, LAST, SNAP));
    EXPECT_EQ(log.count(LogLevel::WARN, "CorvantisEnum has no enumeration Strobe"), 3u);
    EXPECT_EQ(e.getVal(), "Closed");
    EXPECT_FLOAT_EQ(e.getTweak(), 0.2f);
    EXPECT_EQ(e.getMode(), CENTER);
    EXPECT_EQ(e.getInterpMode(), SMOOTH_WITHIN_OPTION);

    // reset goes through the same path.
    e.setDefault("Gone");
    e.reset();
    EXPECT_TRUE(log.contains(LogLevel::WARN, "CorvantisEnum has no enumeration Gone"));
    EXPECT_EQ(e.getVal(), "Closed");
}

TEST(CorvantisEnum, InvalidModeLeavesTweakWithError) {
    CorvantisEnum e = shutter();
    e.setTweak(0.3f);
    e.setMode(static_cast<EnumMode>(3));
    LogCapture log;
    // The name is valid, so the selection succeeds. Only the tweak has no value to take from mode
    // 3, and it keeps its 0.3.
    EXPECT_TRUE(e.setVal("Closed"));
    EXPECT_EQ(e.getVal(), "Closed");
    EXPECT_FLOAT_EQ(e.getTweak(), 0.3f);
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Invalid CorvantisEnum mode."));
}

TEST(CorvantisEnum, SetValByNumberFindsOptionAndTweak) {
    struct Case {
        float value;
        const char *option;
        float tweak;
    };
    // In range, the tweak is (value - start) / (end - start), with Open ending at 127 and Closed
    // at 255: 200 gives 72 / 127. Values off the scale land on its nearest end, so -5 reads as 0
    // and 300 as 255.
    const Case cases[] = {
        {200.0f, "Closed", (200.0f - 128.0f) / 127.0f},
        {-5.0f, "Open", 0.0f},
        {300.0f, "Closed", 1.0f},
        {0.0f, "Open", 0.0f},
        {127.0f, "Open", 1.0f},
        {127.5f, "Open", 1.0f}, // inside Open's last step: the fraction exceeds 1 and is clamped
        {128.0f, "Closed", 0.0f},
        {255.0f, "Closed", 1.0f},
    };
    for (const Case &c : cases) {
        // A fresh value for each case, so no result can be left over from the case before.
        CorvantisEnum e = shutter();
        EXPECT_TRUE(e.setVal(c.value)) << c.value;
        EXPECT_EQ(e.getVal(), c.option) << c.value;
        EXPECT_FLOAT_EQ(e.getTweak(), c.tweak) << c.value;
    }

    CorvantisEnum e = shutter();
    // The percentage covers the whole scale, from the lowest start to the range maximum, not the
    // active option's range: 0 + 0.5 * 255 = 127.5.
    EXPECT_TRUE(e.setValAsPercent(0.5f)); // 127.5
    EXPECT_EQ(e.getVal(), "Open");
    EXPECT_FLOAT_EQ(e.getTweak(), 1.0f);
    EXPECT_TRUE(e.setValAsPercent(1.0f));
    EXPECT_EQ(e.getVal(), "Closed");
    EXPECT_FLOAT_EQ(e.getTweak(), 1.0f);
}

TEST(CorvantisEnum, SingleValueRangeGivesTweakZero) {
    // B owns exactly 1, C exactly 255 (its start is the range max).
    CorvantisEnum e({{"A", 0}, {"B", 1}, {"C", 255}}, CENTER, 255);
    // 1 is the first step of B, whose range runs up to 254, so its fraction is 0. C's range has no
    // width: (255 - 255) / (255 - 255) would be NaN, and the tweak has to be 0 instead. The range
    // value must still return the number that was set.
    for (const auto &[value, option] : {std::pair<float, const char *>{1.0f, "B"}, {255.0f, "C"}}) {
        EXPECT_TRUE(e.setVal(value));
        EXPECT_EQ(e.getVal(), option);
        EXPECT_EQ(e.getTweak(), 0.0f);
        EXPECT_EQ(e.getRangeVal(), value);
    }
}

// The wheel's names sort as Amber, Blue, Red, but its starts run Red, Blue, Amber. Range ends
// taken from name order would be wrong here.
TEST(CorvantisEnum, RangesUseTheStartToNameTable) {
    CorvantisEnum e = wheel();
    EXPECT_EQ(e.getVals(), (std::vector<std::string>{"Red", "Blue", "Amber"}));
    EXPECT_EQ(e.getLowestStartValue(), 0);
    EXPECT_EQ(e.getHighestStartValue(), 200);
    e.setVal("Blue", 1.0f);
    // Blue ends one below Amber's start, at 199, and a tweak of 1 reaches exactly that end.
    EXPECT_FLOAT_EQ(e.getRangeVal(), 199.0f);
    // The index is the option's start on the scale, not its position in the list, which would be
    // 1.
    EXPECT_EQ(e.getValIndex(), 100);
    EXPECT_FLOAT_EQ(e.asPercent(), 199.0f / 255.0f);
    // The highest option has no next start, so its end moves with the range maximum: Amber now
    // spans 200 to 300, and half way is 250.
    e.setRangeMax(300);
    e.setVal("Amber", 0.5f);
    EXPECT_FLOAT_EQ(e.getRangeVal(), 250.0f);
}

TEST(CorvantisEnum, SharedStartsKeepTheirRange) {
    CorvantisEnum e = shutter();
    e.addVal("Shut", 128);
    // Shut hides Closed from the listing, but Closed still selects the shared range.
    EXPECT_EQ(e.getVals(), (std::vector<std::string>{"Open", "Shut"}));
    // The name table still holds both names at 128, although the listing shows just one of them.
    EXPECT_EQ(e.getValsToStart().size(), 3u);
    EXPECT_TRUE(e.setVal("Closed"));
    EXPECT_FLOAT_EQ(e.getRangeVal(), 191.5f);

    // Moving the hidden name elsewhere leaves the shared range with Shut.
    CorvantisEnum moved = e;
    // Closed gave up a start that Shut owns in the start table. Erasing the entry at 128 without
    // checking its owner would take Shut's range away. Shut now ends below Closed's new start, at
    // 199.
    moved.addVal("Closed", 200);
    EXPECT_EQ(moved.getVals(), (std::vector<std::string>{"Open", "Shut", "Closed"}));
    EXPECT_TRUE(moved.setVal("Shut", 1.0f));
    EXPECT_FLOAT_EQ(moved.getRangeVal(), 199.0f);

    // Removing the listed name hands the range back to the name still there.
    CorvantisEnum removed = e;
    // With Shut gone, the entry at 128 has to be given to Closed, which still starts there;
    // dropping it would leave Closed with no range.
    removed.removeVal("Shut");
    EXPECT_EQ(removed.getVals(), (std::vector<std::string>{"Open", "Closed"}));
    EXPECT_EQ(removed.getStartToVals().at(128), "Closed");

    // Removing the hidden name leaves Shut's range alone.
    e.removeVal("Closed");
    EXPECT_EQ(e.getVals(), (std::vector<std::string>{"Open", "Shut"}));
    EXPECT_EQ(e.getValsToStart().count("Closed"), 0u);
}

TEST(CorvantisEnum, AddAndRemoveLeaveActiveDefaultAndTweak) {
    CorvantisEnum e = shutter();
    e.setVal("Closed", 0.25f);
    // Adding an existing name moves it. The old entry at 128 has to go, or Closed would be listed
    // at two starts.
    e.addVal("Closed", 64);
    EXPECT_EQ(e.getVal(), "Closed");
    EXPECT_FLOAT_EQ(e.getTweak(), 0.25f);
    EXPECT_EQ(e.getStartToVals(), (std::map<int, std::string>{{0, "Open"}, {64, "Closed"}}));
    // Removing the default option leaves the default name as it is, and removing an unknown name
    // does nothing.
    e.removeVal("Open");
    e.removeVal("Nothing");
    EXPECT_EQ(e.getDefault(), "Open");
    EXPECT_EQ(e.getValsToStart(), (std::map<std::string, int>{{"Closed", 64}}));
}

// The active name may stop being an option; no reading invents a range or an option for it.
TEST(CorvantisEnum, ActiveNameThatIsNoOptionReadsAsNoPosition) {
    CorvantisEnum e = shutter(CENTER, SMOOTH);
    // The tweak is still 0.5 after the removal, so a reading of 0 below comes from the lost range
    // and not from the tweak.
    e.setVal("Closed", 0.5f);
    e.removeVal("Closed");
    EXPECT_EQ(e.getVal(), "Closed");
    EXPECT_EQ(e.getRangeVal(), 0.0f);
    EXPECT_EQ(e.asPercent(), 0.0f);
    // -1 cannot be confused with an option's start, while 0 is Open's own.
    EXPECT_EQ(e.getValIndex(), -1);

    CorvantisEnum target = shutter();
    // Without a position on the scale there is nothing to interpolate from, so the result keeps
    // this value's name, tweak and options, even though the target does have a position.
    auto result = std::dynamic_pointer_cast<CorvantisEnum>(e.lerp(&target, 0.5f));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getVal(), "Closed");
    EXPECT_FLOAT_EQ(result->getTweak(), 0.5f);
    EXPECT_EQ(result->getValsToStart(), e.getValsToStart());
    // Also shows that no reading added an entry: a map lookup with operator[] would have put
    // Closed back at start 0.
    EXPECT_EQ(e.getValsToStart(), (std::map<std::string, int>{{"Open", 0}}));
}

TEST(CorvantisEnum, WithoutOptionsNumbersSelectNothing) {
    CorvantisEnum e(CENTER, 255, SMOOTH);
    EXPECT_EQ(e.getLowestStartValue(), 0);
    // With no options the highest start lies below the lowest, so a loop from one to the other
    // does not run.
    EXPECT_EQ(e.getHighestStartValue(), -1);
    EXPECT_EQ(e.getRangeVal(), 0.0f);
    EXPECT_EQ(e.asPercent(), 0.0f);
    EXPECT_EQ(e.getValIndex(), -1);
    EXPECT_TRUE(e.getVals().empty());

    LogCapture log;
    EXPECT_FALSE(e.setVal(10.0f));
    // The percentage becomes a number first, 0.5 * 255 = 127.5, and fails in the same way; the
    // second warning shows that number.
    EXPECT_FALSE(e.setValAsPercent(0.5f));
    EXPECT_EQ(log.count(LogLevel::WARN, "CorvantisEnum has no options to select the value 10"), 1u);
    EXPECT_EQ(log.count(LogLevel::WARN, "CorvantisEnum has no options to select the value 127.5"), 1u);
    EXPECT_EQ(e.getVal(), "");
    EXPECT_FLOAT_EQ(e.getTweak(), 0.5f);

    // Two values without options can be interpolated: the result has no options either, and the
    // source gains none.
    CorvantisEnum other(CENTER, 255, SMOOTH);
    auto result = std::dynamic_pointer_cast<CorvantisEnum>(e.lerp(&other, 0.5f));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->getValsToStart().empty());
    EXPECT_TRUE(e.getValsToStart().empty());
}

TEST(CorvantisEnum, NaNNeverReachesTheTweak) {
    CorvantisEnum e = shutter();
    e.setVal("Closed", 0.25f);
    LogCapture log;
    // NaN compares false with every bound, so clamping by comparison would let it through to the
    // tweak. It has to be refused before that.
    EXPECT_FALSE(e.setVal(kNaN));
    e.setTweak(kNaN);
    EXPECT_EQ(e.getVal(), "Closed");
    EXPECT_FLOAT_EQ(e.getTweak(), 0.25f);
    // By name the option is still selected, at the mode's tweak.
    EXPECT_TRUE(e.setVal("Open", kNaN));
    EXPECT_FLOAT_EQ(e.getTweak(), 0.5f);
    // One line comes from the number and two from the tweak, given to setTweak and then with the
    // name Open.
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_TRUE(log.contains(LogLevel::WARN, "CorvantisEnum cannot select an option for the value nan"));
    EXPECT_EQ(log.count(LogLevel::WARN, "CorvantisEnum tweak must be a number, ignoring nan"), 2u);
    EXPECT_FALSE(std::isnan(e.getRangeVal()));
}

TEST(CorvantisEnum, ScaleOfOneValueHasPercentZero) {
    // rangeMax equals the lowest start: the percentage would divide by zero.
    CorvantisEnum e({{"Only", 10}}, CENTER, 10);
    EXPECT_EQ(e.asPercent(), 0.0f);
    // Any percentage maps to 10 + p * 0 = 10, the one value on this scale, where the option's
    // range also has no width.
    EXPECT_TRUE(e.setValAsPercent(0.7f));
    EXPECT_EQ(e.getVal(), "Only");
    EXPECT_EQ(e.getTweak(), 0.0f);
    EXPECT_EQ(e.getRangeVal(), 10.0f);
}

TEST(CorvantisEnum, IsDefaultComparesActiveAndModeTweak) {
    // A value is at its default when the active name matches the default name and the tweak
    // matches the one its mode gives. Mode 3 gives none, and a tweak of 0.5 still counts as
    // default there.
    struct Case {
        EnumMode mode;
        float tweak;
        bool isDefault;
    };
    const Case cases[] = {
        {FIRST, 0.0f, true},   {FIRST, 0.5f, false}, {CENTER, 0.5f, true},
        {CENTER, 0.3f, false}, {LAST, 1.0f, true},   {static_cast<EnumMode>(3), 0.5f, true},
    };
    for (const Case &c : cases) {
        CorvantisEnum e = shutter();
        e.setMode(c.mode);
        // Set by hand, because changing the mode leaves the tweak alone.
        e.setTweak(c.tweak);
        EXPECT_EQ(e.isDefault(), c.isDefault) << c.mode << " " << c.tweak;
    }
    CorvantisEnum e = shutter();
    // The tweak is the mode's 0.5 here, so it is the name alone that makes the difference.
    e.setVal("Closed");
    EXPECT_FALSE(e.isDefault());
    e.reset();
    EXPECT_TRUE(e.isDefault());
}

TEST(CorvantisEnum, AsStringIgnoresTheGlobalLocale) {
    CorvantisEnum e = shutter();
    // The locale takes ownership of the facet and deletes it with the last locale that uses it.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    const std::pair<float, std::string> cases[] = {
        {0.5f, "Open (0.5)"}, {0.0f, "Open (0)"}, {1.0f / 3.0f, "Open (0.333333)"}, {0.125f, "Open (0.125)"}};
    for (const auto &[tweak, text] : cases) {
        e.setTweak(tweak);
        EXPECT_EQ(e.asString(), text);
    }
    // The global locale belongs to the whole process, so without this later tests would run with
    // the comma. The checks above do not leave the test on failure, so this line is reached.
    std::locale::global(previous);
}

TEST(CorvantisEnum, ToJSONWritesKeysLastInStartOrder) {
    CorvantisEnum e = wheel();
    // The tweak, the default and the active option all differ from a fresh wheel, so the text has
    // to come from the current state.
    e.setVal("Blue", 0.25f);
    e.setDefault("Amber");
    JSONNode node = e.toJSON("gobo");
    EXPECT_EQ(node.name(), "gobo");
    EXPECT_EQ(node.writeCompact(),
              "{\"type\":\"enum\",\"active\":\"Blue\",\"tweak\":0.25,\"mode\":\"FIRST\",\"default\":\"Amber\","
              "\"rangeMax\":255,\"interpMode\":\"SMOOTH_WITHIN_OPTION\","
              "\"keys\":{\"Red\":0,\"Blue\":100,\"Amber\":200}}");
}

TEST(CorvantisEnum, CopiesTakeEveryMember) {
    CorvantisEnum source = wheel();
    // These values differ from what wheel() sets up, so a member the copy forgot would show its
    // old setting: FIRST for the mode, 255 for the maximum.
    source.setVal("Amber", 0.75f, LAST, SMOOTH);
    source.setDefault("Blue");
    source.setRangeMax(300);

    auto same = [&](CorvantisEnum &e) {
        EXPECT_EQ(e.getVal(), "Amber");
        EXPECT_EQ(e.getDefault(), "Blue");
        EXPECT_FLOAT_EQ(e.getTweak(), 0.75f);
        EXPECT_EQ(e.getMode(), LAST);
        EXPECT_EQ(e.getInterpMode(), SMOOTH);
        EXPECT_EQ(e.getRangeMax(), 300);
        EXPECT_EQ(e.getValsToStart(), source.getValsToStart());
        EXPECT_EQ(e.getStartToVals(), source.getStartToVals());
    };
    CorvantisEnum copied(source);
    same(copied);
    // Goes through the base pointer, so the constructor has to find out at run time that the
    // source is an enum before it can copy its fields.
    CorvantisEnum viaBase(static_cast<const CorvantisType *>(&source));
    same(viaBase);
}

TEST(CorvantisEnum, FromAnotherTypeOrNullIsEmptyWithDefaults) {
    CorvantisFloat number(0.5f);
    for (const CorvantisType *other :
         {static_cast<const CorvantisType *>(&number), static_cast<const CorvantisType *>(nullptr)}) {
        // A float and a null pointer give the same result: no options, empty names, and the usual
        // settings of CENTER, 0.5 and 255.
        CorvantisEnum e(other);
        EXPECT_TRUE(e.getValsToStart().empty());
        EXPECT_EQ(e.getVal(), "");
        EXPECT_EQ(e.getDefault(), "");
        EXPECT_EQ(e.getMode(), CENTER);
        EXPECT_EQ(e.getInterpMode(), SMOOTH_WITHIN_OPTION);
        EXPECT_FLOAT_EQ(e.getTweak(), 0.5f);
        EXPECT_EQ(e.getRangeMax(), 255);
    }
}

TEST(CorvantisEnum, AssignmentKeepsInterpModeAndReplacesDifferingTables) {
    CorvantisEnum source = wheel();
    source.setVal("Amber", 0.75f, LAST, SMOOTH);
    source.setRangeMax(300);
    // SNAP differs from the source's SMOOTH, so the check below can tell a kept interpolation mode
    // from a copied one. Copy construction, by contrast, takes it over.
    CorvantisEnum target = shutter(CENTER, SNAP);
    target = source;
    EXPECT_EQ(target.getVal(), "Amber");
    EXPECT_EQ(target.getDefault(), "Red");
    EXPECT_FLOAT_EQ(target.getTweak(), 0.75f);
    EXPECT_EQ(target.getMode(), LAST);
    EXPECT_EQ(target.getRangeMax(), 300);
    EXPECT_EQ(target.getInterpMode(), SNAP);
    EXPECT_EQ(target.getValsToStart(), source.getValsToStart());
    EXPECT_EQ(target.getStartToVals(), source.getStartToVals());

    // The same names at the same starts, but the shared start resolved the other way.
    CorvantisEnum left({{"A", 0}, {"B", 0}});
    CorvantisEnum right({{"A", 0}, {"B", 0}});
    // Adding A again makes it the owner of start 0 in the start table, where B was before. The
    // name tables stay equal, so an assignment that compared only those would skip the copy and
    // leave B there.
    right.addVal("A", 0);
    left = right;
    EXPECT_EQ(left.getStartToVals().at(0), "A");

    CorvantisEnum &alias = target;
    // Assigning a value to itself must not clear the tables before they are read.
    target = alias;
    EXPECT_EQ(target.getVal(), "Amber");
    EXPECT_EQ(target.getValsToStart().size(), 3u);
}

TEST(CorvantisEnum, LerpFollowsThisValuesInterpolationMode) {
    // SNAP keeps this option even at t = 1. SMOOTH_WITHIN_OPTION moves the tweak when both sides
    // have the same option (0 to 1 at t = 0.25 gives 0.25) and otherwise changes nothing. SMOOTH
    // interpolates the range values and looks up the option again: 0 to 255 at t = 0.75 gives
    // 191.25, which lies in Closed. The unknown mode 3 leaves the value as it is.
    struct Case {
        InterpolationMode mode;
        const char *otherOption;
        float otherTweak;
        float t;
        const char *option;
        float tweak;
    };
    // This value: Open at tweak 0 (range value 0).
    const Case cases[] = {
        {SNAP, "Closed", 1.0f, 0.0f, "Open", 0.0f},
        {SNAP, "Closed", 1.0f, 1.0f, "Open", 0.0f},
        {SMOOTH_WITHIN_OPTION, "Open", 1.0f, 0.25f, "Open", 0.25f},
        {SMOOTH_WITHIN_OPTION, "Closed", 1.0f, 0.5f, "Open", 0.0f},
        {SMOOTH, "Closed", 1.0f, 0.5f, "Open", 1.0f},                           // 127.5
        {SMOOTH, "Closed", 1.0f, 0.75f, "Closed", (191.25f - 128.0f) / 127.0f}, // 191.25
        {SMOOTH, "Closed", 0.0f, 1.0f, "Closed", 0.0f},
        {static_cast<InterpolationMode>(3), "Closed", 1.0f, 0.5f, "Open", 0.0f},
    };
    for (const Case &c : cases) {
        CorvantisEnum a = shutter(CENTER, c.mode);
        a.setVal("Open", 0.0f);
        CorvantisEnum b = shutter();
        b.setVal(c.otherOption, c.otherTweak);
        auto result = std::dynamic_pointer_cast<CorvantisEnum>(a.lerp(&b, c.t));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getVal(), c.option) << c.mode << " t=" << c.t;
        EXPECT_FLOAT_EQ(result->getTweak(), c.tweak) << c.mode << " t=" << c.t;
        EXPECT_EQ(a.getVal(), "Open"); // the operands are untouched
        EXPECT_EQ(a.getTweak(), 0.0f);
    }

    CorvantisEnum a = shutter(CENTER, SMOOTH);
    // Without another value there is nothing to move towards, so the result is a plain copy.
    auto copy = std::dynamic_pointer_cast<CorvantisEnum>(a.lerp(nullptr, 0.5f));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->asString(), a.asString());
    auto self = std::dynamic_pointer_cast<CorvantisEnum>(a.lerp(&a, 0.5f));
    ASSERT_TRUE(self);
    // Both ends are 63.5, so the result has to be 63.5 for any t.
    EXPECT_FLOAT_EQ(self->getRangeVal(), a.getRangeVal());
}

// The output thread reads the range value while a caller switches options by name and number.
TEST(CorvantisEnum, RangeValueReadsWhileAnotherThreadSelects) {
    CorvantisEnum e = shutter();
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            e.setVal(i % 2 ? "Open" : "Closed");
            // Numbers from 0 to 255 select both options in turn, so name and number calls keep
            // changing the option and its tweak.
            e.setVal(static_cast<float>(i % 256));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        float value = e.getRangeVal();
        // Which selection is current cannot be known here, so the check is only that the value
        // lies on the scale.
        EXPECT_TRUE(value >= 0.0f && value <= 255.0f) << value;
    }
    writer.join();
}
