/*
 * Checks an angle type that holds a value, a default, a maximum and a minimum in one unit and
 * converts between degrees and radians. The tests build an object, change it through one operation
 * and read its numbers back, often comparing floats exactly, so rounding is part of what is pinned
 * down. A recurring question is which operations clamp: setVal, setVals, assignment and arithmetic
 * do, while the constructor, reset and the setters for default and limits do not. LogCapture
 * collects the errors that unknown units cause.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {
// Expected results are compared with EXPECT_EQ, so this must be the float nearest to pi; a shorter
// literal could miss them by the last bit.
const float kPi = 3.1415927f;
// A unit from outside the enumeration, as the managed boundary can pass one. Made afresh at each
// use: it is never stored in an enumeration-typed variable.
OrientationUnit badUnit() { return static_cast<OrientationUnit>(7); }
} // namespace

// Multiplying before dividing fixes where the float rounding happens. For 90 degrees that is 90 *
// pi / 180 = 1.5707964, and dividing first could change the last digit.
TEST(CorvantisOrientation, ConvertsInSinglePrecisionMultiplyingFirst) {
    struct Case {
        float value;
        OrientationUnit from, to;
        float result;
    };
    const Case cases[] = {
        {90.0f, DEGREE, RADIAN, 1.5707964f}, {180.0f, DEGREE, RADIAN, kPi},      {360.0f, DEGREE, RADIAN, 6.2831855f},
        {kPi, RADIAN, DEGREE, 180.0f},       {1.0f, RADIAN, DEGREE, 57.295776f}, {12.5f, DEGREE, DEGREE, 12.5f},
        {12.5f, RADIAN, RADIAN, 12.5f},
    };
    LogCapture log;
    for (const Case &c : cases)
        EXPECT_EQ(CorvantisOrientation::convert(c.value, c.from, c.to), c.result) << c.value << " " << c.from;
    EXPECT_TRUE(log.empty());

    // Any other pair reports the target unit and keeps the number.
    EXPECT_EQ(CorvantisOrientation::convert(5.0f, DEGREE, badUnit()), 5.0f);
    // The message carries the target's number even when the source is the unknown unit: RADIAN is
    // 1, so the log shows 1 and not 7.
    EXPECT_EQ(CorvantisOrientation::convert(5.0f, badUnit(), RADIAN), 5.0f);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Unknown orientation unit specified: 7",
                                                        "Unknown orientation unit specified: 1"}));
    EXPECT_EQ(log.lines().front().level, LogLevel::ERROR);
}

TEST(CorvantisOrientation, SetUnitConvertsEveryNumber) {
    // One argument gives degrees with default 0, max 360 and min 0. setUnit rewrites the stored
    // numbers, so 360 becomes 6.2831855, while valAsUnit only converts what it returns.
    CorvantisOrientation o(90);
    o.setUnit(RADIAN);
    EXPECT_EQ(o.getUnit(), RADIAN);
    EXPECT_EQ(o.getVal(), 1.5707964f);
    EXPECT_EQ(o.getMax(), 6.2831855f);
    EXPECT_EQ(o.getMin(), 0.0f);
    EXPECT_EQ(o.getDefault(), 0.0f);
    EXPECT_EQ(o.valAsUnit(DEGREE), 90.0f);
    EXPECT_EQ(o.maxAsUnit(DEGREE), 360.0f);
    // Setting the current unit again must change nothing; a second conversion would turn 1.5707964
    // into about 0.0274.
    o.setUnit(RADIAN);
    EXPECT_EQ(o.getVal(), 1.5707964f);

    // An unknown unit reports each of the four numbers and is stored all the same.
    LogCapture log;
    // After the unit come default, max and min, in that order. setVals takes default, min and max
    // instead, so the two argument lists are easy to mix up.
    CorvantisOrientation odd(10, DEGREE, 5, 20, 1);
    odd.setUnit(badUnit());
    EXPECT_EQ(log.count(LogLevel::ERROR, "Unknown orientation unit specified: 7"), 4u);
    EXPECT_EQ(static_cast<int>(odd.getUnit()), 7);
    EXPECT_EQ(odd.getVal(), 10.0f);
    EXPECT_EQ(odd.getDefault(), 5.0f);
    EXPECT_EQ(odd.getMax(), 20.0f);
    EXPECT_EQ(odd.getMin(), 1.0f);
}

TEST(CorvantisOrientation, SettersConvertFromTheGivenUnit) {
    CorvantisOrientation o;
    o.setVal(kPi, RADIAN);
    EXPECT_EQ(o.getVal(), 180.0f);
    // A number without a unit is read as degrees and then clamped, so 400 ends at 360.
    o.setVal(400);
    EXPECT_EQ(o.getVal(), 360.0f);
    o.reset();
    EXPECT_EQ(o.getVal(), 0.0f);

    // Default, max and min convert but clamp nothing.
    o.setVal(100);
    o.setMax(kPi / 2.0f, RADIAN);
    o.setMin(-kPi, RADIAN);
    o.setDefault(kPi * 4.0f, RADIAN);
    EXPECT_FLOAT_EQ(o.getMax(), 90.0f);
    EXPECT_FLOAT_EQ(o.getMin(), -180.0f);
    EXPECT_FLOAT_EQ(o.getDefault(), 720.0f);
    EXPECT_EQ(o.getVal(), 100.0f);

    CorvantisOrientation radians(0, RADIAN);
    EXPECT_EQ(radians.getMax(), 360.0f); // numbers are taken in the object's unit, unconverted
    // Here too a missing unit means degrees, although the object is in radians: 90 is stored as
    // 1.5707964. The constructor, by contrast, took 360 as radians.
    radians.setVal(90);
    EXPECT_EQ(radians.getVal(), 1.5707964f);
}

TEST(CorvantisOrientation, ResetDoesNotClampButAssignmentDoes) {
    // The default of 400 lies above the max of 360. reset copies it unchanged, which is why
    // isDefault still holds.
    CorvantisOrientation o(0, DEGREE, 400, 360, 0);
    o.reset();
    EXPECT_EQ(o.getVal(), 400.0f);
    EXPECT_TRUE(o.isDefault());

    CorvantisOrientation target;
    // The target takes over unit, default and limits from the source, and the value is clamped to
    // those new limits: 500 becomes 6.
    target = CorvantisOrientation(500, RADIAN, 1, 6, -6);
    EXPECT_EQ(target.getUnit(), RADIAN);
    EXPECT_EQ(target.getVal(), 6.0f);
    EXPECT_EQ(target.getDefault(), 1.0f);
    EXPECT_EQ(target.getMin(), -6.0f);

    CorvantisOrientation &alias = o;
    // Assigning an object to itself must not skip the clamp: the 400 left by reset becomes 360.
    o = alias;
    EXPECT_EQ(o.getVal(), 360.0f);
}

TEST(CorvantisOrientation, ClampingFollowsTheFloatRule) {
    struct Case {
        float value, min, max, result;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {-10, 0, 360, 0}, {370, 0, 360, 360}, {45, 0, 360, 45},
        {5, 10, 0, 10},   {20, 10, 0, 10},    {7, 10, 0, 10}, // min above max: min, from either side
    };
    for (const Case &c : cases) {
        CorvantisOrientation o;
        o.setVals(c.value, 0, c.min, c.max);
        EXPECT_EQ(o.getVal(), c.result) << c.value;
        EXPECT_EQ(o.getMin(), c.min);
        EXPECT_EQ(o.getMax(), c.max);
    }
    CorvantisOrientation o;
    // NaN passes through the clamp unchanged, and it never equals the default, so isDefault is
    // false.
    o.setVals(nan, 0, 0, 360);
    EXPECT_TRUE(std::isnan(o.getVal()));
    EXPECT_FALSE(o.isDefault());
}

TEST(CorvantisOrientation, PercentOfTheRange) {
    CorvantisOrientation o(90, DEGREE, 0, 180, -180);
    // The share is (90 - -180) / (180 - -180) = 270 / 360 = 0.75. In the other direction 0.25
    // gives -180 + 0.25 * 360 = -90.
    EXPECT_FLOAT_EQ(o.asPercent(), 0.75f);
    o.setValAsPercent(0.25f);
    EXPECT_FLOAT_EQ(o.getVal(), -90.0f);
    o.setValAsPercent(2.0f);
    EXPECT_EQ(o.getVal(), 180.0f);

    // With max equal to min the range is zero wide; the result has to be 0 and not the NaN of 0 /
    // 0.
    CorvantisOrientation flat(5, DEGREE, 0, 5, 5);
    EXPECT_EQ(flat.asPercent(), 0.0f);
}

TEST(CorvantisOrientation, ArithmeticConvertsAndClamps) {
    CorvantisOrientation degrees(10);
    CorvantisOrientation radians(kPi, RADIAN, 0, 10, 0);
    // The right operand is converted to the left one's unit first: 10 + 180 = 190. The result
    // keeps the left unit, and the operands stay as they were.
    CorvantisOrientation sum = degrees + radians;
    EXPECT_EQ(sum.getUnit(), DEGREE);
    EXPECT_FLOAT_EQ(sum.getVal(), 190.0f);
    EXPECT_EQ(degrees.getVal(), 10.0f);

    CorvantisOrientation nearMax(300);
    EXPECT_EQ((nearMax + radians).getVal(), 360.0f); // clamped by the left operand's max

    CorvantisOrientation product = nearMax * 2.0f;
    EXPECT_EQ(product.getVal(), 360.0f);
    EXPECT_EQ(nearMax.getVal(), 300.0f);
    nearMax *= 0.5f;
    EXPECT_EQ(nearMax.getVal(), 150.0f);
    // A plain float is added in the object's own unit and clamped at both ends: 150 + 250 stops at
    // 360, then 360 - 400 stops at 0.
    nearMax += 250.0f;
    EXPECT_EQ(nearMax.getVal(), 360.0f);
    nearMax += -400.0f;
    EXPECT_EQ(nearMax.getVal(), 0.0f);
}

TEST(CorvantisOrientation, AsStringNamesTheUnit) {
    struct Case {
        CorvantisOrientation value;
        std::string text;
    };
    const Case cases[] = {
        {CorvantisOrientation(45), "45.00 deg"},
        {CorvantisOrientation(1, RADIAN), "1.00 rad"},
        {CorvantisOrientation(-0.125f), "-0.12 deg"},
        {CorvantisOrientation(2.675f, RADIAN), "2.67 rad"},               // 2.67499995...
        {CorvantisOrientation(1e30f), "1000000015047466219876688855040"}, // cut at 31 characters
        {CorvantisOrientation(1, badUnit()), ""},
    };
    for (const Case &c : cases) {
        // Copy construction must keep numbers outside the limits, unlike assignment: -0.125 and
        // 1e30 lie outside 0 to 360 and still have to reach asString.
        CorvantisOrientation value(c.value);
        EXPECT_EQ(value.asString(), c.text);
    }
}

TEST(CorvantisOrientation, ToJSONWritesTheStoredNumbers) {
    EXPECT_EQ(CorvantisOrientation().toJSON("pan").writeCompact(),
              "{\"type\":\"orientation\",\"unit\":\"degree\",\"val\":0,\"default\":0,\"max\":360,\"min\":0}");
    JSONNode node = CorvantisOrientation(0.5f, RADIAN, 0.25f, 3, -3).toJSON("tilt");
    EXPECT_EQ(node.name(), "tilt");
    EXPECT_EQ(node.writeCompact(),
              "{\"type\":\"orientation\",\"unit\":\"radian\",\"val\":0.5,\"default\":0.25,\"max\":3,\"min\":-3}");
    EXPECT_EQ(CorvantisOrientation(1, badUnit()).toJSON("x").find("unit")->asString(), "");
}

TEST(CorvantisOrientation, BuiltFromAnyTypeOrNull) {
    CorvantisOrientation source(1, RADIAN, 0.5f, 2, -2);
    // The cast selects the constructor that takes the base type, which must find out at run time
    // that the object is an orientation and copy its unit and numbers.
    CorvantisOrientation copied(static_cast<const CorvantisType *>(&source));
    EXPECT_EQ(copied.getUnit(), RADIAN);
    EXPECT_EQ(copied.getVal(), 1.0f);
    EXPECT_EQ(copied.getDefault(), 0.5f);
    EXPECT_EQ(copied.getMax(), 2.0f);
    EXPECT_EQ(copied.getMin(), -2.0f);

    CorvantisFloat number(0.5f, 0.5f);
    // A float parameter and a null pointer both fall back to the plain defaults; the 0.5 of the
    // float is not taken over.
    for (const CorvantisType *other :
         {static_cast<const CorvantisType *>(&number), static_cast<const CorvantisType *>(nullptr)}) {
        CorvantisOrientation o(other);
        EXPECT_EQ(o.getUnit(), DEGREE);
        EXPECT_EQ(o.getVal(), 0.0f);
        EXPECT_EQ(o.getDefault(), 0.0f);
        EXPECT_EQ(o.getMax(), 360.0f);
        EXPECT_EQ(o.getMin(), 0.0f);
    }
}

TEST(CorvantisOrientation, UnitTables) {
    EXPECT_EQ(oriToString.at(DEGREE), "degree");
    EXPECT_EQ(oriToString.at(RADIAN), "radian");
    EXPECT_EQ(stringToOri.at("degree"), DEGREE);
    EXPECT_EQ(stringToOri.at("radian"), RADIAN);
    EXPECT_EQ(oriToString.size(), 2u);
    EXPECT_EQ(stringToOri.size(), 2u);
}
